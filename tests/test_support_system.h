// What the tests' helpers do differently on each system, one file per system beside
// test_support.cpp (test_support_posix.cpp, test_support_windows.cpp; CMake compiles one), so that
// the helpers themselves need no #ifdef. The helpers that test_support.h declares and that are
// wholly different on each system (fifos, file size limits, signals, memory measured) are
// defined there too.
#pragma once

#include <string>

#include "test_support.h"

namespace keb_test {

// A relative path with '/' separators, spelled in the bytes that kebunpack's file calls take: on
// Windows those are the "A" calls, which read names in the ANSI code page, whereas std::filesystem
// would give UTF-8 there.
std::string narrowGenericName(const fs::path& path);
// The line to give std::system for `command`, a program and its arguments with redirections.
std::string shellLine(const std::string& command);
// Whether std::system's status `raw` says that the shell could not start the program at all.
bool commandNotStarted(int raw);
// The program's exit status from std::system's status `raw`; -1 when it did not exit by itself.
int exitStatusOf(int raw);

}  // namespace keb_test
