// kebunpack's d, h and v: the library's comparisons (keb/compare.h) run from the command line, and
// what they find printed in the tool's words. Their lines are data on standard output; the banner
// and every message go to `text` (standard error).
#pragma once

#include <cstdio>

#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "tool/kebunpack/main_flow.h"
#include "tool/kebunpack/unpack_options.h"

namespace keb {

// Runs d, h or v of `command` on `reader` (the first archive, open and accepted, shown as
// `shownArchive`). Returns the exit status: 0 nothing differs (all hashed), 1 differences or
// mismatches (or a NAME that chose nothing), 2 the run could not go on.
int runComparison(const CommandLine& command, const CodePage* codePage, const Outputs& outputs, std::FILE* text,
                  ArchiveReader& reader, const char* shownArchive);

}  // namespace keb
