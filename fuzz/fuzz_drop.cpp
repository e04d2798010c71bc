// Fuzzes the names that a drop run gives: the folder an archive dropped onto kebunpack is extracted
// into, and the archive a folder dropped onto kebpack is packed into. Both come from paths that
// the user (through Explorer) controls. The oracle: the folder lies beside the archive, in the
// directory its path names; its own name is one that extraction would accept as an entry name,
// with no separator in it; and it is never a name that is taken (the archive's own path is always
// taken). An archive for a folder is the folder's path, separators at its end dropped, with ".keb".
//
// The input's first byte chooses the Windows rules (bit 0) and which of the candidate names are
// taken (bits 1-3: the plain name, "(2)", "(3)"); the rest is the path.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_common.h"
#include "keb/names.h"
#include "tool/common/drop_run.h"
#include "tool/kebpack/drop_pack.h"
#include "tool/kebunpack/drop_extract.h"

namespace {

bool separatesHere(char c, bool windowsRules) { return c == '/' || (windowsRules && (c == '\\' || c == ':')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned flags = data[0];
    const bool windowsRules = (flags & 1) != 0;
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    // A full path, which alone makes a drop, has a directory before its last part.
    if (keb::isFullPath(path, windowsRules) && keb::lastPartStart(path, windowsRules) == 0) {
        keb_fuzz::finding("a full path without a directory");
    }
    if (path.find('\0') != std::string::npos) return 0;  // no argument holds one

    std::size_t start = path.size();
    while (start > 0 && !separatesHere(path[start - 1], windowsRules)) --start;
    const std::string directory = path.substr(0, start);

    // The names that the rules would try first, taken as the flags say, and the archive itself.
    const std::string name = path.substr(start);
    const std::size_t dot = name.rfind('.');
    std::string base = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
    std::set<std::string> taken{path};
    if ((flags & 2) != 0) taken.insert(directory + base);
    if ((flags & 4) != 0) taken.insert(directory + base + " (2)");
    if ((flags & 8) != 0) taken.insert(directory + base + " (3)");
    const auto isTaken = [&taken](const std::string& candidate) { return taken.count(candidate) != 0; };

    const std::string folder = keb::dropFolderFor(path, windowsRules, isTaken);
    if (folder.empty()) {
        // Only a name that no number mends (a control character in it) may have no folder: four
        // names taken leave one free.
        const std::string numbered = name + " (2)";
        if (keb::checkEntryName(numbered.c_str(), windowsRules) == keb::NameVerdict::Safe) {
            keb_fuzz::finding("no folder, with only four names taken");
        }
        return 0;
    }
    if (folder.compare(0, directory.size(), directory) != 0) keb_fuzz::finding("the folder is not beside the archive");
    const std::string own = folder.substr(directory.size());
    for (const char c : own) {
        if (separatesHere(c, windowsRules)) keb_fuzz::finding("the folder's name holds a separator");
    }
    if (keb::checkEntryName(own.c_str(), windowsRules) != keb::NameVerdict::Safe) {
        keb_fuzz::finding("the folder's name is one that extraction refuses");
    }
    if (isTaken(folder)) keb_fuzz::finding("the folder's name is taken");

    const std::string archive = keb::dropArchiveFor(path, windowsRules);
    if (!archive.empty()) {
        std::string stripped = path;
        while (!stripped.empty() && (stripped.back() == '/' || (windowsRules && stripped.back() == '\\'))) stripped.pop_back();
        if (archive != stripped + ".keb") keb_fuzz::finding("the archive is not the folder's path with .keb");
    }
    return 0;
}
