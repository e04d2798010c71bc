// Dragging entries out of kebview's list onto a folder of Explorer (or any target that takes files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/archive_model.h"

namespace keb::viewer {

// Extracts the `chosen` entries through the library into a folder of their own below the system's
// temporary folder, then starts a drag of what was made there (the files and folders at its top, as
// the shell's file list), which the target copies. Returns true when something was dragged and
// dropped; otherwise `problems` says what went wrong (empty when the drag was only cancelled). The
// folders made are removed when the program ends (removeDragFolders), since a target may still be
// copying from them after the drop.
bool dragOut(ArchiveModel& model, const std::vector<std::uint32_t>& chosen, std::string& problems);
void removeDragFolders();

}  // namespace keb::viewer
