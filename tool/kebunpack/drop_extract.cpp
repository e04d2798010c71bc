/*
 * Turns a run started by dropping files into one extraction per file: each path gets a free folder
 * name beside it, then runMain extracts into it exactly as `e ARCHIVE -C FOLDER` would. Any other
 * start passes the arguments to runMain untouched. The exit status of a drop is the worst of its
 * archives.
 */
#include "tool/kebunpack/drop_extract.h"

#include <vector>

#include "keb/names.h"
#include "keb/platform/platform.h"
#include "tool/kebunpack/messages.h"

namespace keb {

std::string dropFolderFor(const std::string& archivePath, bool windowsRules,
                          const std::function<bool(const std::string&)>& taken) {
    // Example: "dir/game.keb" gives directory "dir/", name "game.keb" and base "game"; ".hidden"
    // keeps its whole name, as its dot is at 0.
    const std::size_t start = lastPartStart(archivePath, windowsRules);
    const std::string directory = archivePath.substr(0, start);
    const std::string name = archivePath.substr(start);
    const std::size_t dot = name.rfind('.');
    std::string base = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
    if (windowsRules) {
        while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
    }
    // Trimming can empty the base (a name of only dots or spaces), so the full name is tried
    // instead.
    if (base.empty()) base = name;
    std::string candidate = base;
    for (int number = 1; number <= 9999; ++number) {
        // Number 1 tries the base itself; from 2 on, the suffix " (N)" is added.
        if (number > 1) candidate = base + " (" + std::to_string(number) + ")";
        // A name that the entry rules refuse (a device name on Windows) is no folder to make.
        const NameVerdict verdict = checkEntryName(candidate.c_str(), windowsRules);
        if (verdict == NameVerdict::Safe && !taken(directory + candidate)) return directory + candidate;
        // What a number does not mend (a control character in the name), no other number mends.
        if (number > 1 && verdict != NameVerdict::Safe) break;
    }
    return std::string();
}

int runKebunpack(int argc, char** argv, const Outputs& outputs, const DropStart& start) {
    if (!isDrop(argc, argv, start, platform::PathKind::File)) return runMain(argc, argv, outputs);
    const bool windowsRules = platform::hostFileNaming() == platform::FileNaming::Windows;
    WorkingDirectoryKeeper keeper;
    DropStatus worst;
    for (int i = 1; i < argc; ++i) {
        const std::string folder = dropFolderFor(argv[i], windowsRules, start.taken);
        // A missing folder name counts as a stopped run in the worst status.
        int status = kExitStopped;
        if (folder.empty()) {
            std::fputs(msg::kBanner, outputs.out);
            std::fprintf(outputs.out, msg::kNoFreeFolder, shownName(argv[i]).c_str());
        } else {
            std::vector<std::string> parts{argv[0], "e", argv[i], "-C", folder};
            std::vector<char*> extract = argumentVector(parts);
            status = runMain(static_cast<int>(parts.size()), extract.data(), outputs);
            keeper.restore();
        }
        worst.add(status);
    }
    return worst.result();
}

}  // namespace keb
