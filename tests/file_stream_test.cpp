// The buffered archive stream: whatever the order of seeks and reads, every read returns exactly the
// file's bytes at the position asked for, tell() follows, and a read at the end comes up short. And
// the copy of entry data (copyData), by whichever path it takes: exactly the entry's bytes, decoded,
// and only those the file really holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "keb/format.h"
#include "keb/platform/file_stream.h"
#include "fake_disk.h"
#include "test_support.h"

using keb::platform::CopyOutcome;
using keb::platform::InputFile;
using keb::platform::OutputFile;
using keb_test::FakeDisk;
using keb_test::readFile;
using keb_test::ScopedWorkDir;
using keb_test::writeFile;

namespace {

struct Step {
    std::uint64_t seek;
    std::size_t size;
};

constexpr std::size_t kWindow = InputFile::kBufferSize;

}  // namespace

TEST(InputFile, ReadsTheFileBytesWhateverTheOrderOfSeeksAndReads) {
    std::string content(3 * kWindow + 1234, '\0');
    std::mt19937 generator(7);
    for (char& c : content) c = static_cast<char>(generator() & 0xFF);
    const std::uint64_t size = content.size();

    struct Case {
        const char* scenario;
        std::vector<Step> steps;
    };
    std::vector<Case> cases = {
        {"the walk's pattern: a record near the start, data far behind, back to the next record",
         {{44, 20}, {64, 9}, {2 * kWindow + 5, 1024}, {2 * kWindow + 1029, 700}, {73, 20}, {93, 9},
          {2 * kWindow + 1729, 1024}, {102, 20}}},
        {"a directory that runs past the end of its window while data sits elsewhere",
         {{kWindow - 30, 20}, {3 * kWindow, 100}, {kWindow - 10, 40}, {3 * kWindow + 100, 50}, {kWindow + 30, 8}}},
        {"a long copy through all windows, then back to where it began",
         {{10, 20}, {30, 3 * kWindow}, {30, 5}, {10, 20}}},
        {"reads running into the end of the file",
         {{size - 10, 1024}, {size, 1}, {size + 5000, 10}, {0, 4}, {size - 1, 2}}},
        {"one read bigger than every window together", {{7, 4 * kWindow}, {6, 2}}},
        {"three places by turns, more than there are windows",
         {{0, 100}, {kWindow + 50, 100}, {3 * kWindow, 100}, {100, 100}, {kWindow + 150, 100}, {3 * kWindow + 100, 100}}},
    };
    std::vector<Step> random;
    for (int i = 0; i < 400; ++i) {
        random.push_back({generator() % (size + 100), static_cast<std::size_t>(generator() % (kWindow + 2000))});
    }
    cases.push_back({"random seeks and reads", random});

    ScopedWorkDir dir;
    writeFile("stream.bin", content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        InputFile input;
        ASSERT_TRUE(input.open("stream.bin"));
        for (const Step& step : c.steps) {
            input.seek(step.seek);
            std::string got(step.size, '\0');
            const std::size_t read = input.read(&got[0], step.size);
            const std::uint64_t available = step.seek < size ? size - step.seek : 0;
            const std::size_t expected = step.size < available ? step.size : static_cast<std::size_t>(available);
            ASSERT_EQ(read, expected) << "at " << step.seek;
            EXPECT_EQ(got.substr(0, read), content.substr(static_cast<std::size_t>(step.seek < size ? step.seek : size), read))
                << "at " << step.seek;
            EXPECT_EQ(input.tell(), step.seek + read);
            EXPECT_FALSE(input.failed());
        }
    }
}

