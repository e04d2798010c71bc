// The buffered archive stream: whatever the order of seeks and reads, every read returns exactly the
// file's bytes at the position asked for, tell() follows, and a read at the end comes up short.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "test_support.h"

using platform::InputFile;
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
        platform::RangeCopy outcome;
    };
    const std::vector<Case> cases = {
        {"nothing", 100, 0, platform::RangeCopy::Done},
        {"a few bytes in the middle", 1000, 77, platform::RangeCopy::Done},
        {"several buffers' worth, to the end", 5, source.size() - 5, platform::RangeCopy::Done},
        {"past the end", source.size() - 10, 11, platform::RangeCopy::ShortRead},
        {"beyond the end", source.size() + 10, 1, platform::RangeCopy::ShortRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::NativeHandle in;
        ASSERT_TRUE(platform::openForRead("in.bin", in));
        platform::OutputFile out;
        ASSERT_TRUE(out.create("out.bin"));
        ASSERT_TRUE(out.write("head", 4));
        EXPECT_EQ(out.appendRange(in, c.position, c.size), c.outcome);
        ASSERT_TRUE(out.write("tail", 4));
        ASSERT_TRUE(out.close());
        platform::closeHandle(in);
        if (c.outcome == platform::RangeCopy::Done) {
            EXPECT_EQ(keb_test::readFile("out.bin"), "head" + source.substr(c.position, c.size) + "tail");
        }
    }
}
