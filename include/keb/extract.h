// Extracting an archive's entries below a directory, safely, and telling beforehand whether that
// would succeed. Everything that makes extraction safe happens here, so that every front end gets
// it: each name is checked by the library itself (checkEntryName) before anything is made; the
// entry's directories are walked one part at a time from the destination's handle, and a link of
// any kind on the way refuses the entry; a name that is taken is never opened, but replaced by a
// temporary file renamed over it once complete (or kept, with keepExisting); directories made for
// an entry that then fails are removed; the archive itself is never written over; and before
// anything is written, the entries are counted against the volume's free space.
//
// The library installs no signal handler and changes no signal mask of its caller's threads (the
// thread it starts blocks every signal). A process killed while it replaces a file leaves the
// temporary file beside it, named for the process that made it: the next extraction that replaces a
// file in that directory removes the ones whose process no longer runs. kebunpack removes its
// temporary file itself on Ctrl+C, SIGTERM and SIGHUP, through a guard of its own that it installs
// at its start.
//
// Small files are created and written in batches, on a second thread of the run's own where the
// processor has more than one core (Disk::smallFileWriters): what the reporter hears, and the files
// left, are those of writing one entry after the other. The reporter is called on the calling
// thread only, each entry's events after those of the entries before it; an entry's Starting event
// may come once its file is written, not before.
//
//   Destination destination;
//   if (Status opened = Destination::open("out", destination); !opened) fail(opened.message());
//   struct Printer : ExtractReporter {
//       void entry(const EntryEvent& event) override { if (event.kind == EntryEventKind::Done) puts(event.shownName); }
//       void run(const RunEvent&) override {}
//   } printer;
//   ExtractOptions options;                  // host name rules, names as stored, every entry
//   RunSummary summary = extractEntries(reader, destination, options, printer);
//
// Errors are values (Status, and the problems of the events); nothing here throws. Memory does not
// grow with the archive's data; it grows with its entries only where telling them apart needs it:
// the free-space count and testEntries keep a hash (16 to 32 bytes) per path, and the extractor
// remembers at most 16384 directories made and keeps a bounded number of them open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "keb/status.h"

