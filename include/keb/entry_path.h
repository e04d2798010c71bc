// The one model of an entry name as a path: how extraction splits a name into the parts of the path
// it writes, when two names are the same path, and the key and hash of a path. Extraction, its plan
// and its free-space count, the small files' batches, the matching of files to entries in an edit,
// kebview's tree and kebmount's tree all go through these, so that none of them can resolve a name
// differently from what extraction writes.
//
//   std::vector<std::string_view> parts;
//   keb::splitEntryPath("a\\.\\b//c.txt", parts);                  // a, b, c.txt
//   keb::entryPathKey("Maps/./One.bin", true);                     // "maps\one.bin"
//   keb::sameEntryPath("maps\\one.bin", "MAPS//one.bin", true);    // true
//
// The rules:
// - '\' and '/' both separate parts (isSeparator, keb/names.h), on every system;
// - an empty part (a\\b, a leading or trailing separator) and a "." part are dropped: a\.\b, a//b
//   and .\a\b are a\b, and x\ is x. Nothing else is changed or dropped: ".." stays a part, and so do
//   dots and spaces at the end of a part, for the name check (checkEntryName) to judge; extraction
//   splits only names the check takes, which never end in a separator or ".";
// - where names are compared as the Windows file system compares them (namesFoldCase), parts that
//   differ only in the case of ASCII letters are one; every other byte, a byte of a multi-byte
//   character too, is compared as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keb/ascii.h"
#include "keb/names.h"

namespace keb {

// Whether extraction under `rules` takes names differing only in the case of ASCII letters for one:
// under Windows and Both rules, and under Host rules on Windows.
bool namesFoldCase(NameRules rules);

// Whether extraction leaves the part name[0, size) out of the path: it is empty or ".".
constexpr bool isDroppedPart(const char* part, std::size_t size) {
    return size == 0 || (size == 1 && part[0] == '.');
}

// One byte of a name as names are compared: with `foldCase`, 'A'-'Z' as 'a'-'z'.
constexpr char foldNameByte(char c, bool foldCase) { return foldCase ? lowerAscii(c) : c; }

// The parts of a name that extraction keeps, one after the other, with where each lies in the name:
//   for (EntryPathParts parts(name); parts.next();) use(parts.part());
class EntryPathParts {
public:
    // The parts of name[from, name.size()); `from` is 0 or just after a separator.
    explicit EntryPathParts(std::string_view name, std::size_t from = 0) : name_(name), next_(from) {}

    // Moves to the next part kept; false when there is none.
    bool next() {
        while (next_ <= name_.size()) {
            start_ = next_;
            end_ = start_;
            while (end_ < name_.size() && !isSeparator(name_[end_])) ++end_;
            next_ = end_ + 1;
            if (!isDroppedPart(name_.data() + start_, end_ - start_)) return true;
        }
        return false;
    }
    std::string_view part() const { return name_.substr(start_, end_ - start_); }
    // Where the part starts and ends in the name (its end is a separator or the name's end).
    std::size_t start() const { return start_; }
    std::size_t end() const { return end_; }
    // Whether the part is the name's last: nothing follows it but separators and dropped parts.
    bool isLast() const {
        EntryPathParts rest(name_, next_);
        return !rest.next();
    }

private:
    std::string_view name_;
    std::size_t next_ = 0;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// The parts of `name` that extraction keeps, into `parts` (emptied first): views into `name`.
void splitEntryPath(std::string_view name, std::vector<std::string_view>& parts);

// Whether two parts are one name (ASCII case aside with `foldCase`).
bool samePart(std::string_view a, std::string_view b, bool foldCase);

// Whether two entry names are one path as extraction writes them: the same parts, each the same
// (ASCII case aside with `foldCase`).
bool sameEntryPath(std::string_view a, std::string_view b, bool foldCase);

// The path's key: its parts joined by '\', ASCII letters in lower case with `foldCase`. Two names are
// one path exactly when their keys are equal. "" for a name without parts. Never longer than the name.
std::string entryPathKey(std::string_view name, bool foldCase);
// Appends `part` to a key being built part by part: a '\' first unless `key` is empty.
void appendKeyPart(std::string& key, std::string_view part, bool foldCase);

// The hash of a path: 64-bit FNV-1a over the bytes of the parts kept (folded with `foldCase`), each
// followed by a '/', and at the end spread so that the low bits depend on every byte. A running hash
// is carried from part to part, so that every leading part of a name is hashed in one pass:
//   std::uint64_t running = kPathHashStart;
//   for (EntryPathParts parts(name); parts.next();) {
//       running = addPathPart(running, parts.part().data(), parts.part().size(), foldCase);
//       use(finishPathHash(running));   // the hash of the name up to this part
//   }
// Names with equal keys have equal hashes; two different keys share one with a chance of about
// n^2 / 2^65 among n paths.
constexpr std::uint64_t kPathHashStart = 14695981039346656037ull;  // FNV-1a's offset basis
constexpr std::uint64_t kPathHashPrime = 1099511628211ull;

// `running` with the part name[0, size) added; a dropped part adds nothing.
inline std::uint64_t addPathPart(std::uint64_t running, const char* part, std::size_t size, bool foldCase) {
    if (isDroppedPart(part, size)) return running;
    for (std::size_t i = 0; i < size; ++i) {
        running = (running ^ static_cast<unsigned char>(foldNameByte(part[i], foldCase))) * kPathHashPrime;
    }
    return (running ^ static_cast<unsigned char>('/')) * kPathHashPrime;
}

// The hash of the parts added to `running`.
constexpr std::uint64_t finishPathHash(std::uint64_t running) {
    running ^= running >> 33;
    running *= 0xff51afd7ed558ccdull;
    return running ^ (running >> 33);
}

// The hash of a whole name: finishPathHash over all its parts.
std::uint64_t entryPathHash(std::string_view name, bool foldCase);

// The hash of one part as a child of the node numbered `parent` in a tree (kebmount's): a path
// hash seeded with the parent.
inline std::uint64_t childPartHash(std::uint64_t parent, std::string_view part, bool foldCase) {
    return finishPathHash(addPathPart((kPathHashStart ^ parent) * kPathHashPrime, part.data(), part.size(), foldCase));
}

// A looser running hash, for telling whether two names MAY name the same file on some system, where
// a wrong "yes" costs little and a wrong "no" is not allowed (the small files written side by side,
// on two threads): besides ASCII case, every byte from 0x80 up counts as one (a file system may take
// two characters for one), and dots and spaces at the end of a part are dropped (Windows drops
// them). A name holding '~' has no such hash at all (looseHashable): on Windows, a short name
// ("PROGRA~1") may name any file of its directory.
constexpr bool looseHashable(std::string_view name) { return name.find('~') == std::string_view::npos; }

// `running` with the part name[0, size) added, as loosely as said above; a dropped part adds nothing.
inline std::uint64_t addLoosePathPart(std::uint64_t running, const char* part, std::size_t size) {
    if (isDroppedPart(part, size)) return running;
    while (size > 0 && (part[size - 1] == '.' || part[size - 1] == ' ')) --size;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(lowerAscii(part[i]));
        running = (running ^ (byte >= 0x80 ? 0x80u : byte)) * kPathHashPrime;
    }
    return (running ^ static_cast<unsigned char>('/')) * kPathHashPrime;
}

}  // namespace keb
