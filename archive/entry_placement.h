// Where the entries of one run would land, judged from their names alone: extraction makes a
// directory for every leading part of a name and a file for its last part, so an entry fails where
// an earlier one made a file of a part it needs as a directory (`a`, then `a\b`), or a directory of
// the name it needs for its file (`c\d`, then `c`). `t` uses this to predict what `e` would do in an
// empty directory; the free-space check, to count the files and directories a run would make.
// Internal to the library (not installed): testEntries (keb/extract.h) is the public way in.
//
// Memory: one 64-bit hash per distinct path placed (directories and files), in open-addressed
// tables at most half full, so some 16 to 32 bytes per entry, for every entry of the run: judging
// conflicts between any two entries of a directory needs them all. Two different paths whose hashes
// are equal (a chance of about n^2 / 2^65 in n paths) would be taken for one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/hash_table.h"

namespace keb {

enum class Placement {
    Free,         // nothing placed before stands in the way
    UnderFile,    // a leading part of the name is a file of an earlier entry (see PlacementResult)
    IsDirectory,  // the name is a directory that earlier entries need
    PartTooLong,  // a part of the name is longer than the system takes
};

struct PlacementResult {
    Placement placement = Placement::Free;
    std::size_t partEnd = 0;  // UnderFile, PartTooLong: where in the name that part ends
};

// The name's parts, empty and "." parts left out, as extraction takes them (keb/entry_path.h); with
// `foldCase` (Windows), names that differ only in the case of ASCII letters are one.
class EntryPlacement {
public:
    explicit EntryPlacement(bool foldCase) : foldCase_(foldCase) {}

    // Judges `name` (accepted by checkEntryName) against the entries placed before it.
    PlacementResult judge(const char* name) const;
    // judge, then place when the name is Free; faster than the two calls for a name in the same
    // directory as the last name it placed (as most are, in an archive stored directory by
    // directory): those leading parts are known to be directories already.
    PlacementResult judgeAndPlace(const char* name, std::uint64_t value = 0);
    // Records `name` as extracted: its leading parts are directories, its last part a file with
    // `value` kept for it (the free-space check keeps a file's size there).
    void place(const char* name, std::uint64_t value = 0);
    // The value kept for `name` as a file, or null when it is not one.
    const std::uint64_t* file(const char* name) const;
    // Whether the leading parts of `name` up to `end` (a separator's position) were placed as a
    // directory; and recording them as one.
    bool isDirectory(const char* name, std::size_t end) const;
    void addDirectory(const char* name, std::size_t end);

private:
    // The hash of the parts of name[0, end).
    std::uint64_t hashOf(const char* name, std::size_t end) const;
    // `hash` (running, not yet finished) with the part name[k, end) added (addPathPart of
    // keb/entry_path.h); empty and "." parts add nothing. So a name's prefixes are hashed in one pass:
    // finishPathHash(running hash after a part) is hashOf the name up to that part's end.
    std::uint64_t withPart(std::uint64_t hash, const char* name, std::size_t k, std::size_t end) const;
    // What judge and judgeAndPlace share: judges name[k, size) after the running hash `hash` of the
    // parts before k, the last part starting at `lastPart`. Leading parts judged go to `directories`
    // (finished) when given; `directoryHash` gets the running hash of all the leading parts, and
    // `fileHash` the whole name's (finished).
    PlacementResult judgeFrom(const char* name, std::size_t size, std::size_t lastPart, std::size_t k,
                              std::uint64_t hash, std::vector<std::uint64_t>* directories,
                              std::uint64_t& directoryHash, std::uint64_t& fileHash) const;

    bool foldCase_;
    HashTable64 files_;
    HashTable64 directories_;
    // judgeAndPlace's last name placed: its bytes up to and with its last separator, and the running
    // hash of those parts. Every leading part of it is a directory, and stays one: a later name that
    // would make a file of it is refused as IsDirectory.
    std::vector<char> lastDirectory_;
    std::uint64_t lastDirectoryHash_ = 0;
    bool haveLastDirectory_ = false;
    std::vector<std::uint64_t> partHashes_;  // judgeAndPlace's directories, placed once judged Free
};

}  // namespace keb
