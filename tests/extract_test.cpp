// Extraction through the main flow, in a temporary working directory: exact content, exact
// messages, and what is refused or reported when an archive is damaged or hostile.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "platform/platform.h"
#include "test_support.h"

using keb::ArchiveWriter;
using keb_test::banner;
using keb_test::readFile;
using keb_test::runTool;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::randomBytes;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

std::string found(unsigned count, const std::string& path) {
    return "\nFind " + std::to_string(count) + " files in '" + path + "' file.\n";
}

std::string closing(const std::string& path) {
    return "\nMoving the KEB file '" + path + "' into another directory!\n";
}

// The archive path relative to a working directory one level below the archive.
const std::string kArchive = "../a.keb";

// A working directory "work" inside a fresh directory that also holds the archive and a sentinel
// file, so that a test can see that nothing outside "work" changed.
class Sandbox {
public:
    explicit Sandbox(const std::string& archive) {
        writeFile("a.keb", archive);
        writeFile("sentinel.txt", "untouched");
        fs::create_directory("work");
        fs::current_path("work");
    }
    // Puts another archive in place of the one the sandbox was made with.
    void replaceArchive(const std::string& archive) const { writeFile(root_.path() / "a.keb", archive); }
    const fs::path& root() const { return root_.path(); }
    std::map<std::string, std::string> outside() const { return snapshotTree(root_.path()); }
    std::map<std::string, std::string> work() const { return snapshotTree(root_.path() / "work"); }

private:
    ScopedWorkDir root_;
};

}  // namespace

TEST(Extract, ReproducesEveryEntryExactly) {
    struct Item {
        std::string name;
        std::size_t size;
        std::uint32_t inverted;
        std::string path;  // where it lands, '/'-separated
    };
    const std::vector<Item> items = {
        {"empty.bin", 0, 0, "empty.bin"},
        {"one.bin", 1, 1, "one.bin"},
        {"a\\b\\block.bin", 1024, 0, "a/b/block.bin"},
        {"a\\b\\block1.bin", 1025, 2, "a/b/block1.bin"},
        {"a\\c\\odd.bin", 1023, 1, "a/c/odd.bin"},
        {"x\\y\\z\\deep.bin", 70000, 0, "x/y/z/deep.bin"},
        {"\xE9t\xE9.txt", 12, 0, "\xE9t\xE9.txt"},
        {"a\\b\\..x", 5, 0, "a/b/..x"},
        {"big\\plain.bin", 3 * 128 * 1024 + 77, 0, "big/plain.bin"},
        {"big\\inverted.bin", 3 * 128 * 1024 + 78, 1, "big/inverted.bin"},
    };
    ArchiveWriter writer;
    writer.setPreamble("preamble\r\n");
    std::map<std::string, std::string> expected;
    std::string out = found(static_cast<unsigned>(items.size()), kArchive);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string data = randomBytes(items[i].size, static_cast<unsigned>(i));
        writer.add(items[i].name, data, items[i].inverted);
        expected[items[i].path] = data;
        out += "Extracting file: " + items[i].name + "\n";
    }
    for (const char* directory : {"a/", "a/b/", "a/c/", "big/", "x/", "x/y/", "x/y/z/"}) expected[directory] = "";
    out += closing(kArchive);

    Sandbox sandbox(writer.build());
    const auto first = runTool({"e", kArchive});
    EXPECT_EQ(first.out, banner() + out);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(sandbox.work(), expected);

    // A second run overwrites whatever is there, longer or shorter, with the same content.
    writeFile("a/b/block.bin", std::string(5000, 'z'));
    writeFile("empty.bin", "not empty");
    const auto second = runTool({"e", kArchive});
    EXPECT_EQ(second.out, banner() + out);
    EXPECT_EQ(sandbox.work(), expected);
}