// A range of one file appended to another after what the output has buffered, whether the system
// copies it or the bytes pass through the fixed buffer; an input that ends early says so.
TEST(OutputFile, AppendsARangeOfAnotherFile) {
    ScopedWorkDir dir;
    const std::string source = keb_test::randomBytes(3 * (1 << 20) + 12345, 9);  // more than the 1 MiB buffer
    writeFile("in.bin", source);
    struct Case {
        const char* what;
        std::uint64_t position;
        std::uint64_t size;
        keb::platform::RangeCopy outcome;
    };
    const std::vector<Case> cases = {
        {"nothing", 100, 0, keb::platform::RangeCopy::Done},
        {"a few bytes in the middle", 1000, 77, keb::platform::RangeCopy::Done},
        {"several buffers' worth, to the end", 5, source.size() - 5, keb::platform::RangeCopy::Done},
        {"past the end", source.size() - 10, 11, keb::platform::RangeCopy::ShortRead},
        {"beyond the end", source.size() + 10, 1, keb::platform::RangeCopy::ShortRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keb::platform::NativeHandle in;
        ASSERT_TRUE(keb::platform::openForRead("in.bin", in));
        keb::platform::OutputFile out;
        ASSERT_TRUE(out.create("out.bin"));
        ASSERT_TRUE(out.write("head", 4));
        EXPECT_EQ(out.appendRange(in, c.position, c.size).outcome, c.outcome);
        ASSERT_TRUE(out.write("tail", 4));
        ASSERT_TRUE(out.close());
        keb::platform::closeHandle(in);
        if (c.outcome == keb::platform::RangeCopy::Done) {
            EXPECT_EQ(keb_test::readFile("out.bin"), "head" + source.substr(c.position, c.size) + "tail");
        }
    }
}

TEST(CopyData, WritesExactlyTheBytesOfTheEntryThatTheFileHolds) {
    // The input file: `position` bytes before the entry's data, then `present` bytes of it. Entries
    // that ask for more than is present are cut short by the end of the file.
    struct Case {
        const char* scenario;
        std::uint64_t position;
        std::size_t present;
        std::uint64_t size;
    };
    const std::size_t large = 3 * kWindow + 77;
    const std::vector<Case> cases = {
        {"empty", 100, 10, 0},
        {"one byte", 100, 10, 1},
        {"one byte short of a 1024-byte block", 44, 2000, 1023},
        {"one block", 44, 2000, 1024},
        {"one byte past a block", 44, 2000, 1025},
        {"a large entry behind a small directory", 104, large, large},
        {"a large entry that begins near the end of a window", kWindow - 5, large, large},
        {"a large entry that begins on a block and window edge", 2 * kWindow, large, large},
        {"a large entry as far into its page as the buffered bytes before it", 2 * kWindow + 15, large, large},
        {"a large entry that begins an odd way into the file", 3 * kWindow + 1023, large + 1, large + 1},
        {"an entry longer than a pipe holds, an odd way into the file", 4099, 20 * kWindow + 5, 20 * kWindow + 5},
        {"a small entry cut short by the end of the file", 1000, 1000, 1025},
        {"a large entry cut short by the end of the file", kWindow + 3, 300001, 500000},
        {"a large entry on a page boundary cut short by the end of the file", 3 * 4096, 300001, 500000},
        {"an entry that begins past the end of the file", 5000, 0, 70000},
    };
    struct Mode {
        const char* name;
        bool inverted;
        std::size_t block;
        std::string prefix;  // already in the output's buffer when the copy begins
    };
    const std::vector<Mode> modes = {
        {"plain, 1024-byte blocks", false, 1024, ""},
        {"plain, this platform's blocks", false, keb::platform::kDataBlockSize, ""},
        {"plain, after bytes still buffered", false, keb::platform::kDataBlockSize, "directory bytes"},  // 15 bytes
        {"inverted, 1024-byte blocks", true, 1024, ""},
        {"inverted, this platform's blocks", true, keb::platform::kDataBlockSize, ""},
        {"inverted, after bytes still buffered", true, 64 * 1024, std::string(5000, 'd')},
    };

    ScopedWorkDir dir;
    for (const Case& c : cases) {
        const std::string file = keb_test::randomBytes(static_cast<std::size_t>(c.position) + c.present, 11);
        writeFile("archive.bin", file);
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(c.scenario) + ", " + mode.name);
            InputFile input;
            ASSERT_TRUE(input.open("archive.bin"));
            // As the walk does: a record read first, so that a window holds the file's beginning.
            char record[20];
            input.read(record, sizeof record);
            input.seek(c.position);

            OutputFile output;
            ASSERT_TRUE(output.create("entry.bin"));
            output.write(mode.prefix.data(), mode.prefix.size());
            std::uint64_t copied = 99;
            const CopyOutcome outcome = keb::platform::copyData(
                input, output, c.size, mode.block, mode.inverted ? keb::copyInverted : InputFile::copyBytes, copied);
            ASSERT_TRUE(output.close());

            const std::uint64_t held = c.size < c.present ? c.size : c.present;
            std::string expected = file.substr(static_cast<std::size_t>(c.position), static_cast<std::size_t>(held));
            if (mode.inverted) keb::invertBytes(reinterpret_cast<unsigned char*>(&expected[0]), expected.size());
            EXPECT_EQ(outcome, c.size <= c.present ? CopyOutcome::Done : CopyOutcome::ShortRead);
            EXPECT_EQ(copied, held);
            EXPECT_EQ(input.tell(), c.position + held);
            EXPECT_FALSE(input.failed());
            EXPECT_TRUE(readFile("entry.bin") == mode.prefix + expected) << "the output differs";

            // The stream goes on reading the right bytes wherever the copy left it.
            input.seek(10);
            char again[20];
            ASSERT_EQ(input.read(again, sizeof again), sizeof again);
            EXPECT_EQ(std::string(again, sizeof again), file.substr(10, sizeof again));
        }
    }
}

