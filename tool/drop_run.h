// What the two programs do when they are started by dropping files or folders onto them, or
// double-clicked: Explorer starts the program with the full paths of what was dropped as its only
// arguments, in a console window that belongs to it alone and closes when it ends.
//
// kebunpack given only existing files that way extracts each, as an archive, into a new folder
// beside it named after it (game.keb -> game\, or game (2)\ when that name is taken); kebpack given
// only existing folders packs each into <folder>.keb beside it, after asking before it replaces a
// file there. This is decided before the operation is read: a dropped `E:\games\a.keb` or
// `L:\x.keb` begins with an operation's letter. From a command prompt nothing of this applies: the
// same arguments are the command line they always were.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "tool/exit_status.h"

namespace keb {

struct Outputs;  // kebunpack's (tool/main_flow.h)

// How the process was started, and what a drop run asks of the disk before it runs the tools:
// tests put their own answers in place of the system's.
struct DropStart {
    // Whether the console belongs to this process alone (started from Explorer, not from a command
    // prompt); the system's answer is platform::consoleClosesWithProcess.
    bool consoleAlone = false;
    // What stands at `path`, links followed; false when nothing is there or it cannot be examined.
    std::function<bool(const char* path, platform::PathKind& kind)> kindOf;
    // Whether anything at all stands at `path`: a folder for an archive is made only where nothing is.
    std::function<bool(const std::string& path)> taken;
};

// The system's console check and disk.
DropStart systemDropStart();

// Whether the arguments after the program's path are a drop: at least one, the console is this
// process's alone, and each names an existing `wanted` (File for kebunpack, Directory for kebpack;
// a folder also needs a name of its own, which a drive's root has not).
bool isDrop(int argc, char** argv, const DropStart& start, platform::PathKind wanted);

// The folder that the archive at `archivePath` is extracted into: beside it, named after it without
// its extension ("game.keb" -> "game"; a leading dot does not start an extension). When something
// stands at that name (the archive itself, when it has no extension), or the name is one that
// Windows would not give a folder (`windowsRules`: CON, NUL, ...; trailing dots and spaces are
// dropped, as Windows drops them), the next of "game (2)", "game (3)", ... that is free. Empty when
// none up to "(9999)" is, or when no such name is one that extraction accepts (a control character
// in it).
std::string dropFolderFor(const std::string& archivePath, bool windowsRules,
                          const std::function<bool(const std::string&)>& taken);
// The archive that a dropped folder is packed into: "<folder>.keb" beside it (trailing separators
// dropped). Empty for a path without a name of its own, such as "E:\" or "/".
std::string dropArchiveFor(const std::string& folderPath, bool windowsRules);

// kebunpack's whole run once its standard streams are in place: the drop, when the arguments are
// one, each archive in turn through runMain as `e ARCHIVE -C FOLDER`; otherwise runMain with the
// arguments as typed. Returns the exit status, the worst of a drop's archives.
int runKebunpack(int argc, char** argv, const Outputs& outputs, const DropStart& start);
// kebpack's: each dropped folder through runPack as `-C FOLDER -- FOLDER.keb .`, after asking on `out`
// and reading the answer from `in` when FOLDER.keb is a file already (only "y" or "yes" replaces
// it); otherwise runPack with the arguments as typed. `outputClosed` as for runPack.
int runKebpack(int argc, char** argv, std::FILE* out, std::FILE* in, const DropStart& start,
               platform::Disk& disk, bool outputClosed = false);

// The last line of a run in a window that closes with the process: the window stays until the user
// has read it and pressed Enter (a line, or the end of `in`).
void waitForEnter(std::FILE* out, std::FILE* in);

namespace msg {
constexpr const char kReplaceQuestion[] = "\nKEB file '%s' exists already. Replace it? [y/N] ";
constexpr const char kNotReplaced[] = "KEB file '%s' is kept as it was.\n";
constexpr const char kNoFreeFolder[] = "Can't extract KEB file '%s': no free folder name is left beside it.\n";
}  // namespace msg

}  // namespace keb
