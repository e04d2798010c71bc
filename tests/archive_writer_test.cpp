// The streamed layout against the in-memory writer, and the limits of 32-bit offsets and the
// reader's name buffer, checked exactly at their edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keb/archive_writer.h"
#include "testing/archive_builder.h"

using keb::ArchiveWriter;
using keb::ArchiveBuilder;
using keb::LayoutProblem;
using keb::PlannedEntry;

namespace {

// One entry as both writers are given it: the name, the data bytes, the inverted value (any
// nonzero value means the stored bytes are keb::invertedCopy of the data) and the reserved field,
// which is passed through unchanged.
struct Item {
    std::string name;
    std::string data;
    std::uint32_t inverted;
    std::uint32_t reserved;
};

// Writes an archive through the streaming writer the way a caller holding only sizes would: the
// layout is computed, the head is written, then each item's data is written in the order the
// entries were added, and the padding comes last. The result must match ArchiveBuilder's bytes
// exactly.
std::string streamed(ArchiveWriter& layout, const std::vector<Item>& items) {
    // compute must run before writeHead. The refusal test below shows that writeHead writes
    // nothing and returns false once compute has found a problem.
    EXPECT_EQ(layout.compute().problem, LayoutProblem::None);
    keb::StringSink sink;
    EXPECT_TRUE(layout.writeHead(sink));
    for (const Item& item : items) {
        std::string data = item.inverted != 0 ? keb::invertedCopy(item.data) : item.data;
        EXPECT_TRUE(sink.write(data.data(), data.size()));
    }
    EXPECT_TRUE(layout.writePadding(sink));
    return sink.bytes();
}

}  // namespace

