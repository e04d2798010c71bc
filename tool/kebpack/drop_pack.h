// kebpack started by dropping folders onto it (tool/common/drop_run.h): given only existing folders
// that way, it packs each into <folder>.keb beside it, after asking before it replaces a file there.
#pragma once

#include <cstdio>
#include <string>

#include "keb/platform/disk.h"
#include "tool/common/drop_run.h"

namespace keb {

// The archive that a dropped folder is packed into: "<folder>.keb" beside it (trailing separators
// dropped). Empty for a path without a name of its own, such as "E:\" or "/".
std::string dropArchiveFor(const std::string& folderPath, bool windowsRules);

// kebpack's whole run: each dropped folder through runPack as `-C FOLDER -- FOLDER.keb .`, after
// asking on `out` and reading the answer from `in` when FOLDER.keb is a file already (only "y" or
// "yes" replaces it); otherwise runPack with the arguments as typed. `outputClosed` as for runPack.
int runKebpack(int argc, char** argv, std::FILE* out, std::FILE* in, const DropStart& start,
               platform::Disk& disk, bool outputClosed = false);

namespace msg {
constexpr const char kReplaceQuestion[] = "\nKEB file '%s' exists already. Replace it? [y/N] ";
constexpr const char kNotReplaced[] = "KEB file '%s' is kept as it was.\n";
}  // namespace msg

}  // namespace keb
