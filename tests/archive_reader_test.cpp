// The reader on its own: which files are archives, where the header and directory are, and how
// records decode, including damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keb/archive_reader.h"
#include "testing/archive_builder.h"
#include "fake_disk.h"
#include "test_support.h"

using keb::ArchiveReader;
using keb::ArchiveBuilder;
using keb::DirectoryEntry;
using keb::EntryStatus;
using Code = keb::Status::Code;
using keb_test::ScopedWorkDir;
using keb_test::writeFile;

namespace {

// A file of `size` bytes of 'x' with 0x1A at the given positions.
std::string filled(std::size_t size, std::vector<std::size_t> markers) {
    std::string bytes(size, 'x');
    for (std::size_t at : markers) bytes[at] = '\x1A';
    return bytes;
}

// Collects what the reader hands to a sink; refuses once `limit` bytes have arrived.
class CollectingSink : public keb::ByteSink {
public:
    explicit CollectingSink(std::size_t limit = std::string::npos) : limit_(limit) {}
    bool write(const void* bytes, std::size_t size) override {
        if (bytes_.size() + size > limit_) return false;
        bytes_.append(static_cast<const char*>(bytes), size);
        return true;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::size_t limit_;
    std::string bytes_;
};

}  // namespace

TEST(ArchiveReader, AcceptsOnlyFilesWithTheMarkerInTheirFirst512Bytes) {
    struct Case {
        const char* scenario;
        std::string bytes;
        bool accepted;
        std::uint64_t base;
        Code code;
    };
    const std::vector<Case> cases = {
        {"marker at 0: empty preamble", filled(512, {0}), true, 44, Code::Ok},
        {"marker at 511 with room for the header", filled(511 + 44, {511}), true, 555, Code::Ok},
        {"first marker at 512", filled(1024, {512}), false, 0, Code::NotArchive},
        {"no marker at all", filled(600, {}), false, 0, Code::NotArchive},
        {"exactly 512 bytes", filled(512, {100}), true, 144, Code::Ok},
        {"511 bytes, marker at 0", filled(511, {0}), false, 0, Code::NotArchive},
        {"two markers: the first counts", filled(600, {7, 9}), true, 51, Code::Ok},
        {"marker at 0x100", filled(600, {0x100}), true, 0x12C, Code::Ok},
        {"header cut short by the end of a 512-byte file", filled(512, {500}), false, 0, Code::EndOfFile},
        {"empty file", "", false, 0, Code::NotArchive},
    };
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        writeFile("a.keb", c.bytes);
        ArchiveReader reader;
        ASSERT_TRUE(reader.open("a.keb"));
        const keb::Status status = reader.accept();
        EXPECT_EQ(status.isOk(), c.accepted);
        EXPECT_EQ(status.code(), c.code);
        EXPECT_EQ(reader.error().code(), c.code);
        if (c.accepted) {
            EXPECT_EQ(reader.directoryBase(), c.base);
        }
        EXPECT_EQ(reader.isOpen(), c.accepted);
    }
    ArchiveReader reader;
    EXPECT_FALSE(reader.open("missing.keb"));
    EXPECT_EQ(reader.error().code(), Code::NotFound);
    EXPECT_STRNE(reader.error().message(), "");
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

// An entry's data through the reader alone, by blocks and into a sink: decoded as stored, exactly
// the bytes present when the file ends inside the data, and a failing read told from an early end.
TEST(ArchiveReader, GivesEachEntrysDecodedDataInBlocks) {
    const std::string plain = keb_test::randomBytes(70000, 1);
    const std::string inverted = keb_test::randomBytes(5000, 2);
    // A large entry: its data lies beyond the reader's first window, so its later blocks are read
    // from the file after the directory has been.
    const std::string large = keb_test::randomBytes(300000, 3);
    ArchiveBuilder builder;
    builder.add("plain.bin", plain);
    builder.add("inverted.bin", inverted, 1);
    builder.add("empty.bin", "");
    builder.add("large.bin", large, 7);
    // Announces 100 bytes where the file holds 60 more, stored inverted.
    const std::string tail = keb_test::randomBytes(60, 4);
    keb::RawRecord cut{8, 100, 0, 1, 0, keb::encodeName("cut.bin")};
    builder.addRaw(cut);
    std::string archive = builder.build();
    const std::uint64_t tailAt = archive.size();
    archive += keb::invertedCopy(tail);
    // The short entry's offset, now that its place is known.
    keb::writeU32(reinterpret_cast<unsigned char*>(&archive[0]) + builder.recordPosition(4) + keb::kRecordDataOffsetOffset,
                  static_cast<std::uint32_t>(tailAt - builder.directoryBase()));

    struct Case {
        const char* scenario;
        std::uint32_t index;
        std::size_t block;
        std::int64_t readBudget;  // bytes the system gives before reads fail; -1: no failure
        std::string expected;     // the bytes given; after a failing read, the ones before it
        Code code;
    };
    const std::vector<Case> cases = {
        {"plain, blocks of 1000", 0, 1000, -1, plain, Code::Ok},
        {"plain, blocks of 7", 0, 7, -1, plain, Code::Ok},
        {"plain, one block larger than the entry", 0, 100000, -1, plain, Code::Ok},
        {"inverted, blocks of 333", 1, 333, -1, inverted, Code::Ok},
        {"inverted, blocks of 1", 1, 1, -1, inverted, Code::Ok},
        {"empty entry", 2, 64, -1, "", Code::Ok},
        {"large entry, inverted, blocks of 4099", 3, 4099, -1, large, Code::Ok},
        {"large entry, blocks of 64 KiB", 3, 65536, -1, large, Code::Ok},
        {"cut short by the end of the file: the bytes present", 4, 13, -1, tail, Code::EndOfFile},
        {"a read failing once the bytes already read are used up", 3, 4099, 0, large, Code::IoError},
    };
    ScopedWorkDir dir;
    writeFile("a.keb", archive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        for (const bool intoSink : {false, true}) {
            SCOPED_TRACE(intoSink ? "into a sink" : "by blocks");
            keb_test::FakeDisk disk;
            ArchiveReader reader;
            reader.useDisk(disk);
            ASSERT_TRUE(reader.open("a.keb"));
            ASSERT_TRUE(reader.accept());
            DirectoryEntry entry;
            for (std::uint32_t i = 0; i <= c.index; ++i) ASSERT_EQ(reader.readEntry(entry), EntryStatus::Ok);
            if (c.readBudget >= 0) disk.failReadsAfter(static_cast<std::uint64_t>(c.readBudget));
            std::string got;
            keb::Status status;
            if (intoSink) {
                CollectingSink sink;
                std::uint64_t copied = 0;
                status = reader.copyEntry(entry, sink, copied);
                got = sink.bytes();
                EXPECT_EQ(copied, got.size());
            } else {
                reader.startEntry(entry);
                std::string block(c.block, '\0');
                while (const std::size_t n = reader.read(&block[0], block.size())) {
                    ASSERT_LE(n, c.block);
                    got.append(block, 0, n);
                }
                EXPECT_EQ(reader.read(&block[0], block.size()), 0u);  // and stays done
                status = reader.dataStatus();
            }
            EXPECT_EQ(status.code(), c.code) << status.message();
            EXPECT_EQ(reader.dataStatus().code(), c.code);
            // A failing read carries the system's words, whichever way the bytes were read.
            if (c.code == Code::IoError) {
                EXPECT_STRNE(status.message(), "");
            }
            if (c.code == Code::IoError) {
                // What the reader held before the failure, and nothing made up after it.
                EXPECT_LT(got.size(), c.expected.size());
                EXPECT_TRUE(got == c.expected.substr(0, got.size()));
            } else {
                EXPECT_TRUE(got == c.expected) << got.size() << " bytes instead of " << c.expected.size();
            }
            // The walk goes on from where the data was read.
            if (c.code != Code::IoError && c.index + 1 < reader.entryCount()) {
                EXPECT_EQ(reader.readEntry(entry), EntryStatus::Ok);
            }
        }
    }
}

// After clearFailure() a read that failed says nothing about what comes next: the reading it ended
// stays ended with no failure, and the next entry, which the end of the file cuts short, says
// EndOfFile with the bytes present rather than the earlier read's IoError.
TEST(ArchiveReader, AClearedFailureLeavesLaterReadsTheirOwnStatus) {
    const std::string large = keb_test::randomBytes(300000, 5);
    ArchiveBuilder builder;
    builder.add("large.bin", large);
    keb::RawRecord cut{8, 100, 0, 0, 0, keb::encodeName("cut.bin")};
    builder.addRaw(cut);
    std::string archive = builder.build();
    const std::uint64_t tailAt = archive.size();
    archive += "tail";
    keb::writeU32(reinterpret_cast<unsigned char*>(&archive[0]) + builder.recordPosition(1) + keb::kRecordDataOffsetOffset,
                  static_cast<std::uint32_t>(tailAt - builder.directoryBase()));
    ScopedWorkDir dir;
    writeFile("a.keb", archive);
    keb_test::FakeDisk disk;
    ArchiveReader reader;
    reader.useDisk(disk);
    ASSERT_TRUE(reader.open("a.keb"));
    ASSERT_TRUE(reader.accept());
    DirectoryEntry first;
    DirectoryEntry second;
    ASSERT_EQ(reader.readEntry(first), EntryStatus::Ok);
    ASSERT_EQ(reader.readEntry(second), EntryStatus::Ok);
    disk.failReadsAfter(0);
    reader.startEntry(first);
    std::string block(4096, '\0');
    while (reader.read(&block[0], block.size()) > 0) {
    }
    ASSERT_EQ(reader.dataStatus().code(), Code::IoError);
    disk.failReadsAfter(~std::uint64_t{0});

    reader.clearFailure();
    EXPECT_EQ(reader.read(&block[0], block.size()), 0u);
    EXPECT_TRUE(reader.dataStatus());
    EXPECT_TRUE(reader.error());
    reader.startEntry(second);
    std::string got;
    while (const std::size_t n = reader.read(&block[0], block.size())) got.append(block, 0, n);
    EXPECT_EQ(got, "tail");
    EXPECT_EQ(reader.dataStatus().code(), Code::EndOfFile) << reader.dataStatus().message();
    // The first entry reads in full again.
    CollectingSink sink;
    std::uint64_t copied = 0;
    EXPECT_TRUE(reader.copyEntry(first, sink, copied));
    EXPECT_TRUE(sink.bytes() == large);
}

TEST(ArchiveReader, ReportsASinkThatRefusesTheData) {
    ArchiveBuilder builder;
    builder.add("a.bin", keb_test::randomBytes(50000, 5));
    ScopedWorkDir dir;
    writeFile("a.keb", builder.build());
    ArchiveReader reader;
    ASSERT_TRUE(reader.open("a.keb"));
    ASSERT_TRUE(reader.accept());
    DirectoryEntry entry;
    ASSERT_EQ(reader.readEntry(entry), EntryStatus::Ok);
    CollectingSink sink(20000);
    std::uint64_t copied = 0;
    EXPECT_EQ(reader.copyEntry(entry, sink, copied).code(), Code::IoError);
    EXPECT_EQ(copied, sink.bytes().size());
    EXPECT_LE(copied, 20000u);
}

// What a writer carries over from an accepted archive: the bytes before the marker and the header.
TEST(ArchiveReader, ReadsThePreambleAndHeaderAgain) {
    unsigned char header[keb::kHeaderSize];
    for (std::size_t i = 0; i < keb::kHeaderSize; ++i) header[i] = static_cast<unsigned char>(0x80 + i);
    ArchiveBuilder builder;
    builder.setPreamble("a preamble\r\n");
    builder.setHeaderTemplate(header);
    builder.add("x", "data");
    const std::string archive = builder.build();
    ScopedWorkDir dir;
    writeFile("a.keb", archive);
    ArchiveReader reader;
    ASSERT_TRUE(reader.open("a.keb"));
    ASSERT_TRUE(reader.accept());
    std::string preamble;
    unsigned char read[keb::kHeaderSize];
    ASSERT_TRUE(reader.readHead(preamble, read));
    EXPECT_EQ(preamble, "a preamble\r\n");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read), keb::kHeaderSize), archive.substr(12, keb::kHeaderSize));
    keb::platform::FileIdentity identity;
    keb::platform::FileIdentity expected;
    ASSERT_TRUE(reader.identity(identity));
    ASSERT_TRUE(keb::platform::identityOfPath("a.keb", expected));
    EXPECT_TRUE(keb::platform::sameFile(identity, expected));
}
