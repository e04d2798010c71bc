// The names of the temporary files that both platforms make beside a file they replace; shared by
// platform_posix.cpp and platform_windows.cpp, not by the rooms above.
#pragma once

#include <cstdint>

namespace keb::platform {

// Writes the next temporary name of process `process`, for a file that will replace `target` (a
// name in the same directory), to `name` (kTemporaryNameSize bytes):
// .keb-<process>-<counter>-<tag>.tmp in lower-case hexadecimal, the tag eight digits of
// temporaryTag(target). Short whatever the target's name, so that it fits beside a name of the
// longest length the system takes; the process number and the counter make it unique between
// concurrent runs, and creating it exclusively makes it safe against anything that is there
// already. The process number and the tag tell later runs whose file it is and what it was for, so
// that one left by a process that has ended can be removed (removeStaleTemporariesIn).
void nextTemporaryName(char* name, unsigned long process, const char* target);

// The tag of a target's name in its temporary names: FNV-1a over its bytes, ASCII letters taken as
// lower case, so that two spellings of one name where case does not count (Windows) agree.
std::uint32_t temporaryTag(const char* target);

// Reads a name of exactly the form that nextTemporaryName writes, and gives the process and the tag
// it holds: the process and the counter in one to eight digits without a leading zero (the counter
// may be 0), the tag in exactly eight, nothing before or after. False for anything else, an earlier
// form without a tag among them.
bool readTemporaryName(const char* name, unsigned long& process, std::uint32_t& tag);

}  // namespace keb::platform
