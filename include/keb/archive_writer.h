// Lays out a KEB archive whose entries are known by name and size only, and writes it as a stream:
// first the preamble, the header and the whole directory (every record can be computed before any
// data is read), then each entry's data in directory order, then the padding. Memory grows with the
// number of names, never with the amount of data; the data itself passes through the caller's own
// block buffer. Canonical layout, the same bytes that the tests' ArchiveBuilder::build() gives for
// the same entries: preamble, header, the records in order, every entry's data in the same order, then zero
// padding up to the 512 bytes a reader requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "keb/byte_sink.h"
#include "keb/format.h"

namespace keb {

// The largest entry count, and the first position that 32-bit offsets can no longer reach.
constexpr std::uint64_t kMaxEntryCount = 0xFFFFFFFFu;
constexpr std::uint64_t kPositionLimit = std::uint64_t{1} << 32;
// The longest name, its terminating zero not counted: the name field must fit the reader's buffer.
constexpr std::size_t kMaxNameSize = kMaxNameField - 1;

struct PlannedEntry {
    std::string name;            // decoded, with '\' separators
    std::uint64_t size = 0;      // 64 bits so that files too large for the format can be refused
    std::uint32_t inverted = 0;  // stored as given; nonzero stores the data inverted
    std::uint32_t reserved = 0;  // the record's uninterpreted field
};

enum class LayoutProblem {
    None,
    TooManyEntries,  // more than 2^32-1 entries
    NameTooLong,     // a name longer than 511 bytes
    BeyondOffsets,   // the entry's data would not lie wholly below 4 GiB
};

struct LayoutCheck {
    LayoutProblem problem = LayoutProblem::None;
    std::size_t entry = 0;  // the first entry concerned
};

class ArchiveWriter {
public:
    // Bytes before the marker: at most 511, none of them 0x1A (not checked here; a preamble taken
    // from an accepted archive always qualifies).
    void setPreamble(std::string bytes) { preamble_ = std::move(bytes); }
    // The 44 header bytes to start from; marker and entry count are always written over them.
    void setHeaderTemplate(const unsigned char* header44);

    void reserve(std::size_t count) { entries_.reserve(count); }
    void add(PlannedEntry entry);

    // Computes every record and checks that the format can hold them. Must be called, and report
    // no problem, before the archive is written.
    LayoutCheck compute();

    std::size_t entryCount() const { return entries_.size(); }
    const PlannedEntry& entry(std::size_t index) const { return entries_[index]; }
    std::uint64_t directoryBase() const { return preamble_.size() + kHeaderSize; }
    // Absolute position of an entry's data.
    std::uint64_t dataPosition(std::size_t index) const { return directoryBase() + offsets_[index]; }
    // Length of the whole archive, padding included.
    std::uint64_t archiveSize() const { return archiveSize_; }

    // Writes the preamble, the header and every record.
    bool writeHead(ByteSink& sink) const;
    // After all data: writes the zero padding that brings the archive to at least 512 bytes.
    bool writePadding(ByteSink& sink) const;

private:
    std::string preamble_;
    unsigned char header_[kHeaderSize] = {};
    std::vector<PlannedEntry> entries_;
    std::vector<std::uint32_t> offsets_;
    std::uint64_t dataEnd_ = 0;
    std::uint64_t archiveSize_ = 0;
};

// The same canonical layout, for a writer that cannot hold every entry at once (an edit of an
// archive of millions of entries): the entries are given twice, in the same order, first by the
// sizes of their names and data only, which places the data behind the directory, then whole, as
// their records are written. Memory stays the same whatever the number of entries.
//
//   StreamedLayout layout;                 // setPreamble, setHeaderTemplate as for ArchiveWriter
//   for each entry: layout.count(nameSize, size)      // the first problem is kept, see check()
//   layout.place();                                   // then check() covers the positions too
//   layout.writeHead(sink); for each entry: layout.writeRecord(sink, entry); ...data...;
//   layout.writePadding(sink);
class StreamedLayout {
public:
    void setPreamble(std::string bytes) { preamble_ = std::move(bytes); }
    void setHeaderTemplate(const unsigned char* header44);

    // First pass: the next entry's name length (no terminator) and data size.
    void count(std::size_t nameSize, std::uint64_t size);
    // After the first pass: puts the data right behind the directory, and checks that every entry's
    // data lies below 4 GiB. The first problem found, in count() or here; for BeyondOffsets the
    // entry is found again by a caller that gives the sizes once more to nextFits().
    LayoutCheck place();
    const LayoutCheck& check() const { return check_; }

    std::uint64_t entryCount() const { return entries_; }
    std::uint64_t archiveSize() const { return archiveSize_; }

    // Second pass. Writes the preamble and the header.
    bool writeHead(ByteSink& sink) const;
    // Whether the data of the next entry, `size` bytes, lies below 4 GiB; moves on to the entry after.
    bool nextFits(std::uint64_t size);
    // Writes the next entry's record (the entries in the order counted); false when the sink refuses
    // it, or the entry is not the one counted there.
    bool writeRecord(ByteSink& sink, const PlannedEntry& entry);
    // After all data: the zero padding that brings the archive to at least 512 bytes.
    bool writePadding(ByteSink& sink) const;

private:
    std::string preamble_;
    unsigned char header_[kHeaderSize] = {};
    LayoutCheck check_;
    std::uint64_t entries_ = 0;
    std::uint64_t directoryEnd_ = 0;  // from the directory base: all records
    std::uint64_t dataSize_ = 0;
    std::uint64_t lastSize_ = 0;      // the last entry's data, whose start is the last one placed
    bool placed_ = false;
    std::uint64_t dataEnd_ = 0;
    std::uint64_t archiveSize_ = 0;
    // The second pass: how many records are written, and where the next entry's data goes.
    std::uint64_t written_ = 0;
    std::uint64_t nextData_ = 0;
};

}  // namespace keb
