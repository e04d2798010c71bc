// What goes wrong opening an archive and walking its directory, told in kebunpack's words, as both
// programs report it: kebpack reads archives too (a template, or the archive it edits), and a
// damaged one reads the same there as here. With it, what both programs' texts are made of: the
// program's name in the usage texts, and numbers too large for printf's portable forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "keb/archive_open.h"
#include "keb/archive_reader.h"
#include "keb/names.h"

namespace keb {

// A count or a size of any width, in decimal.
std::string decimal(std::uint64_t value);

// The program's path from the argument vector, or `fallback` where the system gave none.
const char* programPathOf(int argc, char** argv, const char* fallback);
// The program's name as the usage texts show it: `programPath` after its last backslash (and, where
// '/' separates directories, after its last slash).
const char* programName(const char* programPath);
// The same, control bytes escaped.
std::string shownProgramName(const char* programPath);

// Reports `failure` for the archive shown as `shownPath`; `reason` is the system's words for a
// read that failed.
void reportOpenFailure(std::FILE* out, OpenFailure failure, const char* shownPath, const char* reason);
// For CantOpen, the system's reason on `err` (standard error), so that standard output stays as it
// always was; nothing for the other failures, whose line says why already.
void reportOpenFailureReason(std::FILE* err, OpenFailure failure, const char* shownPath, const char* reason);

// Reports a status that ends the walk at entry `index` of `count`; `reason` is the system's words
// for a read error.
void reportWalkEnd(std::FILE* out, EntryStatus status, const char* shownPath, std::uint32_t index,
                   std::uint32_t count, const char* reason);

}  // namespace keb