TEST(CopyData, WritesAfterTheFirstStartOnMultiplesOfTheBufferSize) {
    // The file system keeps a file written in aligned blocks in large pieces of its cache, which a
    // later read of the archive goes through faster; blocks written 72 bytes off (the header and
    // directory before the data) left it in small ones. Only the first write, which carries what
    // was buffered before the data, and the last may be of another length.
    struct RecordingDisk : keb::platform::SystemDisk {
        keb::Status writeAll(keb::platform::NativeHandle file, const void* buffer, std::size_t size) override {
            writes.push_back({at, size});
            at += size;
            return SystemDisk::writeAll(file, buffer, size);
        }
        std::vector<std::pair<std::uint64_t, std::size_t>> writes;
        std::uint64_t at = 0;
    };
    struct Case {
        const char* scenario;
        std::size_t buffered;  // bytes in the output's buffer when the copy begins
        std::size_t block;
    };
    constexpr std::size_t kBuffer = OutputFile::kBufferSize;
    const std::vector<Case> cases = {
        {"nothing buffered", 0, keb::platform::kDataBlockSize},
        {"a header and directory buffered", 72, keb::platform::kDataBlockSize},
        {"a buffer all but full", kBuffer - 1, keb::platform::kDataBlockSize},
        {"blocks that do not divide the buffer", 5000, 3000},
    };
    ScopedWorkDir dir;
    const std::size_t size = 9 * kBuffer + 333;
    const std::string file = keb_test::randomBytes(size + 7, 4);
    writeFile("archive.bin", file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        RecordingDisk disk;
        InputFile input;
        ASSERT_TRUE(input.open("archive.bin"));
        input.seek(7);
        OutputFile output(disk);
        ASSERT_TRUE(output.create("entry.bin"));
        const std::string prefix(c.buffered, 'h');
        output.write(prefix.data(), prefix.size());
        std::uint64_t copied = 0;
        ASSERT_EQ(keb::platform::copyData(input, output, size, c.block, keb::copyInverted, copied), CopyOutcome::Done);
        ASSERT_TRUE(output.close());
        ASSERT_GE(disk.writes.size(), 3u);
        EXPECT_EQ(disk.writes.back().first + disk.writes.back().second, c.buffered + size);
        for (std::size_t i = 1; i < disk.writes.size(); ++i) {
            EXPECT_EQ(disk.writes[i].first % kBuffer, 0u) << "write " << i << " starts at " << disk.writes[i].first;
            if (i + 1 < disk.writes.size()) {
                EXPECT_EQ(disk.writes[i].second, kBuffer) << "write " << i;
            }
        }
        std::string expected = file.substr(7, size);
        keb::invertBytes(reinterpret_cast<unsigned char*>(&expected[0]), expected.size());
        EXPECT_TRUE(readFile("entry.bin") == prefix + expected) << "the output differs";
    }
}

