// Edits of an existing archive, as a list of operations applied in order (EditPlan, keb/edit.h; and
// editArchive, keb/pack.h, whose update and deletion are one operation each). Private to the library.
// The archive is written anew, through the same all-or-nothing output as a packed one, in
// the canonical layout (directory, then every entry's data in directory order, then padding to 512
// bytes); but what is not changed comes from the old archive: its preamble, its header's bytes, and
// each kept entry's name, fields and data exactly as stored, copied in large blocks without decoding.
// Replaced entries keep their place, their `inverted` value and their unused field; new files follow
// the old entries in byte order of their names.
//
// The old directory is never held: it is read again, record by record, for each step (checking what
// becomes of each entry and sizing the new directory, writing the new records, copying the data),
// so that an edit's memory does not grow with the entries it keeps; only the operations (and the
// files an update finds) are held. What becomes of an entry is worked out anew on each pass from the
// operations that concern it: those of its name, of its place, and the NAME patterns. Each later reading must find the records the first one found, or the edit stops.
//
// Files match entries by the name that extraction writes (both separators, empty and "." parts
// dropped, and on Windows ASCII case ignored), so that an update replaces, never adds a twin.
//
// Nothing damaged is carried along: an entry that would be kept as it is, but that extraction would
// not take or whose data runs past the end of the archive, stops the edit before anything is
// written. Entries that are replaced or deleted are not checked, so an edit can also mend an archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/held_data.h"
#include "archive/pack_output.h"
#include "archive/pack_report.h"
#include "keb/edit.h"
#include "keb/pack.h"

namespace keb {

// One operation of an edit, in the order it was asked for.
struct EditOperation {
    enum class Kind {
        Put,             // add or replace the entry `local` (stored as `stored`) with data from `from`
        Update,          // the files and folders `operands` (paths) replace or add entries
        Remove,          // remove the entries named `local`
        RemoveMatching,  // remove the entries that the NAME patterns `operands` select
        RemoveAt,        // remove the entry at `index`
    };
    enum class From { Path, Held, Reader };

    Kind kind = Kind::Put;
    std::string local;   // as matched and printed: UTF-8 with a code page; '\' separated
    std::string stored;  // Put: as the archive stores it
    From from = From::Path;
    std::string path;             // Put from a Path: read while committing
    HeldData::Place place;        // Put from Held
    EntryReader reader;           // Put from a Reader
    std::uint64_t size = 0;       // Put from Held or a Reader
    std::vector<std::string> operands;
    std::string directory;  // Update: what the paths are relative to, when not the settings' own
    std::uint32_t index = 0;
};

// An edit to make: its operations, the data they hold, and how it is told.
struct EditInput {
    const PackSettings* settings = nullptr;
    std::vector<EditOperation> operations;
    HeldData* held = nullptr;           // for operations from Held
    bool create = false;                // the archive is made anew: nothing old is read
    PackOperation operation = PackOperation::Edit;  // what Started says
};

// Runs one edit of `archivePath`, its target already locked and checked. Returns whether the archive
// was rewritten; otherwise it is as it was (every reason reported through `report`).
bool runEdit(PackReport& report, const char* archivePath, const EditInput& input, ArchiveOutput& output);

// The entries that the edit would write (EditPlan::preview), in order, each handed to `visit` until it
// returns false (then Cancelled is told). Nothing is locked or written; returns whether every entry
// was told (otherwise the reason was reported).
bool previewEdit(PackReport& report, const char* archivePath, const EditInput& input,
                 const std::function<bool(const EditPreviewEntry&)>& visit);

// Checks and locks `target`, then runs the edit through an all-or-nothing output of its own.
bool commitEdit(PackReport& report, const char* target, const EditInput& input, platform::Disk& disk);

}  // namespace keb
