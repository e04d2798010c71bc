// Writes one archive entry to a file below the destination directory's handle, never passing through a
// link, then has the archive's reader copy the data in blocks of platform::kDataBlockSize, decoded on
// the way when the entry is stored inverted. Each block is read straight into the output file's
// buffer, so memory stays the same whatever the entry's size. The name must already have passed
// checkEntryName.
//
// Reaching the file's directory costs one call in the common case. A directory that this run has
// made or opened before is not made or looked at again: where the system resolves a whole path
// without following any link (Linux 5.6 and later), the file is created there in one call from the
// destination. Otherwise, and for a directory not met before, the directories the name holds
// are opened one part at a time from the deepest one held open already, created where missing; the
// most recently used ones stay open, a bounded number of them. Whatever refuses the one call (a link
// on the way, something gone or in the way) is found and reported by that walk, part by part.
//
// Internal to the library (not installed): extractEntries (keb/extract.h) is the public way in.
//
// A name not yet taken is created directly. Whatever else the name holds (a file, a link, a hard
// link, a FIFO, a device) is never opened: the data goes to a new temporary file beside it, which
// replaces it only once it is complete, so a failure leaves the old one exactly as it was. The
// temporary file is recorded for a program's guard (platform/temporary_files.h), which removes it
// when an interrupt, termination or hang-up ends the program meanwhile; the first time a file is
// replaced in a directory, the temporary files that ended processes left there are removed.
// Directories made for an entry that then fails are removed again, deepest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "archive/hash_table.h"
#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/format.h"
#include "keb/platform/disk.h"
#include "keb/platform/file_stream.h"
#include "keb/platform/platform.h"
#include "keb/status.h"
#include "platform/temporary_files.h"

namespace keb {

enum class ExtractStatus {
    Extracted,
    SameAsArchive,   // the output path is the archive being read: nothing touched
    LinkInPath,      // a directory part of the name is a link (see ExtractResult::link): nothing touched
    CannotMakeDirectory,  // a directory the name needs (ExtractResult::link) could not be made
    CannotCreate,    // the output file could not be created
    DataTruncated,   // the archive ended inside the data: only the bytes read were written
    WriteFailed,     // the output could not be written in full; what was at the name is as it was
    ReadFailed,      // reading the archive failed; what was at the name is as it was
    Kept,            // with keepExisting: something stood at the name already and was left alone
};

struct ExtractResult {
    ExtractStatus status = ExtractStatus::Extracted;
    std::uint64_t bytesWritten = 0;
    const char* reason = "";  // the system's words for CannotCreate, CannotMakeDirectory, WriteFailed, ReadFailed
    // For LinkInPath and CannotMakeDirectory: the leading part of the name that is a link, or that
    // could not be made.
    const char* link = "";
};

class EntryExtractor {
public:
    static constexpr std::size_t kBlockSize = platform::kDataBlockSize;

    // Entries go below `root` (a Destination's directory, which must stay open while this object
    // lives). `archive` identifies the archive file, so that no entry can be written over it. With
    // `keepExisting`, a file (or link, or anything but a directory) already at an entry's name is
    // left as it is instead of being replaced. Files are created, written, renamed and removed
    // through `disk`.
    EntryExtractor(const platform::Directory& root, const platform::FileIdentity& archive, bool keepExisting = false,
                   platform::Disk& disk = platform::systemDisk());
    ~EntryExtractor();
    EntryExtractor(const EntryExtractor&) = delete;
    EntryExtractor& operator=(const EntryExtractor&) = delete;

    // Writes the data of `entry`, which `archive` has just read, at `name`; with `data`, that is the
    // entry's data, read and decoded already, all `entry.size` bytes of it. Out of descriptors (the
    // process's limit reached, by others' or by a limit lowered since the run began), it lets go of
    // every directory it holds, keeps none from then on, and tries the entry once more.
    ExtractResult extractEntry(const DirectoryEntry& entry, const char* name, ArchiveReader& archive,
                               const unsigned char* data = nullptr);

    // Where a file `name` goes when nothing more is needed to reach it than a directory held open
    // already (or the destination itself): sets `directory` and `leaf` (the last part, valid until the
    // next call) and returns true. False when the name needs a directory made, opened or looked at,
    // or when a directory would have to be let go of first: then extractEntry does it all. The
    // directory stays open until the next call of extractEntry.
    bool heldDirectory(const char* name, platform::Directory& directory, const char*& leaf);
    // The same for a name whose directories are not all held: makes or opens them as extractEntry
    // would, and holds them. `firstMade` is how many parts lead to the first directory it made (0
    // when it made none). False, with whatever it made removed again, when a part is anything but
    // a directory or cannot be made, or when holding them would take more than the budget: then
    // extractEntry does it all, and tells why.
    bool openDirectory(const char* name, platform::Directory& directory, const char*& leaf, std::size_t& firstMade);
    // How many directories it holds open at most (the disk's budget, from the start of the run).
    std::size_t directoryBudget() const { return budget_; }
    // After heldDirectory or openDirectory has said true: the directory's path below the root, with
    // native separators ("" for the root itself), valid until the next call.
    const char* directoryBelowRoot() const { return next_; }
    // Removes the directories that openDirectory made for `name` (from `firstMade` parts on) again,
    // deepest first, those that are empty: its file could not be written.
    void removeDirectoriesMadeFor(const char* name, std::size_t firstMade);
    // While `keep` is set, extractEntry lets go of no held directory (it may then hold a few more
    // than its budget): the caller still uses them.
    void keepHeld(bool keep) { keepHeld_ = keep; }

private:
    ExtractResult extractOnce(const DirectoryEntry& entry, const char* name, ArchiveReader& archive,
                              const unsigned char* data);

