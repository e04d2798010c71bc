// Edits of an existing archive (editArchive, keb/pack.h): an update replaces and adds files, a
// deletion removes entries. Private to the library.
// Either way the archive is written anew, through the same all-or-nothing output as a packed one, in
// the canonical layout (directory, then every entry's data in directory order, then padding to 512
// bytes); but what is not changed comes from the old archive: its preamble, its header's bytes, and
// each kept entry's name, fields and data exactly as stored, copied in large blocks without decoding.
// Replaced entries keep their place, their `inverted` value and their unused field; new files follow
// the old entries in byte order of their names.
//
// The old directory is never held: it is read again, record by record, for each step (checking what
// becomes of each entry and sizing the new directory, writing the new records, copying the data),
// so that an edit's memory does not grow with the entries it keeps; only the files of an update are
// held. Each later reading must find the records the first one found, or the edit stops.
//
// Files match entries by the name that extraction writes (both separators, empty and "." parts
// dropped, and on Windows ASCII case ignored), so that an update replaces, never adds a twin.
//
// Nothing damaged is carried along: an entry that would be kept as it is, but that extraction would
// not take or whose data runs past the end of the archive, stops the edit before anything is
// written. Entries that are replaced or deleted are not checked, so an edit can also mend an archive.
#pragma once

#include <string>
#include <vector>

#include "archive/pack_output.h"
#include "archive/pack_report.h"
#include "keb/pack.h"

namespace keb {

// Runs one edit, its target already locked and checked. Returns whether the archive was rewritten;
// otherwise it is as it was (every reason reported through `report`).
bool runEdit(PackReport& report, const EditRequest& request, ArchiveOutput& output);

}  // namespace keb