TEST(ArchiveWriter, StreamsTheSameBytesAsTheInMemoryWriter) {
    unsigned char oddHeader[keb::kHeaderSize];
    // A header template whose bytes change with their index, so that any byte either writer took
    // from the wrong place in the template would show as a difference.
    for (std::size_t i = 0; i < keb::kHeaderSize; ++i) oddHeader[i] = static_cast<unsigned char>(0xA5 ^ (i * 37));
    struct Case {
        const char* what;
        std::string preamble;
        bool oddHeader;
        std::vector<Item> items;
    };
    const std::vector<Case> cases = {
        {"no entries", "", false, {}},
        {"one empty file", "", false, {{"empty", "", 0, 0}}},
        {"preamble, odd header, inverted 2, reserved fields", "old tool\r\n", true,
         {{"b\\one.bin", std::string("\x00\xFF\x1A", 3), 2, 0xDEADBEEF}, {"a.txt", "text", 0, 7}}},
        {"data past 512 bytes, so no padding", "", false,
         {{"big", std::string(1025, 'x'), 1, 0}, {"\xE9t\xE9\\\xFF", std::string(600, '\x1A'), 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both writers get the same preamble, header and entries. ArchiveBuilder holds the data
        // itself, while ArchiveWriter is told only each entry's size.
        ArchiveBuilder writer;
        ArchiveWriter layout;
        writer.setPreamble(c.preamble);
        layout.setPreamble(c.preamble);
        if (c.oddHeader) {
            writer.setHeaderTemplate(oddHeader);
            layout.setHeaderTemplate(oddHeader);
        }
        for (const Item& item : c.items) {
            writer.add(item.name, item.data, item.inverted, item.reserved);
            layout.add(PlannedEntry{item.name, item.data.size(), item.inverted, item.reserved});
        }
        const std::string expected = writer.build();
        EXPECT_EQ(streamed(layout, c.items), expected);
        EXPECT_EQ(layout.archiveSize(), expected.size());
        // Every entry's data must start at the same position under both writers, not just give the
        // same final bytes.
        for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(layout.dataPosition(i), writer.dataPosition(i));

        // The layout for edits, which is given the entries twice instead of holding them.
        keb::StreamedLayout twice;
        // StreamedLayout takes the entries in two passes. count gives only the name length and
        // data size, and place must succeed before anything is written. After that come the head,
        // every record, every entry's data in the same order, and finally the padding.
        twice.setPreamble(c.preamble);
        if (c.oddHeader) twice.setHeaderTemplate(oddHeader);
        for (const Item& item : c.items) twice.count(item.name.size(), item.data.size());
        EXPECT_EQ(twice.place().problem, LayoutProblem::None);
        keb::StringSink sink;
        EXPECT_TRUE(twice.writeHead(sink));
        for (const Item& item : c.items) {
            EXPECT_TRUE(twice.writeRecord(sink, PlannedEntry{item.name, item.data.size(), item.inverted, item.reserved}));
        }
        for (const Item& item : c.items) {
            const std::string data = item.inverted != 0 ? keb::invertedCopy(item.data) : item.data;
            sink.write(data.data(), data.size());
        }
        EXPECT_TRUE(twice.writePadding(sink));
        EXPECT_EQ(sink.bytes(), expected);
        EXPECT_EQ(twice.archiveSize(), expected.size());
    }
}

TEST(ArchiveWriter, RefusesWhatTheReaderCouldNotFindAgain) {
    // 2^32 = 4294967296, the first position that a 32-bit offset cannot hold.
    const std::uint64_t limit = std::uint64_t{1} << 32;
    // Header 44 bytes, then a record of 20 bytes and a name field of 2 for each one-letter name.
    const std::uint64_t oneEntryData = limit - (44 + 22);
    // 2^32 - 88: with two records, the first entry's data ends at 2^32, so the empty second entry
    // would start at 2^32, which no 32-bit offset can hold. One byte less places it at 2^32 - 1,
    // which fits.
    const std::uint64_t twoEntriesData = limit - (44 + 22 + 22);
    struct Case {
        const char* what;
        std::vector<PlannedEntry> entries;
        LayoutProblem problem;
        std::size_t entry;
    };
    // A name of 511 bytes is accepted and one of 512 is refused. The refusal names the entry at
    // index 1, not the first entry.
    const std::vector<Case> cases = {
        {"a name of 511 bytes", {{std::string(511, 'n'), 0, 0, 0}}, LayoutProblem::None, 0},
        {"a name of 512 bytes", {{"a", 0, 0, 0}, {std::string(512, 'n'), 0, 0, 0}}, LayoutProblem::NameTooLong, 1},
        {"data ending exactly at 4 GiB", {{"a", oneEntryData, 0, 0}}, LayoutProblem::None, 0},
        {"data ending one byte past 4 GiB", {{"a", oneEntryData + 1, 0, 0}}, LayoutProblem::BeyondOffsets, 0},
        {"a file larger than 32 bits", {{"a", limit * 3, 0, 0}}, LayoutProblem::BeyondOffsets, 0},
        {"an empty entry placed at 4 GiB", {{"a", twoEntriesData, 0, 0}, {"b", 0, 0, 0}},
         LayoutProblem::BeyondOffsets, 1},
        {"an empty entry just below 4 GiB", {{"a", twoEntriesData - 1, 0, 0}, {"b", 0, 0, 0}}, LayoutProblem::None,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveWriter layout;
        for (const PlannedEntry& entry : c.entries) layout.add(entry);
        const keb::LayoutCheck check = layout.compute();
        EXPECT_EQ(check.problem, c.problem);
        // Only a refused layout carries a meaningful entry index, and for such a layout writeHead
        // must write nothing and return false.
        if (c.problem != LayoutProblem::None) {
            EXPECT_EQ(check.entry, c.entry);
            keb::StringSink sink;
            EXPECT_FALSE(layout.writeHead(sink));  // nothing is written for a refused layout
        }

        // The layout for edits finds the same problem; where the data lies beyond 4 GiB, the entry
        // concerned is found by giving the sizes again.
        keb::StreamedLayout twice;
        // The streamed layout knows only the name sizes and data sizes, so it can report
        // BeyondOffsets but not which entry caused it.
        for (const PlannedEntry& entry : c.entries) twice.count(entry.name.size(), entry.size);
        const keb::LayoutCheck streamed = twice.place();
        EXPECT_EQ(streamed.problem, c.problem);
        if (c.problem == LayoutProblem::NameTooLong) {
            EXPECT_EQ(streamed.entry, c.entry);
        }
        if (c.problem == LayoutProblem::BeyondOffsets) {
            std::size_t first = 0;
            while (first < c.entries.size() && twice.nextFits(c.entries[first].size)) ++first;
            EXPECT_EQ(first, c.entry);
        }
        if (c.problem != LayoutProblem::None) {
            keb::StringSink sink;
            EXPECT_FALSE(twice.writeHead(sink));
        }
    }
}
