// The reader on its own: which files are archives, where the header and directory are, and how
// records decode, including damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keb/archive_reader.h"
#include "testing/archive_builder.h"
#include "test_support.h"

using keb::ArchiveReader;
using keb::ArchiveBuilder;
using keb::DirectoryEntry;
using keb::EntryStatus;
using keb_test::ScopedWorkDir;
using keb_test::writeFile;

namespace {

// A file of `size` bytes of 'x' with 0x1A at the given positions.
std::string filled(std::size_t size, std::vector<std::size_t> markers) {
    std::string bytes(size, 'x');
    for (std::size_t at : markers) bytes[at] = '\x1A';
    return bytes;
}

}  // namespace

TEST(ArchiveReader, AcceptsOnlyFilesWithTheMarkerInTheirFirst512Bytes) {
    struct Case {
        const char* scenario;
        std::string bytes;
        bool accepted;
        std::uint64_t base;
    };
    const std::vector<Case> cases = {
        {"marker at 0: empty preamble", filled(512, {0}), true, 44},
        {"marker at 511 with room for the header", filled(511 + 44, {511}), true, 555},
        {"first marker at 512", filled(1024, {512}), false, 0},
        {"no marker at all", filled(600, {}), false, 0},
        {"exactly 512 bytes", filled(512, {100}), true, 144},
        {"511 bytes, marker at 0", filled(511, {0}), false, 0},
        {"two markers: the first counts", filled(600, {7, 9}), true, 51},
        {"marker at 0x100", filled(600, {0x100}), true, 0x12C},
        {"header cut short by the end of a 512-byte file", filled(512, {500}), false, 0},
        {"empty file", "", false, 0},
    };
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        writeFile("a.keb", c.bytes);
        ArchiveReader reader;
        ASSERT_TRUE(reader.open("a.keb"));
        EXPECT_EQ(reader.accept().isOk(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(reader.directoryBase(), c.base);
        }
        EXPECT_EQ(reader.isOpen(), c.accepted);
    }
    ArchiveReader reader;
    EXPECT_FALSE(reader.open("missing.keb"));
    EXPECT_FALSE(reader.open("."));
}

TEST(ArchiveReader, DecodesRecordFieldsNamesAndPositions) {
    ArchiveBuilder writer;
    writer.setPreamble(std::string(0x100, 'p'));
    writer.addRaw({2, 300, 0, 0, 0, std::string("\x9E\xFF", 2)});               // "a"
    writer.addRaw({13, 5, 0x10, 2, 0xDEADBEEF, keb::encodeName("maps\\one.bin")});  // inverted 2
    writer.addRaw({3, 1, 0xFFFFFFF0u, 1, 0, keb::encodeName("ab")});            // wraps at 2^32
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());

    ArchiveReader reader;
    ASSERT_TRUE(reader.open("a.keb"));
    ASSERT_TRUE(reader.accept());
    EXPECT_EQ(reader.entryCount(), 3u);
    EXPECT_EQ(reader.directoryBase(), 0x12Cu);

    DirectoryEntry entry;
    ASSERT_EQ(reader.readEntry(entry), EntryStatus::Ok);
    EXPECT_STREQ(reader.name(), "a");
    EXPECT_EQ(entry.size, 300u);
    EXPECT_EQ(entry.dataPosition, 0x12Cu);

    ASSERT_EQ(reader.readEntry(entry), EntryStatus::Ok);
    EXPECT_STREQ(reader.name(), "maps\\one.bin");
    EXPECT_EQ(entry.inverted, 2u);
    EXPECT_EQ(entry.reserved, 0xDEADBEEFu);
    EXPECT_EQ(entry.dataPosition, 0x13Cu);

    ASSERT_EQ(reader.readEntry(entry), EntryStatus::Ok);
    EXPECT_EQ(entry.dataPosition, 0x12Cu - 0x10u);  // (0x12C + 0xFFFFFFF0) mod 2^32
}

TEST(ArchiveReader, ReportsDamagedRecordsWithoutInventingNames) {
    struct Case {
        const char* scenario;
        std::vector<keb::RawRecord> records;
        std::uint32_t entryCount;
        std::vector<EntryStatus> statuses;  // one per readEntry call
        std::vector<std::string> names;     // the decoded name after each Ok
    };
    const std::string longField(600, '\x9E');
    const std::vector<Case> cases = {
        {"name field without a zero byte is all its bytes",
         {{3, 0, 0, 0, 0, keb::invertedCopy("abc")}}, 1, {EntryStatus::Ok}, {"abc"}},
        {"an empty name after a long one is empty, not the previous name",
         {{4, 0, 0, 0, 0, keb::encodeName("abc")}, {0, 0, 0, 0, 0, ""}}, 2,
         {EntryStatus::Ok, EntryStatus::Ok}, {"abc", ""}},
        {"name field over 512 bytes is skipped and the walk goes on",
         {{600, 0, 0, 0, 0, longField}, {2, 0, 0, 0, 0, keb::encodeName("b")}}, 2,
         {EntryStatus::NameTooLong, EntryStatus::Ok}, {"", "b"}},
        {"name field of exactly 512 bytes",
         {{512, 0, 0, 0, 0, keb::encodeName(std::string(511, 'n'))}}, 1,
         {EntryStatus::Ok}, {std::string(511, 'n')}},
        {"name field over 512 bytes that runs past the end",
         {{100000, 0, 0, 0, 0, longField}}, 1, {EntryStatus::DirectoryTruncated}, {}},
        {"name field cut short by the end of the file",
         {{40, 0, 0, 0, 0, keb::encodeName("abc")}}, 1, {EntryStatus::DirectoryTruncated}, {}},
        {"more records announced than there are",
         {{2, 0, 0, 0, 0, keb::encodeName("a")}}, 3,
         {EntryStatus::Ok, EntryStatus::DirectoryTruncated}, {"a"}},
    };
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A 468-byte preamble puts the header's end at byte 512, so the file is long enough
        // without padding and the records end where the file ends.
        ArchiveBuilder writer;
        writer.setPreamble(std::string(468, 'p'));
        for (const auto& record : c.records) writer.addRaw(record);
        writer.setEntryCount(c.entryCount);
        writer.setMinimumSize(0);
        writeFile("a.keb", writer.build());

        ArchiveReader reader;
        ASSERT_TRUE(reader.open("a.keb"));
        ASSERT_TRUE(reader.accept());
        std::size_t named = 0;
        for (EntryStatus expected : c.statuses) {
            DirectoryEntry entry;
            const EntryStatus status = reader.readEntry(entry);
            ASSERT_EQ(status, expected);
            if (status == EntryStatus::Ok) {
                EXPECT_EQ(reader.name(), c.names[named++]);
            }
            if (status == EntryStatus::NameTooLong) ++named;
        }
    }
}
