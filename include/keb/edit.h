// An edit of one archive as a list of operations, committed as one atomic rewrite: add or replace
// an entry from bytes in memory, from a file (read at the call or when committed) or from a reader
// of the caller's; add and replace from files and folders found on disk as an update does; remove
// entries by name, by NAME pattern or by their place. Nothing is written until commit(), which
// holds the archive's lock for the whole rewrite, writes a temporary file beside the archive,
// syncs it and its directory, and renames it over the archive in one step: the archive is either
// the old one or the whole new one, and after any failure nothing is left beside it.
//
//     struct Printer : keb::PackListener {
//         void event(const keb::PackEvent& e) override { ... }   // the events of keb/pack.h
//     } printer;
//     keb::EditPlan plan("game.keb", keb::PackSettings(), printer);
//     plan.addBytes("maps\\one.bin", bytes, size);   // '/' separates as well: stored maps\one.bin
//     plan.addFile("readme.txt", "/home/me/readme.txt", keb::FileTaken::AtCommit);
//     plan.remove("old\\x.bin");                      // that name only, whatever its separators
//     keb::Status status = plan.commit();             // Ok: written; else the archive is as it was
//
// Operations apply in the order called, as if each were done on the archive one after another: an
// entry added and then removed is gone, one removed and then added is there. What does not change
// is copied from the old archive exactly as stored. An entry that is replaced keeps its place, its
// inverted flag and its unused field (each entry of that name, should the archive hold it twice);
// entries that are new follow the old ones in byte order of their stored names. Names match as
// extraction writes them: both separators, empty and "." parts dropped, and on Windows ASCII case
// ignored.
//
// Memory does not grow with the archive: the old directory is read again for each step rather than
// held. Bytes added (and files taken at the call) are held in memory up to a few MiB, then in an
// unnamed temporary file beside the archive, gone when the plan is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keb/pack.h"
#include "keb/platform/disk.h"
#include "keb/status.h"

namespace keb {

// When a file named by addFile is read: at the call (a copy is held until commit, so that the file
// may change or go at once, as zipfile's write() takes it), or while committing (no copy; the file
// must then still be there, at the size it had when the commit began).
enum class FileTaken { AtCall, AtCommit };

// Gives an entry's data while committing: up to `size` bytes into `buffer`, their number in `got`
// (0 only at the end). A Status that is not Ok stops the commit (the archive stays as it was); so
// do more or fewer bytes than the size declared.
using EntryReader = std::function<Status(void* buffer, std::size_t size, std::size_t& got)>;

// One entry of the archive as a plan's operations so far would leave it (EditPlan::preview).
struct EditPreviewEntry {
    enum class From {
        Kept,      // an old entry, kept as it is stored
        Replaced,  // an old entry whose data an operation replaces: its name, place and fields stay
        Added,     // a new entry
    };
    From from = From::Kept;
    std::string_view name;   // as the archive stores it (empty for an old name field too long to read)
    std::string_view local;  // as matched and shown: UTF-8 with a code page, else the bytes stored
    std::uint64_t size = 0;  // of its data
    std::uint32_t index = 0;     // Kept, Replaced: the old entry's place (from 0)
    std::size_t operation = 0;   // Replaced, Added: the operation (from 0, in the plan's order) whose data it holds
    bool inverted = false;
};

class EditPlan {
public:
    // An edit of the archive at `archivePath` (kept as a copy), under `settings` (the names' code
    // page, the inverted flag of new entries, and for update() and removeMatching() the directory,
    // exclusions and wildcards). With `create`, the archive is made anew, from nothing, whatever is
    // at the path (as packing replaces it). Events go to `listener`: refusals of an operation at its
    // call, everything else while committing. Files are read and written through `disk`.
    EditPlan(std::string archivePath, PackSettings settings, PackListener& listener, bool create = false);
    EditPlan(std::string archivePath, PackSettings settings, PackListener& listener, bool create,
             platform::Disk& disk);
    ~EditPlan();
    EditPlan(const EditPlan&) = delete;
    EditPlan& operator=(const EditPlan&) = delete;

    // Each operation checks what it can at once: a name that packing would refuse (unsafe, too
    // long, not in the code page, a file and a folder at once with another entry added) is told to
    // the listener as Refused and gives InvalidArgument; a file that cannot be read at the call is
    // told as Failed. A refused operation is not part of the plan; the plan stays usable.
    // `name` is as packing finds names: UTF-8 with a code page, else the bytes to store.
    Status addBytes(std::string_view name, const void* data, std::size_t size);
    Status addFile(std::string_view name, const char* path, FileTaken taken = FileTaken::AtCommit);
    Status addReader(std::string_view name, std::uint64_t size, EntryReader reader);
    // Files and folders found from `paths` (relative to `directory`, or to settings.directory when
    // it is empty), named as kebpack names them; they replace the entries of their names and the
    // others are added. Found while committing, with the events of packing (skipped, refused, case
    // twins).
    void update(std::vector<std::string> paths, std::string directory = std::string());
    // Removes every entry of exactly this name (as names match: see above); a name that matches
    // nothing when its turn comes refuses the commit (NoMatch).
    void remove(std::string_view name);
    // Removes the entries that the NAME patterns select (`*`, `?`, a folder selects all below it),
    // except those the settings' exclusions leave out; a NAME that selects nothing refuses the
    // commit (NoMatch, or OnlyExcluded).
    void removeMatching(std::vector<std::string> names);
    // Removes the entry at this place of the archive as it is when the commit begins (from 0, in
    // the directory's order); a place past the last entry refuses the commit (NoEntryAt).
    void removeAt(std::uint32_t index);

    // How many operations the plan holds.
    std::size_t size() const;

    // The entries that commit() would write now, in the order it would write them, each handed to
    // `visit` (false stops: Cancelled), without writing anything nor telling the listener. What
    // becomes of each old entry is worked out as the commit works it out, by the same code: a
    // pattern sees only the entries still standing when its turn comes, exclusions keep what they
    // keep, a name added after its removal is there again. The archive is read (not locked), the
    // files of addFile(AtCommit) are measured and update() looks for its files. What only the
    // commit refuses is not told: a removal that removes nothing (it removes nothing here either),
    // an entry kept that extraction would not take, a layout the format cannot hold. Returns Ok, or
    // the first failure (an archive that cannot be read, a file that cannot be measured).
    Status preview(const std::function<bool(const EditPreviewEntry&)>& visit) const;

    // Writes the edited archive in one rewrite, all or nothing, and empties the plan. Returns Ok
    // when the archive was replaced (the last event is Written); otherwise it is exactly as it was,
    // and the Status is that of the first problem told (as packFiles returns). A plan committed
    // without operations rewrites nothing and returns Ok (one that creates writes an empty archive).
    Status commit();
    // Forgets every operation; what was held for them is let go.
    void discard();

    struct Operation;  // inside the library
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace keb
