/*
 * Packs the folders dropped onto kebpack. When isDrop finds that every argument is an existing
 * folder, each folder becomes one runPack call as `-C FOLDER -- FOLDER.keb .`. If FOLDER.keb is
 * already a file, a y/N question on `out` comes first, and readYes reads the answer from `in`. The
 * worst status of the folders' runs is returned. Any other command line goes to runPack as typed.
 */
#include "tool/kebpack/drop_pack.h"

#include <vector>

#include "keb/ascii.h"
#include "keb/names.h"
#include "keb/platform/platform.h"
#include "tool/kebpack/pack_main.h"

namespace keb {
namespace {

// Reads one line of `in`: whether it says yes ("y" or "yes" in either case, spaces around allowed).
// The end of the input, or anything else, is no.
bool readYes(std::FILE* in) {
    std::string line;
    // End of input with nothing read leaves the line empty, which counts as no.
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) line += static_cast<char>(c);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && isBlank(line.back())) line.pop_back();
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    std::string word = line.substr(first);
    for (char& c : word) {
        c = lowerAscii(c);
    }
    return word == "y" || word == "yes";
}

}  // namespace

std::string dropArchiveFor(const std::string& folderPath, bool windowsRules) {
    // "E:\games\mods\" gives "E:\games\mods.keb"; "E:\" gives an empty string.
    if (!hasNameOfItsOwn(folderPath, windowsRules)) return std::string();
    return withoutTrailingSeparators(folderPath, windowsRules) + ".keb";
}

int runKebpack(int argc, char** argv, std::FILE* out, std::FILE* in, const DropStart& start,
               platform::Disk& disk, bool outputClosed) {
    if (!isDrop(argc, argv, start, platform::PathKind::Directory)) return runPack(argc, argv, out, disk, outputClosed);
    const bool windowsRules = platform::hostFileNaming() == platform::FileNaming::Windows;
    WorkingDirectoryKeeper keeper;
    DropStatus worst;
    for (int i = 1; i < argc; ++i) {
        const std::string archive = dropArchiveFor(argv[i], windowsRules);
        platform::PathKind kind = platform::PathKind::Other;
        // Only a file at that name is asked about; a folder or anything else there goes to runPack
        // unasked.
        if (start.kindOf(archive.c_str(), kind) && kind == platform::PathKind::File) {
            const std::string shown = shownName(archive.c_str());
            std::fprintf(out, msg::kReplaceQuestion, shown.c_str());
            // The question must show before fgetc waits for the answer.
            std::fflush(out);
            if (!readYes(in)) {
                std::fprintf(out, msg::kNotReplaced, shown.c_str());
                // A declined folder adds no status to `worst`.
                continue;
            }
        }
        // After "--", an archive whose name begins with '-' is still the archive.
        std::vector<std::string> parts{argv[0], "-C", argv[i], "--", archive, "."};
        std::vector<char*> pack = argumentVector(parts);
        worst.add(runPack(static_cast<int>(parts.size()), pack.data(), out, disk, outputClosed));
        // Each folder's run starts from the working directory the drop began in.
        keeper.restore();
    }
    return worst.result();
}

}  // namespace keb
