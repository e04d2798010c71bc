// kebpack's process entry: options, the template archive, and the streamed writing of the archive
// through a temporary file that replaces the target only once it is complete.
//
//   kebpack [options] ARCHIVE PATH...
//     -i, --inverted         store file data inverted
//     --template OLD.keb     copy OLD.keb's preamble and header, and for each entry of the same name its
//                            inverted flag and reserved field; such entries keep OLD.keb's order
//
// Exit status: 0 when the archive was written, 2 when it was not (kebpack never writes a partial
// archive, so there is no "some entries failed").
#pragma once

#include <cstdio>

#include "keb/platform/disk.h"

namespace keb {

// Runs kebpack with the given argument vector, writing all its text to `out`. Returns the exit status.
int runPack(int argc, char** argv, std::FILE* out);
// The same with every file of the new archive written, renamed and removed, and every packed file
// read, through `disk` (tests put a fake in place of the system's own).
int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk);

}  // namespace keb
