// kebpack's edits of an existing archive: --update replaces and adds files, --delete removes entries.
// Either way the archive is written anew, through the same all-or-nothing output as a packed one, in
// the canonical layout (directory, then every entry's data in directory order, then padding to 512
// bytes); but what is not changed comes from the old archive: its preamble, its header's bytes, and
// each kept entry's name, fields and data exactly as stored, copied in large blocks without decoding.
// Replaced entries keep their place, their `inverted` value and their unused field; new files follow
// the old entries in byte order of their names.
//
// The old directory is never held: it is read again, record by record, for each step (checking what
// becomes of each entry and sizing the new directory, writing the new records, copying the data),
// so that an edit's memory does not grow with the entries it keeps; only the files of --update are
// held. Each later reading must find the records the first one found, or the edit stops.
//
// Files match entries by the name that extraction writes (both separators, empty and "." parts
// dropped, and on Windows ASCII case ignored), so that --update replaces, never adds a twin.
//
// Nothing damaged is carried along: an entry that would be kept as it is, but that kebunpack would
// not extract or whose data runs past the end of the archive, stops the edit before anything is
// written. Entries that are replaced or deleted are not checked, so an edit can also mend an archive.
#pragma once

#include <string>
#include <vector>

#include "keb/code_page.h"
#include "tool/pack_output.h"
#include "tool/pack_reporter.h"

namespace keb {

enum class EditMode { Update, Delete };

struct EditRequest {
    EditMode mode = EditMode::Update;
    const char* archivePath = nullptr;   // as typed: the file that is read and replaced
    const char* shownPath = nullptr;     // as printed, control bytes escaped
    std::vector<const char*> operands;    // the paths to update from, or the NAMEs to delete
    std::string directory;                // paths are relative to it (-C); empty: the working directory
    std::vector<std::string> exclusions;  // --exclude patterns
    bool inverted = false;                // new files are stored inverted (-i)
    const CodePage* codePage = nullptr;   // --charset; null: names are the bytes stored
};

// Runs one edit. Returns the exit status: 0 when the archive was rewritten, 2 when it was left as it
// was (every reason reported through `reporter`).
int runEdit(PackReporter& reporter, const EditRequest& request, ArchiveOutput& output);

}  // namespace keb
