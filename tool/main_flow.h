// The process entry: banner, arguments, the directory walk, and every message the user sees.
#pragma once

#include <cstdio>

namespace keb {

// Exit statuses.
constexpr int kExitSuccess = 0;        // everything asked was done
constexpr int kExitEntriesFailed = 1;  // the walk finished, but some entries were not listed or extracted
constexpr int kExitStopped = 2;        // usage, archive not opened or not accepted, directory cut short

// The usage text, with the program name taken from `programPath` after its last backslash (and, where
// '/' separates directories, after its last slash).
void printUsage(std::FILE* out, const char* programPath);

// Runs kebunpack with the given argument vector, writing all its text to `out`. Returns the exit status.
int runMain(int argc, char** argv, std::FILE* out);

}  // namespace keb