TEST(Extract, RefusesNamesThatWouldLeaveTheWorkingDirectory) {
    struct Case {
        std::string name;
        std::string message;
    };
    std::vector<Case> cases = {
        {"..\\evil.txt", "Refusing to extract '..\\evil.txt': the name climbs out of the current directory.\n"},
        {"a\\..\\..\\evil.txt",
         "Refusing to extract 'a\\..\\..\\evil.txt': the name climbs out of the current directory.\n"},
        {"a/../../evil.txt", "Refusing to extract 'a/../../evil.txt': the name climbs out of the current directory.\n"},
        {"..", "Refusing to extract '..': the name climbs out of the current directory.\n"},
        {"\\evil.txt", "Refusing to extract '\\evil.txt': the name is an absolute path.\n"},
        {"/tmp/evil.txt", "Refusing to extract '/tmp/evil.txt': the name is an absolute path.\n"},
        {"\\\\server\\share\\evil.txt",
         "Refusing to extract '\\\\server\\share\\evil.txt': the name is an absolute path.\n"},
        {"C:\\evil.txt", "Refusing to extract 'C:\\evil.txt': the name holds a drive or stream colon.\n"},
        {"C:evil.txt", "Refusing to extract 'C:evil.txt': the name holds a drive or stream colon.\n"},
        {"ok.txt:hidden", "Refusing to extract 'ok.txt:hidden': the name holds a drive or stream colon.\n"},
        // On Windows the unnamed stream of evil.txt: that is evil.txt itself.
        {"evil.txt::$DATA", "Refusing to extract 'evil.txt::$DATA': the name holds a drive or stream colon.\n"},
        {"d\\\x1B]0;pwned\x07.txt",
         "Refusing to extract 'd\\\\x1B]0;pwned\\x07.txt': the name holds control characters.\n"},
    };
    if (platform::windowsNameRules()) {
        cases.push_back({"d\\NUL.txt", "Refusing to extract 'd\\NUL.txt': the name is a device name.\n"});
        cases.push_back({"d\\com1", "Refusing to extract 'd\\com1': the name is a device name.\n"});
        cases.push_back({"d\\..  \\x", "Refusing to extract 'd\\..  \\x': a part of the name ends in a dot or space.\n"});
        cases.push_back({"d\\CONOUT$", "Refusing to extract 'd\\CONOUT$': the name is a device name.\n"});
        cases.push_back({"d\\aux.tar.gz", "Refusing to extract 'd\\aux.tar.gz': the name is a device name.\n"});
        cases.push_back({"d\\lpt1 .log", "Refusing to extract 'd\\lpt1 .log': the name is a device name.\n"});
        // Windows drops trailing dots and spaces: these would open the device NUL, or evil.txt.
        cases.push_back({"d\\nul ", "Refusing to extract 'd\\nul ': a part of the name ends in a dot or space.\n"});
        cases.push_back({"evil.txt.", "Refusing to extract 'evil.txt.': a part of the name ends in a dot or space.\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveWriter writer;
        writer.add(c.name, "evil");
        writer.add("ok.txt", "fine");
        Sandbox sandbox(writer.build());
        const auto before = sandbox.outside();
        const auto result = runTool({"e", kArchive});
        EXPECT_EQ(result.out, banner() + found(2, kArchive) + c.message + "Extracting file: ok.txt\n" + closing(kArchive));
        EXPECT_EQ(result.status, 1);
        auto after = sandbox.outside();
        EXPECT_EQ(after.erase("work/ok.txt"), 1u);
        EXPECT_EQ(after, before);
    }
}

TEST(Extract, RefusesEveryAbsoluteSpellingOfAPathBesideTheWorkingDirectory) {
    // Each name spells, in one of the absolute forms the platform knows, a file inside the sandbox
    // next to the working directory: had any of them been written, it would show there.
    Sandbox sandbox("");
    const fs::path root = sandbox.root();
    const auto spell = [](const fs::path& path, char separator) {
        std::string text = path.string();
        for (char& c : text) {
            if (c == '\\' || c == '/') c = separator;
        }
        return text;
    };
    const std::string absolute = "the name is an absolute path";
    const std::string colon = "the name holds a drive or stream colon";
    std::vector<std::pair<std::string, std::string>> names;
    if (platform::windowsNameRules()) {
        const fs::path withoutDrive = root.root_directory() / root.relative_path();
        names = {
            {spell(root, '\\') + "\\evil1.txt", colon},
            {spell(root, '/') + "/evil2.txt", colon},
            {spell(withoutDrive, '\\') + "\\evil3.txt", absolute},  // on the current drive
            {"\\\\?\\" + spell(root, '\\') + "\\evil4.txt", absolute},
            {"\\\\.\\" + spell(root, '\\') + "\\evil5.txt", absolute},
            {"//?/" + spell(root, '/') + "/evil6.txt", absolute},
        };
    } else {
        names = {
            {spell(root, '/') + "/evil1.txt", absolute},
            {spell(root, '\\') + "\\evil2.txt", absolute},
        };
    }
    ArchiveWriter writer;
    std::string messages;
    for (const auto& name : names) {
        writer.add(name.first, "evil");
        messages += "Refusing to extract '" + name.first + "': " + name.second + ".\n";
    }
    writer.add("ok.txt", "fine");
    sandbox.replaceArchive(writer.build());
    const auto before = sandbox.outside();

    const auto result = runTool({"e", kArchive});
    EXPECT_EQ(result.out, banner() + found(static_cast<unsigned>(names.size() + 1), kArchive) + messages +
                              "Extracting file: ok.txt\n" + closing(kArchive));
    EXPECT_EQ(result.status, 1);
    auto after = sandbox.outside();
    EXPECT_EQ(after.erase("work/ok.txt"), 1u);
    EXPECT_EQ(after, before);
}

TEST(Extract, ReportsEntriesThatCannotBeWrittenAndGoesOn) {
    // Each case: an archive whose first entry fails, a second entry that must still be extracted,
    // the message for the first, and what the working directory holds afterwards.
    struct Case {
        const char* scenario;
        std::function<void(ArchiveWriter&)> firstEntry;
        std::function<void()> prepare;  // run in the working directory before extracting
        std::string message;
        std::map<std::string, std::string> work;
    };
    const std::string payload = randomBytes(1500, 7);
    std::vector<Case> cases = {
        {"data running past the end: only the bytes present are written",
         [&](ArchiveWriter& w) {
             // The data starts 10 bytes before the end of a 600-byte archive.
             w.addRaw({8, 1000, 590 - 44, 0, 0, keb::encodeName("cut.bin")});
             w.placeData(590, payload.substr(0, 10));
         },
         [] {}, "Extracting file: cut.bin\nFile 'cut.bin' is truncated: 10 of 1000 bytes were in the KEB file.\n",
         {{"cut.bin", payload.substr(0, 10)}}},
        {"empty name", [](ArchiveWriter& w) { w.add("", "data"); }, [] {},
         "Skipping entry 1 of 2: its name is empty.\n", {}},
        {"data of 1025 bytes cut after the first block",
         [&](ArchiveWriter& w) {
             w.addRaw({8, 1025, 2000 - 44, 1, 0, keb::encodeName("cut.bin")});
             w.placeData(2000, keb::invertedCopy(payload.substr(0, 1024)));
         },
         [] {}, "Extracting file: cut.bin\nFile 'cut.bin' is truncated: 1024 of 1025 bytes were in the KEB file.\n",
         {{"cut.bin", payload.substr(0, 1024)}}},
        {"a directory in the way", [](ArchiveWriter& w) { w.add("taken", "x"); },
         [] { fs::create_directory("taken"); }, "Extracting file: taken\nCan't create file 'taken': ",
         {{"taken/", ""}}},
        {"a file where a directory should be", [](ArchiveWriter& w) { w.add("plain\\inner.txt", "x"); },
         [] { writeFile("plain", "file"); }, "Extracting file: plain\\inner.txt\nCan't create file 'plain\\inner.txt': ",
         {{"plain", "file"}}},
    };
    // A FIFO with no reader where an entry goes would block a plain open for ever.
    if (keb_test::haveFifos()) {
        cases.push_back({"a FIFO in the way", [](ArchiveWriter& w) { w.add("pipe", "x"); },
                         [] { keb_test::makeFifo("pipe"); }, "Extracting file: pipe\nCan't create file 'pipe': ",
                         {{"pipe|", ""}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ArchiveWriter writer;
        c.firstEntry(writer);
        writer.add("ok.txt", "fine");
        Sandbox sandbox(writer.build());
        c.prepare();
        const auto result = runTool({"e", kArchive});
        const std::string head = banner() + found(2, kArchive) + c.message;
        const std::string tail = "Extracting file: ok.txt\n" + closing(kArchive);
        // System error texts differ between platforms; the rest is exact.
        ASSERT_EQ(result.out.substr(0, head.size()), head);
        ASSERT_GE(result.out.size(), head.size() + tail.size());
        EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
        EXPECT_EQ(result.status, 1);
        auto expected = c.work;
        expected["ok.txt"] = "fine";
        EXPECT_EQ(sandbox.work(), expected);
    }
}

TEST(Extract, NeverWritesOverTheArchiveItself) {
    ArchiveWriter writer;
    writer.add("a.keb", "would truncate the archive");
    writer.add(".\\a.keb", "another spelling");
    writer.add("link.keb", "a hard link to it");
    writer.add("alias.keb", "a symbolic link to it");
    writer.add("ok.txt", "fine");
    const std::string archive = writer.build();
    ScopedWorkDir dir;
    writeFile("a.keb", archive);
    std::error_code linked;
    fs::create_hard_link("a.keb", "link.keb", linked);
    if (!linked) fs::create_symlink("a.keb", "alias.keb", linked);
    if (linked) GTEST_SKIP() << "no links here: " << linked.message();

    const auto result = runTool({"e", "a.keb"});
    EXPECT_EQ(result.out, banner() + found(5, "a.keb") +
                              "Extracting file: a.keb\nRefusing to extract 'a.keb': it is the KEB file being read.\n"
                              "Extracting file: .\\a.keb\nRefusing to extract '.\\a.keb': it is the KEB file being read.\n"
                              "Extracting file: link.keb\nRefusing to extract 'link.keb': it is the KEB file being read.\n"
                              "Extracting file: alias.keb\nRefusing to extract 'alias.keb': it is the KEB file being read.\n"
                              "Extracting file: ok.txt\n" + closing("a.keb"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile("a.keb"), archive);
    EXPECT_EQ(readFile("ok.txt"), "fine");
}

TEST(Extract, RemovesAnOutputThatCouldNotBeWrittenInFull) {
    ArchiveWriter writer;
    writer.add("full.bin", randomBytes(200000, 3));
    writer.add("ok.txt", "fine");
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());
    std::error_code linked;
    fs::create_symlink("/dev/full", "full.bin", linked);
    if (linked || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";

    const auto result = runTool({"e", "a.keb"});
    EXPECT_EQ(result.out, banner() + found(2, "a.keb") + "Extracting file: full.bin\n" +
                              "Can't write file 'full.bin': No space left on device.\n" +
                              "Extracting file: ok.txt\n" + closing("a.keb"));
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status("full.bin")));
}

TEST(Extract, ReachesDataUpToTheEndOfThe32BitRange) {
    // Positions past 2 GiB overflow a signed 32-bit file offset, and data that starts below 4 GiB may
    // run past it, where only a 64-bit position reaches; a 32-bit size_t or long must not cut either.
    // The archive is sparse, so this costs no disk space where the file system supports holes.
    struct Case {
        std::uint64_t position;
        std::uint32_t size;
        std::string listedOffset;
    };
    const std::vector<Case> cases = {{0x80000010u, 16, "80000010"},
                                     {0xC0000000u, 16, "C0000000"},
                                     {0xFFFFFFF0u, 16, "FFFFFFF0"},
                                     // Runs on through several of the reader's buffers past 4 GiB.
                                     {0xFFFFFFF0u, 300000, "FFFFFFF0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listedOffset + " " + std::to_string(c.size));
        const std::string data = randomBytes(c.size, 5);
        ArchiveWriter writer;
        writer.addRaw({8, c.size, static_cast<std::uint32_t>(c.position - 44), 1, 0, keb::encodeName("far.bin")});
        ScopedWorkDir dir;
        writeFile("a.keb", writer.build());
        std::error_code error;
        fs::resize_file("a.keb", c.position, error);
        if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
        {
            // Appended rather than written after a seek: the data lands at `position` without the
            // test's own stream having to reach it.
            std::ofstream out("a.keb", std::ios::binary | std::ios::app);
            out << keb::invertedCopy(data);
            ASSERT_TRUE(out.flush()) << "cannot append to the sparse file";
        }
        ASSERT_EQ(fs::file_size("a.keb"), c.position + c.size);
        char row[32];
        std::snprintf(row, sizeof row, " %8u ", static_cast<unsigned>(c.size));
        const auto list = runTool({"l", "a.keb"});
        EXPECT_NE(list.out.find("far.bin" + std::string(50, ' ') + row + c.listedOffset + "\n"), std::string::npos);
        const auto extract = runTool({"e", "a.keb"});
        EXPECT_EQ(extract.out, banner() + found(1, "a.keb") + "Extracting file: far.bin\n" + closing("a.keb"));
        EXPECT_EQ(extract.status, 0);
        EXPECT_EQ(readFile("far.bin"), data);
    }
}
