// kebunpack started by dropping files onto it (tool/common/drop_run.h): given only existing files
// that way, it extracts each, as an archive, into a new folder beside it named after it
// (game.keb -> game\, or game (2)\ when that name is taken).
#pragma once

#include <functional>
#include <string>

#include "tool/common/drop_run.h"
#include "tool/kebunpack/main_flow.h"

namespace keb {

// The folder that the archive at `archivePath` is extracted into: beside it, named after it without
// its extension ("game.keb" -> "game"; a leading dot does not start an extension). When something
// stands at that name (the archive itself, when it has no extension), or the name is one that
// Windows would not give a folder (`windowsRules`: CON, NUL, ...; trailing dots and spaces are
// dropped, as Windows drops them), the next of "game (2)", "game (3)", ... that is free. Empty when
// none up to "(9999)" is, or when no such name is one that extraction accepts (a control character
// in it).
std::string dropFolderFor(const std::string& archivePath, bool windowsRules,
                          const std::function<bool(const std::string&)>& taken);

// kebunpack's whole run once its standard streams are in place: the drop, when the arguments are
// one, each archive in turn through runMain as `e ARCHIVE -C FOLDER`; otherwise runMain with the
// arguments as typed. Returns the exit status, the worst of a drop's archives.
int runKebunpack(int argc, char** argv, const Outputs& outputs, const DropStart& start);

namespace msg {
constexpr const char kNoFreeFolder[] = "Can't extract KEB file '%s': no free folder name is left beside it.\n";
}  // namespace msg

}  // namespace keb