TEST(CopyData, CopiesThroughTheProcessWhereTheSystemWillNotCopyFileToFile) {
    // A character device as the output: the system does not copy a file into it, and the blocks
    // carry the data instead.
    if (!keb_test::fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null here";
    ScopedWorkDir dir;
    const std::string file = keb_test::randomBytes(5 * kWindow, 3);
    writeFile("archive.bin", file);
    InputFile input;
    ASSERT_TRUE(input.open("archive.bin"));
    input.seek(7);
    OutputFile output;
    ASSERT_TRUE(output.create("/dev/null"));
    std::uint64_t copied = 0;
    EXPECT_EQ(keb::platform::copyData(input, output, 4 * kWindow, keb::platform::kDataBlockSize, InputFile::copyBytes, copied),
              CopyOutcome::Done);
    EXPECT_TRUE(output.close());
    EXPECT_EQ(copied, 4 * kWindow);
    EXPECT_EQ(input.tell(), 7 + 4 * kWindow);
}

// The system's own failures come back as values: a read that fails is no end of file, and a missing
// file is told from other failures.
TEST(Platform, ReturnsFailuresAsStatusValues) {
    ScopedWorkDir dir;
    writeFile("one.bin", "x");
    keb::platform::NativeHandle handle = keb::platform::kInvalidHandle;
    const keb::Status missing = keb::platform::openForRead("none.bin", handle);
    EXPECT_EQ(missing.code(), keb::Status::Code::NotFound);
    EXPECT_STRNE(missing.message(), "");

    struct Case {
        const char* scenario;
        bool writeOnly;       // the handle cannot be read at all
        std::size_t skip;     // bytes read before
        bool fails;
    };
    const std::vector<Case> cases = {
        {"a byte there", false, 0, false},
        {"at the end of the file", false, 1, false},
        {"a handle open only for writing", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const keb::Status opened = c.writeOnly ? keb::platform::createForWrite("two.bin", handle)
                                               : keb::platform::openForRead("one.bin", handle);
        ASSERT_TRUE(opened) << opened.message();
        char byte;
        if (c.skip > 0) {
            ASSERT_EQ(keb::platform::readSome(handle, &byte, c.skip).bytes, c.skip);
        }
        const keb::platform::Transfer got = keb::platform::readSome(handle, &byte, 1);
        EXPECT_EQ(got.bytes, c.fails || c.skip > 0 ? 0u : 1u);
        EXPECT_EQ(got.status.isOk(), !c.fails);
        if (c.fails) {
            EXPECT_STRNE(got.status.message(), "");
        }
        EXPECT_TRUE(keb::platform::closeHandle(handle));
    }
}

// Through the streams and copyData, the end of the input, a failing read, a failing write and a
// failing close each come out as themselves, with the words of the failure.
TEST(CopyData, TellsTheEndOfTheInputFromAFailingReadOrWrite) {
    ScopedWorkDir dir;
    const std::string file = keb_test::randomBytes(3 * kWindow, 4);
    writeFile("archive.bin", file);
    const std::uint64_t size = 2 * kWindow;
    struct Case {
        const char* scenario;
        std::function<void(FakeDisk&)> fail;
        CopyOutcome outcome;
        std::uint64_t copied;
        std::string inputError;   // "" while the input has not failed
        std::string outputError;  // after the close
    };
    const std::vector<Case> cases = {
        {"all there", [](FakeDisk&) {}, CopyOutcome::Done, size, "", ""},
        {"the input ends early", [](FakeDisk& disk) { disk.cutReadsAfter(1000); }, CopyOutcome::ShortRead, 1000, "", ""},
        {"a read fails", [](FakeDisk& disk) { disk.failReadsAfter(1000); }, CopyOutcome::ReadFailed, 1000,
         "Input/output error", ""},
        {"the volume is full", [](FakeDisk& disk) { disk.failWrite(1); }, CopyOutcome::WriteFailed, 0, "",
         "No space left on device"},
        {"the close fails", [](FakeDisk& disk) { disk.failCloseOfWrittenFiles(); }, CopyOutcome::Done, size, "",
         "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        FakeDisk disk;
        c.fail(disk);
        InputFile input(disk);
        ASSERT_TRUE(input.open("archive.bin"));
        OutputFile output(disk);
        ASSERT_TRUE(output.create("entry.bin"));
        std::uint64_t copied = 0;
        const CopyOutcome outcome =
            keb::platform::copyData(input, output, size, keb::platform::kDataBlockSize, InputFile::copyBytes, copied);
        EXPECT_EQ(output.close(), c.outputError.empty());
        EXPECT_EQ(outcome, c.outcome);
        if (c.outcome != CopyOutcome::WriteFailed) {
            EXPECT_EQ(copied, c.copied);
        }
        EXPECT_EQ(input.status().message(), c.inputError);
        EXPECT_EQ(output.status().message(), c.outputError);
    }
}

TEST(CopyInverted, InvertsEveryByteWhateverTheLengthAndAlignment) {
    // Each byte b becomes 255 - b, checked byte by byte against that rule rather than against the
    // function itself: in whole steps, in the words after the last step and in the bytes after the
    // last word, from and to addresses that are not word-aligned, and in place, as a direct read
    // into the output's buffer is decoded.
    struct Case {
        const char* scenario;
        std::size_t size;
        std::size_t sourceOffset;
        std::size_t destinationOffset;
        bool inPlace;
    };
    const std::vector<Case> cases = {
        {"nothing", 0, 0, 0, false},
        {"fewer bytes than a word", 7, 0, 0, false},
        {"one step exactly", 64, 0, 0, false},
        {"one step, a word and some bytes more", 64 + 8 + 5, 0, 0, false},
        {"many steps, from an odd address to an even one", 4096 + 63, 3, 0, false},
        {"many steps, to an odd address", 4096 + 1, 0, 5, false},
        {"source and destination not aligned alike", 1000, 1, 7, false},
        {"in place, a whole block", 128 * 1024, 0, 0, true},
        {"in place, an odd length at an odd address", 128 * 1024 - 3, 9, 9, true},
        {"one byte short of the vector routine's minimum", keb::platform::kWideInversionMinimum - 1, 1, 2, false},
        {"the vector routine's minimum and a step but a byte more", keb::platform::kWideInversionMinimum + 127, 3, 1, false},
        {"in place, vectors and a tail, at an address off by one word", 64 * 1024 + 200, 8, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string bytes = keb_test::randomBytes(c.size, 5);
        std::vector<unsigned char> source(c.size + c.sourceOffset + 16, 0xA5);
        std::vector<unsigned char> destination(c.size + c.destinationOffset + 16, 0x3C);
        std::memcpy(source.data() + c.sourceOffset, bytes.data(), c.size);
        std::memcpy(destination.data() + c.destinationOffset, bytes.data(), c.size);
        unsigned char* to = destination.data() + c.destinationOffset;
        keb::copyInverted(to, c.inPlace ? to : source.data() + c.sourceOffset, c.size);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < c.size; ++i) {
            if (to[i] != static_cast<unsigned char>(255 - static_cast<unsigned char>(bytes[i]))) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // Nothing written outside the range.
        for (std::size_t i = 0; i < c.destinationOffset; ++i) EXPECT_EQ(destination[i], 0x3C);
        for (std::size_t i = c.destinationOffset + c.size; i < destination.size(); ++i) EXPECT_EQ(destination[i], 0x3C);
    }
}
