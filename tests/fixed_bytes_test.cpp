// The byte layout held fixed from outside the code under test. The reader, the writers and the
// tests' builder all encode through keb/format.h, so a field placed wrongly there would be placed
// wrongly the same way everywhere and every round trip would still agree. Here the bytes are typed
// in by hand, field by field, and every number is a literal: the reader must decode them, each
// writer must produce them, and kebunpack must list them in exactly the words below. The sample
// archive in examples/ is held to its committed bytes and its listing the same way, so that a
// sample made again by a faulty writer is caught too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "keb/archive_reader.h"
#include "keb/archive_writer.h"
#include "testing/archive_builder.h"
#include "test_support.h"

using keb_test::onStdout;
using keb_test::readFile;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::writeFile;

namespace {

const std::string kExecutable = keb_test::absoluteExecutable(KEBUNPACK_EXE);
const std::string kSample = keb_test::absoluteExecutable(KEB_SAMPLE_ARCHIVE);

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// An archive of two entries, one stored plain and one stored inverted, 512 bytes in all.
const std::string kHandWritten =
    // 0x00  preamble, 5 bytes: "hand\n" (any bytes but 0x1A)
    bytes({0x68, 0x61, 0x6E, 0x64, 0x0A}) +
    // 0x05  header, 44 bytes from the marker on
    bytes({0x1A}) +                                      // +0   marker
    bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) +  // +1   7 unused bytes
    bytes({0x02, 0x00, 0x00, 0x00}) +                    // +8   entry count 2
    std::string(32, '\0') +                              // +12  32 unused bytes
    // 0x31  directory base: offsets count from here
    // 0x31  record 0, name "d\hi.txt"
    bytes({0x09, 0x00, 0x00, 0x00}) +  // +0   name length 9: 8 characters and the terminating zero
    bytes({0x05, 0x00, 0x00, 0x00}) +  // +4   size 5
    bytes({0x37, 0x00, 0x00, 0x00}) +  // +8   offset 0x37: data at 0x31 + 0x37 = 0x68
    bytes({0x00, 0x00, 0x00, 0x00}) +  // +12  inverted 0: data stored as it is
    bytes({0x11, 0x22, 0x33, 0x44}) +  // +16  unused, carried as 0x44332211
    // +20  name field, each byte inverted: 'd' '\' 'h' 'i' '.' 't' 'x' 't' and the zero
    bytes({0x9B, 0xA3, 0x97, 0x96, 0xD1, 0x8B, 0x87, 0x8B, 0xFF}) +
    // 0x4E  record 1, name "x.bin"
    bytes({0x06, 0x00, 0x00, 0x00}) +  // +0   name length 6
    bytes({0x03, 0x00, 0x00, 0x00}) +  // +4   size 3
    bytes({0x3C, 0x00, 0x00, 0x00}) +  // +8   offset 0x3C: data at 0x31 + 0x3C = 0x6D
    bytes({0x01, 0x00, 0x00, 0x00}) +  // +12  inverted 1: data stored inverted
    bytes({0x00, 0x00, 0x00, 0x00}) +  // +16  unused
    // +20  name field inverted: 'x' '.' 'b' 'i' 'n' and the zero
    bytes({0x87, 0xD1, 0x9D, 0x96, 0x91, 0xFF}) +
    // 0x68  data of record 0, plain: "hello"
    bytes({0x68, 0x65, 0x6C, 0x6C, 0x6F}) +
    // 0x6D  data of record 1, inverted: 0x00 0x1A 0xFF stored as 0xFF 0xE5 0x00
    bytes({0xFF, 0xE5, 0x00}) +
    // 0x70  zeros up to the 512 bytes that a reader requires
    std::string(400, '\0');

// What the archive holds, as typed above.
struct HandEntry {
    const char* name;
    std::uint32_t nameLength;
    std::uint32_t size;
    std::uint32_t offset;
    std::uint32_t inverted;
    std::uint32_t reserved;
    std::uint64_t dataPosition;
    std::string data;  // decoded
};
const std::vector<HandEntry> kHandEntries = {
    {"d\\hi.txt", 9, 5, 0x37, 0, 0x44332211, 0x68, "hello"},
    {"x.bin", 6, 3, 0x3C, 1, 0, 0x6D, bytes({0x00, 0x1A, 0xFF})},
};

// `kebunpack l hand.keb`, byte for byte (names padded to 57 columns).
const std::string kHandListing = keb_test::kUnpackBanner +
                                 "\nFind 2 files in 'hand.keb' file.\n"
                                 "\nname                                                          size   offset\n"
                                 "---------------------------------------------------------------------------\n"
                                 "d\\hi.txt                                                         5 00000068\n"
                                 "x.bin                                                            3 0000006D\n";

// 64-bit FNV-1a: enough to tell the committed sample from any other bytes.
std::uint64_t fnv1a(const std::string& data) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : data) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3u;
    }
    return hash;
}

}  // namespace

TEST(FixedBytes, ReaderDecodesTheHandWrittenArchive) {
    ScopedWorkDir dir;
    writeFile("hand.keb", kHandWritten);
    keb::ArchiveReader reader;
    ASSERT_TRUE(reader.open("hand.keb"));
    ASSERT_TRUE(reader.accept());
    EXPECT_EQ(reader.header().markerPosition, 5u);
    EXPECT_EQ(reader.entryCount(), 2u);
    EXPECT_EQ(reader.directoryBase(), 0x31u);
    for (const HandEntry& expected : kHandEntries) {
        SCOPED_TRACE(expected.name);
        keb::DirectoryEntry entry;
        ASSERT_EQ(reader.readEntry(entry), keb::EntryStatus::Ok);
        EXPECT_STREQ(reader.name(), expected.name);
        EXPECT_EQ(entry.nameLength, expected.nameLength);
        EXPECT_EQ(entry.size, expected.size);
        EXPECT_EQ(entry.offset, expected.offset);
        EXPECT_EQ(entry.inverted, expected.inverted);
        EXPECT_EQ(entry.reserved, expected.reserved);
        EXPECT_EQ(entry.dataPosition, expected.dataPosition);
        keb::StringSink data;
        std::uint64_t copied = 0;
        EXPECT_TRUE(reader.copyEntry(entry, data, copied));
        EXPECT_EQ(data.bytes(), expected.data);
        EXPECT_EQ(copied, expected.size);
    }
}

