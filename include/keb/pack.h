// Making KEB archives: packing a list of files into a new archive, and editing an existing one
// (replacing and adding files, deleting entries). Either way the target is written all or nothing:
// the new archive is made in a temporary file beside the target, written to the device, and renamed
// over the target only once it is complete; on any failure the target is exactly as it was (or
// still absent) and nothing is left beside it.
//
// What happens is told through one small interface, PackListener: an event value per file or entry
// (added, replaced, deleted, skipped with a reason, refused with a reason, failed with a Status) and
// for the run (started, waiting for another run's lock, written with its size, not written). The
// library never prints; the words are the caller's. No exception leaves these calls.
//
// Names in events come in four forms, and each event says which:
//   - found names: a path as the caller gave it plus its path below that, '\'-separated, in UTF-8
//     when a code page is given; the empty name is the base directory itself (a path ".");
//   - stored names: the bytes the new archive stores (in the code page, when one is given);
//   - old names: an existing entry's name as matched, in UTF-8 when a code page is given;
//   - typed: a path or NAME exactly as the caller gave it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/names.h"
#include "keb/platform/disk.h"
#include "keb/status.h"

namespace keb {

enum class PackEventKind {
    Skipped,     // a file found is left out, with nothing wrong; `name` found
    Refused,     // a file, an entry or a NAME cannot be taken; nothing is written (see PackReason)
    Failed,      // the system failed, or an archive read is damaged; nothing is written (see PackReason)
    CaseTwins,   // `name` and `other` (found or old names) differ only in ASCII case: both are kept
    Waiting,     // another run holds the lock of `archive`: this one waits until it is done
    Started,     // `count` files change in `archive` (operation: see PackEvent::operation)
    Added,       // a file's data is about to be copied in as a new entry; `name` stored
    Replaced,    // a file's data is about to be copied in, replacing the entry of its name; `name` stored
    Deleted,     // the edit leaves out this entry; `name` old
    Replacing,   // the new archive is complete and about to take the target's place (see cancelled())
    Written,     // `archive` is now the new archive, `size` bytes long
    NotWritten,  // `archive` is as it was
    // `archive`, just replaced, had `count` names (hard links): the others still name the archive as
    // it was, since a new archive takes the place of one name only
    OtherNames,
};

// Edit: an EditPlan's operations, which may add, replace and delete at once.
enum class PackOperation { Pack, Update, Delete, Edit };

// Why a file is skipped, refused or failed. The event's fields that each reason fills are named.
enum class PackReason {
    None,
    // Skipped (name found)
    IsArchive,       // the archive being written, met inside a directory
    IsTemplate,      // the template archive
    IsTemporary,     // what an interrupted run left beside its target
    EmptyDirectory,  // a directory without files: the format holds no directories
    // Refused, a file found (name found)
    NameTooLong,          // its stored name would be longer than 511 bytes
    NamesTooLong,         // (a directory) the names in it would be longer than 511 bytes
    Backslash,            // a file or directory name in it holds a backslash
    UnsafeName,           // extraction would refuse the name: `verdict`
    NamedArchive,         // it is the archive being written, given as a path
    Loop,                 // a link back into a directory being packed
    SameName,             // another file is packed under the same name
    NotInCodePage,        // code page `detail` cannot hold its name
    DisguisedInCodePage,  // in code page `detail` its name would hold a separator, dot or control character
    NotRoundTrip,         // in code page `detail` its name would read back as `other` (UTF-8)
    // Refused, the archive as planned
    EntryNameTooLong,  // `name` stored: longer than 511 bytes
    BeyondOffsets,     // `name` stored: its data would lie beyond the first 4 GiB
    TooManyFiles,      // `count` entries: more than the format's 4294967295
    // Refused, an entry that an edit would keep as it is, but that extraction would not take
    KeptNameFieldTooLong,  // entry `index` + 1 of `count`: its name field of `size` bytes
    KeptNameEmpty,         // entry `index` + 1 of `count`: its name is empty
    KeptUnsafeName,        // `name` old: `verdict`
    KeptNotInCodePage,     // `name` as stored (bytes): not valid in code page `detail`
    KeptDataPastEnd,       // `name` old: its data runs past the end of the archive
    // Refused, a NAME of a deletion (`name` typed) in `archive`
    NoMatch,       // it selects no entry
    OnlyExcluded,  // it selects only entries that the exclusions leave out, the first being `other` (old)
    // Failed, a file (`status` the system's words)
    PathUnreadable,      // `name` typed: the system would not tell about it
    FileUnreadable,      // `name` found: the system would not tell about it or open it
    NotFileOrDirectory,  // `name` found: neither a file nor a directory (no status)
    CopyFailed,          // `name` stored: its data could not be read
    FileChanged,         // `name` stored: it grew or shrank since it was measured (no status)
    // Failed, an archive that is read (`archive`: the template or the archive edited)
    CantOpen,            // it could not be opened (`status`)
    NotKeb,              // it is no KEB archive
    ReadFailed,          // reading it failed (`status`)
    DirectoryTruncated,  // its directory ends within record `index` + 1 of `count`
    ArchiveChanged,      // it changed while being edited
    // Failed, the target `archive`
    TargetIsDirectory,   // it is a directory
    TargetNotRegular,    // it is not a regular file
    CantWrite,           // the system failed writing, syncing, locking or renaming (`status`)
    Cancelled,           // the listener cancelled the run
    // Refused, an operation of an EditPlan
    NoEntryAt,      // `index`: there is no entry at that place of `archive` (`count` entries)
    FileAndFolder,  // `name` stored: another entry added, `other`, would make it a folder (or the reverse)
};

struct PackEvent {
    explicit PackEvent(PackEventKind kind_, PackReason reason_ = PackReason::None) : kind(kind_), reason(reason_) {}

