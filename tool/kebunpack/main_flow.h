// The process entry: banner, arguments, the directory walk, and every message the user sees.
#pragma once

#include <cstdio>

#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "tool/common/exit_status.h"
#include "tool/common/output_check.h"

namespace keb {

// Where a run's output goes.
struct Outputs {
    // Standard output: the listing, and all text of the operations l, e and t.
    std::FILE* out = nullptr;
    // Standard error: all text of the runs whose standard output carries data (p, and l with --tsv).
    std::FILE* err = nullptr;
    // Where p writes the entries' data; kInvalidHandle for the process's standard output. Nothing
    // else is written to it, so it never mixes with what `out` buffers.
    platform::NativeHandle data = platform::kInvalidHandle;
    // The disk that the archive is read from and that files and data are written to; null for the
    // system's own (tests put a fake in its place).
    platform::Disk* disk = nullptr;
};

// The usage text, with the program name taken from `programPath` after its last backslash (and, where
// '/' separates directories, after its last slash).
void printUsage(std::FILE* out, const char* programPath);

// Runs kebunpack with the given argument vector. Returns the exit status.
int runMain(int argc, char** argv, const Outputs& outputs);
// The same with all text to `out` (p still writes its data to the process's standard output).
int runMain(int argc, char** argv, std::FILE* out);


}  // namespace keb
