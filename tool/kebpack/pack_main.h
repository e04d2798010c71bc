// kebpack's run: the command line read, then a new archive packed from files, or an existing one
// edited, by the library (keb/pack.h), whose events PackPrinter prints in kebpack's words.
//
//   kebpack [options] ARCHIVE PATH...
//     -i, --inverted         store file data inverted
//     --template OLD.keb     copy OLD.keb's preamble and header, and for each entry of the same name its
//                            inverted flag and reserved field; such entries keep OLD.keb's order
//
// (and the edit forms of pack_options.h). Exit status: 0 when the archive was written, 2 when it was
// not (kebpack never writes a partial archive, so there is no "some entries failed").
#pragma once

#include <cstdio>

#include "keb/platform/disk.h"
#include "tool/kebpack/pack_reporter.h"

namespace keb {

// Runs kebpack with the given argument vector, telling `printer` all it has to say. Returns the
// exit status.
int runPack(int argc, char** argv, PackPrinter& printer, platform::Disk& disk);
// The same with all its text printed to `out`, and every file of the new archive written, renamed
// and removed, and every packed file read, through `disk` (the program gives the system's own;
// tests put a fake in its place).
int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk);
// The same as the program runs it, `outputClosed` telling that standard output was closed when it
// started: then no archive is replaced, as no line of the run reaches the user.
int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk, bool outputClosed);

}  // namespace keb