namespace keb {

// The directory that entries are extracted below, held open from the moment it is opened: every
// name is then resolved from this handle, never from the working directory (which nothing here
// changes). On POSIX the handle is a directory descriptor and names are resolved with openat and
// the like below it; on Windows the handle keeps the directory from being renamed, removed or
// replaced while it is held, and names are joined to the absolute path captured when it was opened.
// Movable, not copyable; closes the handle when destroyed.
class Destination {
public:
    Destination() = default;
    ~Destination();
    Destination(Destination&& other) noexcept;
    Destination& operator=(Destination&& other) noexcept;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Opens the directory at `path` ("" for the working directory), links followed (the caller named
    // it). With `create`, makes it first, and every missing directory above it. A failure, with the
    // system's words, when it cannot be made or opened or is no directory; `destination` is then
    // left closed.
    static Status open(const char* path, Destination& destination, bool create = true);

    bool isOpen() const { return handle_ != platform::kInvalidHandle; }
    // The path it was opened from (on Windows, made absolute).
    const char* path() const { return path_.c_str(); }
    // The directory as the platform layer takes it: valid while this object is open.
    platform::Directory directory() const;

private:
    void close();

    platform::NativeHandle handle_ = platform::kInvalidHandle;
    std::string path_;
};

// How extractEntries and testEntries choose, read and check names.
struct ExtractOptions {
    // The rules every name must pass (see checkEntryName); Host by default. Under Windows or Both
    // rules (and on Windows), names differing only in the case of ASCII letters are one path.
    NameRules rules = NameRules::Host;
    // The code page the names are stored in, or null for the bytes as they are. With one, names are
    // converted to UTF-8 before they are chosen, checked and created; the caller keeps it alive.
    const CodePage* codePage = nullptr;
    // The NAMEs that choose entries, or null for every entry; marked as used as they choose (see
    // NameSelection::unused). The caller keeps it alive.
    NameSelection* selection = nullptr;
    // The entries chosen by their place in the directory (true at index i chooses entry i), or null
    // for every entry: for a caller that shows entries and lets them be picked one by one, where a
    // NAME would also choose entries of the same name or below it. An entry it leaves out is not
    // walked at all, not even reported when its name is unknown. Both choices apply together.
    const std::vector<bool>* chosenEntries = nullptr;
    // With true, whatever stands at an entry's name already is left alone (the entry is Kept).
    bool keepExisting = false;
    // extractEntries: whether the chosen entries are counted against the volume's free space first.
    bool checkSpace = true;
    // The disk that files are made, written, renamed and removed through; null for the system's own.
    platform::Disk* disk = nullptr;
};

enum class EntryEventKind {
    Starting,  // extractEntries writes the entry (its name passed the check); its outcome follows
    Done,      // written in full (extractEntries) or would be (testEntries)
    Kept,      // keepExisting: something stood at the name and was left alone
    Refused,   // not written, for what its name or the disk holds (see EntryProblem); nothing changed
    Failed,    // not written, or not in full: what was at the name is as it was
};

enum class EntryProblem {
    None,
    NameFieldTooLong,     // Refused: the name field is longer than the format allows (nameFieldSize)
    NotInCodePage,        // Refused: the name does not convert from the code page (conversion)
    EmptyName,            // Refused: the name is empty
    UnsafeName,           // Refused: checkEntryName refused it (verdict)
    SameAsArchive,        // Refused: the name leads to the archive being read
    LinkInPath,           // Refused: the leading part `part` of the name is a link
    UnderFile,            // Refused (testEntries): an earlier entry makes the leading part `part` a file
    IsDirectory,          // Refused (testEntries): earlier entries make the name a directory
    PartTooLong,          // Refused (testEntries): a part of the name is longer than the system takes
    CannotMakeDirectory,  // Failed: the directory `part` could not be made (status)
    CannotCreate,         // Failed: the file could not be created (status)
    CannotWrite,          // Failed: the file could not be written in full (status)
    DataTruncated,        // Failed: the archive ended inside the data; `bytes` of `size` were there
    CannotRead,           // Failed: reading the archive failed (status); the run stops after this
};

// One entry's event. The pointers are valid during the call only.
struct EntryEvent {
    EntryEventKind kind = EntryEventKind::Done;
    EntryProblem problem = EntryProblem::None;
    std::uint32_t index = 0;  // from 0, in the directory's order
    std::uint32_t count = 0;  // entries in the directory
    const char* storedName = "";  // the name's bytes as stored
    std::size_t storedNameSize = 0;
    const char* name = "";  // as chosen, checked and created: UTF-8 with a code page; "" while unknown
    const char* shownName = "";  // `name` escaped for a terminal (escapeName); "" while unknown
    std::size_t shownNameSize = 0;
    const char* part = "";  // LinkInPath, UnderFile, CannotMakeDirectory: the leading part of `name`
    NameVerdict verdict = NameVerdict::Safe;            // UnsafeName
    NameConversion conversion = NameConversion::Done;   // NotInCodePage
    std::uint32_t nameFieldSize = 0;                    // NameFieldTooLong
    std::uint32_t size = 0;                             // the entry's size, as stored
    std::uint64_t dataPosition = 0;  // where the entry's data lies in the archive (DirectoryEntry)
    bool inverted = false;           // whether that data is stored byte-inverted
    std::uint64_t bytes = 0;  // bytes written (extractEntries) or present in the archive (testEntries)
    Status status;            // the system's words for CannotMakeDirectory, CannotCreate, CannotWrite, CannotRead
};

enum class RunEventKind {
    NoSpace,         // extractEntries wrote nothing: `needed` bytes, the volume has `available`
    NoRoomForFiles,  // extractEntries wrote nothing: `needed` files and directories, room for `available`
    WalkEnded,       // the directory ended early (walkStatus) at entry `index` of `count`
};

struct RunEvent {
    RunEventKind kind = RunEventKind::WalkEnded;
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    EntryStatus walkStatus = EntryStatus::Ok;  // WalkEnded: DirectoryTruncated or ReadFailed
    std::uint32_t index = 0;
    std::uint32_t count = 0;
};

// What a run tells its caller, as it goes. entry() is called once per chosen entry with its outcome
// (and, in extractEntries, once before with Starting), and once for each entry whose name cannot
// be known (NameFieldTooLong, NotInCodePage) whether chosen or not; run() for what ends or stops
// the whole run. cancelled() is asked between entries: true stops the run there.
class ExtractReporter {
public:
    virtual ~ExtractReporter() = default;
    virtual void entry(const EntryEvent& event) = 0;
    virtual void run(const RunEvent& event) = 0;
    virtual bool cancelled() { return false; }
};

enum class RunOutcome {
    Finished,   // every entry was walked (some may have failed: see problems)
    NoSpace,    // nothing was written: the volume has too little room (a run() event said so)
    WalkEnded,  // the directory ended early (a run() event said so)
    Stopped,    // an entry's data could not be read (its CannotRead event said so)
    Cancelled,  // the reporter asked to stop
};

struct RunSummary {
    RunOutcome outcome = RunOutcome::Finished;
    std::uint32_t chosen = 0;    // entries walked that were chosen, or whose name is unknown
    std::uint32_t problems = 0;  // of those, the ones Refused or Failed
};

// Extracts the chosen entries of `reader` (open and accepted; walked from its first entry) below
// `destination`, reporting each to `reporter`. Never throws; every failure is an event. A
// destination that is not open writes nothing and gives Stopped, with no event.
RunSummary extractEntries(ArchiveReader& reader, const Destination& destination, const ExtractOptions& options,
                          ExtractReporter& reporter);

// Tells whether extracting the chosen entries into an empty directory would succeed, judged from
// the directory and the file's length alone: no data is read and nothing is written, so it costs
// about what listing does. Reports as extractEntries does, without Starting events; Done means the
// entry would be written.
RunSummary testEntries(ArchiveReader& reader, const ExtractOptions& options, ExtractReporter& reporter);

}  // namespace keb
