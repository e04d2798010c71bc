// The names of the temporary files that both platforms make beside a file they replace; shared by
// platform_posix.cpp and platform_windows.cpp, not by the rooms above.
#pragma once

namespace keb::platform {

// Writes the next temporary name of process `process` to `name` (kTemporaryNameSize bytes):
// .keb-<process>-<counter>.tmp in hexadecimal. Short whatever the target's name, so that it fits
// beside a name of the longest length the system takes; the process number and the counter make it
// unique between concurrent runs, and creating it exclusively makes it safe against anything that
// is there already.
void nextTemporaryName(char* name, unsigned long process);

}  // namespace keb::platform
