// The words of every reason that the library gives for an entry, a file or an archive that fails:
// one home for them, so that kebunpack, kebpack, kebview, kebmount, the C interface and any other
// front end say a reason alike. They are the words kebunpack and kebpack print, which scripts and
// users know byte for byte; the ones of names refused are refusalReason's (keb/names.h), those of
// an archive that does not open openFailureText's and walkEndText's (keb/archive_open.h).
//
// A reason is the end of a sentence, without its period, that a front end puts after a beginning of
// its own; the names in it are escaped for a terminal (escapeName):
//
//   std::fprintf(stderr, "Leaving out '%s': %s.\n", event.shownName, keb::problemText(event, "").c_str());
//       // Leaving out 'a\b': an earlier entry makes 'a' a file.
//   std::puts(keb::problemLine(event, shownArchive, "").c_str());
//       // Can't extract 'a\b': an earlier entry makes 'a' a file.
//
// Where the system failed (a file that cannot be created, an archive that cannot be read), the
// reason says what failed and the system's own words (event.status) are the caller's to add.
#pragma once

#include <string>

#include "keb/extract.h"
#include "keb/pack.h"

namespace keb {

// Why an entry of extractEntries or testEntries was refused or failed: "its name field of 600 bytes
// is longer than 512", "an earlier entry makes 'maps' a file", "3 of 10 bytes were in the KEB
// file"; for the system's failures, what failed ("can't create the file"). `codePage`: the name of
// the code page the names are read in, as shown, for NotInCodePage. "" for None.
std::string problemText(const EntryEvent& event, const char* codePage);

// The line kebunpack prints for a refused or failed entry, without its line feed: "Refusing to
// extract '..\x': the name climbs out of the current directory.", "Can't create file 'a.txt':
// Permission denied." `shownArchive`: the archive's path as shown (shownName). "" for None.
std::string problemLine(const EntryEvent& event, const char* shownArchive, const char* codePage);

// Why a run stopped (RunEvent): "1000 bytes are needed, 10 bytes are free", "its directory is
// truncated at entry 3 of 10".
std::string runProblemText(const RunEvent& event);

// The line kebunpack prints for it, without its line feed: "Not enough space to extract KEB file
// 'a.keb': 1000 bytes are needed, 10 bytes are free."; for a walk that ended, walkEndText's, with
// `reason` the system's words of a read that failed.
std::string runProblemLine(const RunEvent& event, const char* shownArchive, const char* reason);

// Why a file, an entry, a NAME or an archive is skipped, refused or failed in a pack or an edit
// (PackReason): "another file is packed under the same name", "code page 'CP932' cannot hold its
// name", "its name field of 600 bytes is longer than 512"; for the system's failures, what failed
// ("the file can't be opened"). "" for None.
std::string packReasonText(const PackEvent& event);

}  // namespace keb