    PackEventKind kind;
    PackReason reason;
    std::string_view name;
    std::string_view other;
    const char* archive = nullptr;     // the path of the archive concerned, as given
    const char* detail = nullptr;      // a code page's name
    NameVerdict verdict = NameVerdict::Safe;
    PackOperation operation = PackOperation::Pack;  // Started
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint32_t index = 0;
    Status status;  // the system's words, for the reasons that say so
};

class PackListener {
public:
    virtual ~PackListener() = default;
    // Told each event as it happens, in order. Views in the event last only for the call.
    virtual void event(const PackEvent& event) = 0;
    // Asked before each file's data is copied and once after Replacing: true cancels the run, which
    // then reports Failed (Cancelled) and NotWritten and leaves the target as it was.
    virtual bool cancelled() { return false; }
};

// What packing and editing both take: how the files named are found and how their entries are
// stored. PackRequest and EditRequest are made of it, so that its fields are theirs by name
// (request.directory, request.inverted, ...) and one PackSettings fills either.
struct PackSettings {
    // What the paths are relative to, as the platform spells it; empty: the working directory.
    std::string directory;
    // Files and directories that a pattern selects (see NameExclusion) are left out, with all below;
    // in a deletion, entries excluded stay.
    std::vector<std::string> exclusions;
    // Where the system leaves wildcards to programs (Windows), `*` and `?` in a path's last part
    // stand for what they match there; a pattern that matches nothing is taken as a path. Packing
    // and updating; a deletion's NAMEs are patterns anyway.
    bool expandWildcards = false;
    // New entries (files packed or added) store their data inverted.
    bool inverted = false;
    // The names' code page: the names found are UTF-8 and are stored in it, and stored names are read
    // in it; null: names are the bytes they are, stored as found.
    const CodePage* codePage = nullptr;
};

// What to pack. The strings pointed to must outlive the call.
struct PackRequest : PackSettings {
    // The archive to write, replaced (or made) only once the new one is complete. A link stays a
    // link: the file it leads to is replaced.
    const char* archivePath = nullptr;
    // Files and directories to pack, relative to `directory`; each file is named as its path was
    // given plus its path below that ("docs" gives docs\readme.txt, "." gives readme.txt). Links are
    // followed, except one that leads back into a directory being packed.
    std::vector<const char*> paths;
    // An archive whose preamble and header the new one copies, and, for each entry of the same name,
    // its inverted flag, its unused field and its place in the order; null: none.
    const char* templatePath = nullptr;
};

// Packs the files that `request` gives into a new archive at request.archivePath, telling `listener`
// every event; each file's name is checked as extraction checks it under both systems' rules, and
// nothing is written if any file is refused or cannot be read. Returns Ok when the archive was
// written (the last event is Written); otherwise the target is as it was, and the Status is that of
// the first problem told: the system's failure (its code and words), Cancelled, or InvalidArgument
// for a refusal or a file or archive that is not as it must be (changed, damaged, no archive).
// Files are read, written and renamed through `disk` (the system's own by default).
Status packFiles(const PackRequest& request, PackListener& listener);
Status packFiles(const PackRequest& request, PackListener& listener, platform::Disk& disk);

enum class EditMode {
    Update,  // replace the entries that files have the names of, and add the other files
    Delete,  // leave out the entries that the NAME patterns select
};

// What to edit. The strings pointed to must outlive the call.
struct EditRequest : PackSettings {
    EditMode mode = EditMode::Update;
    const char* archivePath = nullptr;  // the archive that is read and replaced
    std::vector<const char*> operands;  // the paths to update from, or the NAMEs to delete
};

// Edits the archive at request.archivePath in place, all or nothing, telling `listener` every event.
// What does not change is copied from the old archive exactly as stored (preamble, header, each kept
// entry's name, fields and data); replaced entries keep their place, added files follow in name
// order. Memory does not grow with the entries kept: the old directory is read again for each step
// rather than held. An entry that would be kept but that extraction would not take, or whose data
// runs past the end, stops the edit, as does a NAME that selects nothing. A second edit of the same
// archive waits for the first (a lock). Returns as packFiles does.
Status editArchive(const EditRequest& request, PackListener& listener);
Status editArchive(const EditRequest& request, PackListener& listener, platform::Disk& disk);

}  // namespace keb