TEST(FixedBytes, EveryWriterProducesTheHandWrittenArchive) {
    // The positions in the comments above add up.
    ASSERT_EQ(kHandWritten.size(), 512u);
    const std::string preamble = "hand\n";
    const std::string storedData = kHandWritten.substr(0x68, 8);  // both entries' data as stored
    ASSERT_EQ(storedData, "hello" + bytes({0xFF, 0xE5, 0x00}));
    auto planned = [](const HandEntry& e) {
        return keb::PlannedEntry{e.name, e.size, e.inverted, e.reserved};
    };
    struct Case {
        const char* writer;
        std::function<std::string()> write;
    };
    const std::vector<Case> cases = {
        {"ArchiveWriter (kebpack's new archives)",
         [&] {
             keb::ArchiveWriter writer;
             writer.setPreamble(preamble);
             for (const HandEntry& e : kHandEntries) writer.add(planned(e));
             EXPECT_EQ(writer.compute().problem, keb::LayoutProblem::None);
             keb::StringSink sink;
             EXPECT_TRUE(writer.writeHead(sink));
             sink.write(storedData.data(), storedData.size());
             EXPECT_TRUE(writer.writePadding(sink));
             EXPECT_EQ(writer.archiveSize(), 512u);
             for (std::size_t i = 0; i < kHandEntries.size(); ++i) {
                 EXPECT_EQ(writer.dataPosition(i), kHandEntries[i].dataPosition);
             }
             return sink.bytes();
         }},
        {"StreamedLayout (kebpack's edits)",
         [&] {
             keb::StreamedLayout layout;
             layout.setPreamble(preamble);
             for (const HandEntry& e : kHandEntries) layout.count(std::string(e.name).size(), e.size);
             EXPECT_EQ(layout.place().problem, keb::LayoutProblem::None);
             keb::StringSink sink;
             EXPECT_TRUE(layout.writeHead(sink));
             for (const HandEntry& e : kHandEntries) EXPECT_TRUE(layout.writeRecord(sink, planned(e)));
             sink.write(storedData.data(), storedData.size());
             EXPECT_TRUE(layout.writePadding(sink));
             EXPECT_EQ(layout.archiveSize(), 512u);
             return sink.bytes();
         }},
        {"ArchiveBuilder (the tests' fixtures)",
         [&] {
             keb::ArchiveBuilder builder;
             builder.setPreamble(preamble);
             for (const HandEntry& e : kHandEntries) builder.add(e.name, e.data, e.inverted, e.reserved);
             for (std::size_t i = 0; i < kHandEntries.size(); ++i) {
                 EXPECT_EQ(builder.dataPosition(i), kHandEntries[i].dataPosition);
             }
             return builder.build();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        EXPECT_EQ(c.write(), kHandWritten);
    }
}

TEST(FixedBytes, KebunpackListsAndExtractsTheHandWrittenArchive) {
    ScopedWorkDir dir;
    writeFile("hand.keb", kHandWritten);
    const keb_test::RunResult list = keb_test::runExecutable(kExecutable, "l hand.keb");
    EXPECT_EQ(list.out, onStdout(kHandListing));
    EXPECT_EQ(list.status, 0);

    const keb_test::RunResult extract = keb_test::runExecutable(kExecutable, "e hand.keb");
    EXPECT_EQ(extract.out, onStdout(keb_test::kUnpackBanner +
                                    "\nFind 2 files in 'hand.keb' file.\n"
                                    "Extracting file: d\\hi.txt\n"
                                    "Extracting file: x.bin\n"
                                    "\nMoving the KEB file 'hand.keb' into another directory!\n"));
    EXPECT_EQ(extract.status, 0);
    const std::map<std::string, std::string> tree = {
        {"d/", ""},
        {"d/hi.txt", "hello"},
        {"hand.keb", kHandWritten},
        {"x.bin", bytes({0x00, 0x1A, 0xFF})},
    };
    EXPECT_EQ(snapshotTree("."), tree);
}

// examples/sample.keb as committed: made by examples/make_sample.cpp, shown in the README and used
// by the packaging checks. Made again by a writer that lays out anything differently, it changes
// here; read by a reader that decodes anything differently, its listing changes.
TEST(FixedBytes, SampleArchiveKeepsItsBytesAndItsListing) {
    const std::string sample = readFile(kSample);
    EXPECT_EQ(sample.size(), 749u);
    EXPECT_EQ(fnv1a(sample), 0xFB17B975DFFDE401u);

    ScopedWorkDir dir;
    keb_test::put("examples/sample.keb", sample);
    const keb_test::RunResult list = keb_test::runExecutable(kExecutable, "l examples/sample.keb");
    EXPECT_EQ(list.out,
              onStdout(keb_test::kUnpackBanner +
                       "\nFind 3 files in 'examples/sample.keb' file.\n"
                       "\nname                                                          size   offset\n"
                       "---------------------------------------------------------------------------\n"
                       "readme.txt                                                      57 000000AA\n"
                       "maps\\one.bin                                                    17 000000E3\n"
                       "data\\tables\\stars.txt                                          505 000000F4\n"));
    EXPECT_EQ(list.status, 0);
}