    // A name has at most one directory part for every two of its bytes.
    static constexpr std::size_t kMaxDepth = kMaxLocalName / 2 + 1;
    // How many directories the run remembers as made or opened; past that it forgets them all and
    // starts again, so that memory stays bounded whatever the archive holds (at most some MiB).
    static constexpr std::size_t kKnownLimit = 16384;

    // A directory held open: its parts joined by native separators (the key it is found by), and
    // its path as the platform layer takes it (the root's path, a separator, the key). Held
    // directories sit in a pool, linked from the most recently used to the least.
    struct Held {
        std::string key;
        std::string path;  // "" where the root's path is "": then the key is the path
        platform::NativeHandle handle = platform::kInvalidHandle;
        std::uint64_t hash = 0;
        std::uint32_t newer = kNone;
        std::uint32_t older = kNone;
        const char* pathName() const { return path.empty() ? key.c_str() : path.c_str(); }
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // What directories_ keeps for a directory's hash: nothing known (also one removed again),
    // known to this run (made or opened), or held open in pool_[value - kHeldBase].
    static constexpr std::uint64_t kUnknown = 0;
    static constexpr std::uint64_t kKnown = 1;
    static constexpr std::uint64_t kHeldBase = 2;

    // Takes `name` into path_ as a native path and splits it (splitName); returns where its last part
    // begins, and sets `directorySize` to the size of its directory parts joined (next_).
    std::size_t takeName(const char* name, std::size_t& directorySize);
    // Splits the entry's name (in path_) into its directory parts (next_) and its last part.
    std::size_t splitName(std::size_t leafStart);
    // Opens the entry's directory (next_, nextDepth_ parts), walking from the deepest part held.
    bool enterDirectory(const char* name, ExtractResult& result, platform::Directory& directory);
    // The held directory of the first `parts` parts of next_, or null; a use makes it the most recent.
    Held* findHeld(std::size_t parts);
    // Whether the first `parts` parts of next_ were made or opened in this run (a hash may rarely
    // say so of one that was not: then the walk makes it after all).
    bool isKnown(std::size_t parts) const;
    // Holds `handle` open as the first `parts` parts of next_, the most recent; returns it.
    Held& hold(std::size_t parts, std::string path, platform::NativeHandle handle);
    void unlink(std::uint32_t index);
    void release(std::uint32_t index);
    void forget(std::size_t parts);
    // Removes the directories that this entry made, deepest first.
    void removeMadeDirectories();
    // Closes the least recently used directories beyond the budget.
    void trimHeld();
    // Removes what processes that have ended left in `directory`, the entry's directory, where a file
    // is replaced: once per directory and run, since a run killed while it replaced a file (or a
    // caller ended without a program's guard) leaves its temporary file beside the one it replaced,
    // and one that replaces files there again is the one that meets it. Never on the way of a name
    // not yet taken, so that a fresh extraction lists no directory.
    void sweepStaleTemporaries(const platform::Directory& directory);
    const char* keepReason(const Status& status);

    platform::Directory root_;
    // Whether the records of new files that killed runs left in the root have been read (at the
    // first taken name of the run: before then, nothing that such a run made has been met).
    bool recovered_ = false;
    std::string rootPrefix_;  // the root's path with a separator after it; "" for a root without one
    platform::FileIdentity archive_;
    bool keepExisting_;
    platform::Disk& disk_;
    platform::OutputFile output_;
    std::size_t budget_;
    bool keepHeld_ = false;
    // Whether the system creates a file below the working directory in one safe call.
    bool beneath_ = true;
    // The entry's name as a native path.
    char path_[kMaxLocalName + 1] = {};
    // The entry's directory parts joined by the native separator, where each ends, and where each
    // ends in the entry's own name; the same followed by the separator and the last part.
    char next_[kMaxLocalName + 1] = {};
    std::size_t nextDepth_ = 0;
    std::size_t nextEnds_[kMaxDepth] = {};
    // The hash of the first i + 1 parts of next_, computed in the same pass as the parts.
    std::uint64_t nextHashes_[kMaxDepth] = {};
    std::size_t nameEnds_[kMaxDepth] = {};
    char whole_[kMaxLocalName + 2] = {};
    // The parts that this entry made (by how many parts lead there), in the order made.
    std::size_t made_[kMaxDepth] = {};
    std::size_t madeCount_ = 0;
    std::deque<Held> pool_;  // a deque, so that a Held stays where it is while others are added
    std::vector<std::uint32_t> freeSlots_;
    std::uint32_t newest_ = kNone;
    std::uint32_t oldest_ = kNone;
    std::size_t heldCount_ = 0;
    // Every directory made or opened in this run, by the hash of its key (see kUnknown).
    HashTable64 directories_;
    std::string key_;  // a key, kept so that its room is reused
    char temporary_[platform::kTemporaryNameSize] = {};
    platform::TemporaryInFlight inFlight_;
    unsigned newFileMode_ = 0644;  // what a new file gets once whole (platform::finishFile)
    // The directories swept for stale temporary files in this run, by the hash of their key (1 for
    // the root).
    HashTable64 swept_;
    char reason_[160] = {};
    char link_[kMaxLocalName + 1] = {};
};

}  // namespace keb
