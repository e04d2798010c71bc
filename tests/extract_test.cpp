// Extraction through the main flow, in a temporary working directory: exact content, exact
// messages, and what is refused or reported when an archive is damaged or hostile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <iostream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_texts.h"
#include "testing/archive_builder.h"
#include "keb/platform/platform.h"
#include "platform/console.h"
#include "platform/temporary_files.h"
#include "platform/temporary_name.h"
#include "platform/unfinished_record.h"
#include "fake_disk.h"
#include "test_support.h"

using keb::ArchiveBuilder;
using keb_test::banner;
using keb_test::closing;
using keb_test::found;
using keb_test::FakeDisk;
using keb_test::makeLink;
using keb_test::readFile;
using keb_test::runTool;
using keb_test::Sandbox;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::randomBytes;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

// The archive path relative to a working directory one level below the archive.
const std::string kArchive = "../a.keb";

keb::RawRecord raw(const std::string& name, std::uint32_t size, std::uint32_t offset) {
    const std::string field = keb::encodeName(name);
    return {static_cast<std::uint32_t>(field.size()), size, offset, 0, 0, field};
}

// Everything in the sandbox but work/, without following links.
std::map<std::string, std::string> besideWork(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (relative == "work") {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "-> " + fs::read_symlink(it->path()).generic_string();
        } else if (fs::is_directory(status)) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = readFile(it->path());
        }
    }
    return tree;
}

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
    ArchiveBuilder writer;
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
         "Refusing to extract 'd\\\\\\x1B]0;pwned\\x07.txt': the name holds control characters.\n"},
    };
    if (keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows) {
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
        ArchiveBuilder writer;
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
    if (keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows) {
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
    ArchiveBuilder writer;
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
        std::function<void(ArchiveBuilder&)> firstEntry;
        std::function<void()> prepare;  // run in the working directory before extracting
        std::string message;
        std::map<std::string, std::string> work;
    };
    const std::string payload = randomBytes(1500, 7);
    std::vector<Case> cases = {
        {"data running past the end: only the bytes present are written",
         [&](ArchiveBuilder& w) {
             // The data starts 10 bytes before the end of a 600-byte archive.
             w.addRaw({8, 1000, 590 - 44, 0, 0, keb::encodeName("cut.bin")});
             w.placeData(590, payload.substr(0, 10));
         },
         [] {}, "Extracting file: cut.bin\nFile 'cut.bin' is truncated: 10 of 1000 bytes were in the KEB file.\n",
         {{"cut.bin", payload.substr(0, 10)}}},
        {"empty name", [](ArchiveBuilder& w) { w.add("", "data"); }, [] {},
         "Skipping entry 1 of 2: its name is empty.\n", {}},
        {"data of 1025 bytes cut after the first block",
         [&](ArchiveBuilder& w) {
             w.addRaw({8, 1025, 2000 - 44, 1, 0, keb::encodeName("cut.bin")});
             w.placeData(2000, keb::invertedCopy(payload.substr(0, 1024)));
         },
         [] {}, "Extracting file: cut.bin\nFile 'cut.bin' is truncated: 1024 of 1025 bytes were in the KEB file.\n",
         {{"cut.bin", payload.substr(0, 1024)}}},
        {"a directory in the way", [](ArchiveBuilder& w) { w.add("taken", "x"); },
         [] { fs::create_directory("taken"); }, "Extracting file: taken\nCan't create file 'taken': ",
         {{"taken/", ""}}},
        {"a file where a directory should be", [](ArchiveBuilder& w) { w.add("plain\\inner.txt", "x"); },
         [] { writeFile("plain", "file"); }, "Extracting file: plain\\inner.txt\nCan't create file 'plain\\inner.txt': ",
         {{"plain", "file"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ArchiveBuilder writer;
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
    ArchiveBuilder writer;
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

// What a name holds already is replaced by the entry's file, never written through: the data goes
// to a new file that is renamed over the name, with the permissions of any new file.
TEST(Extract, ReplacesWhatTheNameHoldsAndNeverWritesThrough) {
    const std::string data = randomBytes(3000, 11);
    struct Case {
        const char* scenario;
        // Makes what stands at work/f (the sandbox root holds sentinel.txt and outside/); false
        // skips the case on this system.
        std::function<bool()> prepare;
    };
    const std::vector<Case> cases = {
        {"a file of its own, read-only to others", [] { writeFile("f", "old content"); fs::permissions("f", fs::perms::owner_read | fs::perms::owner_write); return true; }},
        {"a link to a file outside", [] { return makeLink("../sentinel.txt", "f"); }},
        {"a link that leads nowhere outside", [] { return makeLink("../victim.txt", "f"); }},
        {"a link to a directory outside", [] { return makeLink("../outside", "f"); }},
        {"a hard link to a file outside",
         [] {
             std::error_code error;
             fs::create_hard_link("../sentinel.txt", "f", error);
             return !error;
         }},
        {"a FIFO with a reader", [] { return keb_test::makeFifo("f"); }},
        {"a setuid program",
         [] {
             if (!keb_test::posixFileSystem()) return false;
             writeFile("f", "#!/bin/sh\n");
             fs::permissions("f", fs::perms::set_uid | fs::perms::set_gid | fs::perms::owner_all |
                                      fs::perms::group_read | fs::perms::group_exec);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ArchiveBuilder writer;
        writer.add("f", data, 1);
        writer.add("ok.txt", "fine");
        Sandbox sandbox(writer.build());
        fs::create_directory("../outside");
        writeFile("../outside/kept.txt", "kept");
        // The permissions that any new file gets here.
        writeFile("fresh", "");
        const fs::perms fresh = fs::status("fresh").permissions();
        fs::remove("fresh");
        if (!c.prepare()) continue;
        const int reader = fs::is_fifo(fs::symlink_status("f")) ? keb_test::openFifoReader("f") : -1;
        const auto before = besideWork(sandbox.root());

        const auto result = runTool({"e", kArchive});
        EXPECT_EQ(result.out, banner() + found(2, kArchive) + "Extracting file: f\nExtracting file: ok.txt\n" + closing(kArchive));
        EXPECT_EQ(result.status, 0);
        if (reader >= 0) {
            EXPECT_FALSE(keb_test::fifoReceivedData(reader));
        }
        const fs::file_status status = fs::symlink_status("f");
        EXPECT_TRUE(fs::is_regular_file(status));
        EXPECT_EQ(status.permissions(), fresh);
        EXPECT_EQ(readFile("f"), data);
        EXPECT_EQ(besideWork(sandbox.root()), before);
        EXPECT_EQ(sandbox.work(), (std::map<std::string, std::string>{{"f", data}, {"ok.txt", "fine"}}));
    }
}

TEST(Extract, RefusesDirectoryPartsThatAreLinks) {
    // Each case: the entries in archive order, a link made in work/ before the run (leading to
    // `target`), and for each entry the part of its name that is shown as a link, or null where the
    // entry is extracted. The later rows interleave directories, so that the link is met after its
    // parent (or a directory beside it) has been made or opened by earlier entries, and again after
    // it has been refused once. Each case runs with the system's number of directories held open,
    // and with one: then a directory met before is no longer held when its next entry comes, and is
    // reached again from the top (in one call where the system can).
    struct Case {
        std::vector<std::pair<std::string, const char*>> entries;
        const char* link;
        const char* target;
    };
    const std::vector<Case> cases = {
        {{{"a\\x", "a"}}, "a", "../outside"},
        {{{"a/x", "a"}}, "a", "../outside"},
        {{{"d\\sub\\x", "d\\sub"}}, "d/sub", "../../outside"},
        {{{".\\a\\deeper\\x", ".\\a"}}, "a", "../outside"},
        {{{"a\\x", "a"}}, "a", "../nowhere"},
        {{{"d\\one.txt", nullptr}, {"e\\two.txt", nullptr}, {"d\\sub\\x", "d\\sub"}, {"e\\three.txt", nullptr},
          {"d\\four.txt", nullptr}, {"d\\sub\\y", "d\\sub"}},
         "d/sub", "../../outside"},
        {{{"d\\real\\one.txt", nullptr}, {"e\\f\\two.txt", nullptr}, {"d\\real\\three.txt", nullptr},
          {"d\\sub\\deeper\\x", "d\\sub"}, {"d\\real\\four.txt", nullptr}, {"d\\.\\sub\\z", "d\\.\\sub"}},
         "d/sub", "../../outside"},
        {{{"e\\one.txt", nullptr}, {"a\\x", "a"}, {"e\\two.txt", nullptr}, {"a\\y", "a"}, {"e\\g\\three.txt", nullptr}},
         "a", "../outside"},
        {{{"d\\real\\one.txt", nullptr}, {"e\\f\\two.txt", nullptr}, {"g\\h\\three.txt", nullptr},
          {"d\\sub\\x", "d\\sub"}, {"d\\real\\four.txt", nullptr}, {"e\\f\\five.txt", nullptr},
          {"d\\sub\\y", "d\\sub"}, {"g\\h\\six.txt", nullptr}},
         "d/sub", "../../outside"},
    };
    for (const Case& c : cases) {
        for (const std::size_t held : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(c.entries.front().first + " ... (" + std::to_string(c.entries.size()) + " entries), " +
                         (held == 0 ? "the system's number held" : "one held"));
            ArchiveBuilder writer;
            std::string messages;
            std::vector<std::string> extracted;
            for (const auto& entry : c.entries) {
                writer.add(entry.first, entry.second != nullptr ? "through the link" : entry.first);
                messages += "Extracting file: " + entry.first + "\n";
                if (entry.second != nullptr) {
                    messages += "Refusing to extract '" + entry.first + "': '" + entry.second + "' is a link.\n";
                } else {
                    extracted.push_back(entry.first);
                }
            }
            writer.add("ok.txt", "fine");
            Sandbox sandbox(writer.build());
            fs::create_directory("../outside");
            fs::create_directories("d");
            if (!makeLink(c.target, c.link, true)) GTEST_SKIP() << "this system does not let the test make links";
            const auto before = besideWork(sandbox.root());

            FakeDisk disk;
            if (held != 0) disk.holdAtMost(held);
            const auto result = runTool({"e", kArchive}, disk);
            EXPECT_EQ(result.out, banner() + found(static_cast<unsigned>(c.entries.size() + 1), kArchive) + messages +
                                      "Extracting file: ok.txt\n" + closing(kArchive));
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(besideWork(sandbox.root()), before);
            EXPECT_EQ(readFile("ok.txt"), "fine");
            for (const std::string& name : extracted) {
                std::string path = name;
                for (char& ch : path) ch = ch == '\\' ? '/' : ch;
                EXPECT_EQ(readFile(path), name);
            }
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.link)));
        }
    }
}

// Directories made for an entry whose file then cannot be created or written are removed again,
// deepest first; a directory that was there before, or that an earlier entry used, stays.
TEST(Extract, RemovesTheDirectoriesMadeForAnEntryThatFails) {
    const std::string longName(300, 'n');  // longer than any system takes for one part
    struct Case {
        const char* scenario;
        std::vector<std::string> entries;  // the last one fails
        std::function<void()> prepare;
        std::function<void(FakeDisk&)> fail;
        std::string message;  // for the last entry, after its "Extracting file" line
        std::map<std::string, std::string> work;  // afterwards, besides ok.txt
    };
    const std::string tooLong = "File name too long";
    const std::vector<Case> cases = {
        {"two directories made, then a name too long", {"n1\\n2\\" + longName}, [] {}, [](FakeDisk&) {},
         "Can't create file 'n1\\n2\\" + longName + "': " + tooLong + ".\n", {}},
        {"the first one there before", {"n1\\n2\\" + longName}, [] { fs::create_directory("n1"); }, [](FakeDisk&) {},
         "Can't create file 'n1\\n2\\" + longName + "': " + tooLong + ".\n", {{"n1/", ""}}},
        {"both used by an earlier entry", {"n1\\n2\\a.txt", "e\\b.txt", "n1\\n2\\n3\\" + longName}, [] {},
         [](FakeDisk&) {}, "Can't create file 'n1\\n2\\n3\\" + longName + "': " + tooLong + ".\n",
         {{"n1/", ""}, {"n1/n2/", ""}, {"n1/n2/a.txt", "n1\\n2\\a.txt"}, {"e/", ""}, {"e/b.txt", "e\\b.txt"}}},
        {"the volume fills at the first write", {"e\\b.txt", "n1\\n2\\big.bin"}, [] {},
         [](FakeDisk& disk) { disk.failWrite(2); }, "Can't write file 'n1\\n2\\big.bin': No space left on device.\n",
         {{"e/", ""}, {"e/b.txt", "e\\b.txt"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const bool windows = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows;
        if (windows && c.message.find(tooLong) != std::string::npos) continue;
        ArchiveBuilder writer;
        std::string out = found(static_cast<unsigned>(c.entries.size() + 1), kArchive);
        for (const std::string& name : c.entries) {
            writer.add(name, name);
            out += "Extracting file: " + name + "\n";
        }
        out += c.message + "Extracting file: ok.txt\n" + closing(kArchive);
        writer.add("ok.txt", "fine");
        Sandbox sandbox(writer.build());
        c.prepare();
        FakeDisk disk;
        c.fail(disk);
        const auto result = runTool({"e", kArchive}, disk);
        EXPECT_EQ(result.out, banner() + out);
        EXPECT_EQ(result.status, 1);
        auto expected = c.work;
        expected["ok.txt"] = "fine";
        EXPECT_EQ(sandbox.work(), expected);
    }
}

// A directory that cannot be made is named, with the system's reason, rather than reported as the
// file being missing; the directories made on the way to it are removed again.
TEST(Extract, NamesTheDirectoryThatCannotBeMade) {
    struct Case {
        const char* scenario;
        // Makes work/vol; false skips the case on this system.
        std::function<bool()> prepare;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a read-only volume",
         [] {
             fs::create_directory("vol");
             return keb_test::runShell("mount -t tmpfs -o ro,size=64k tmpfs vol 2>/dev/null") == 0;
         },
         "Read-only file system"},
        {"a volume with no inode left",
         [] {
             fs::create_directory("vol");
             // The volume's own directory takes one of the two: n1 takes the other.
             return keb_test::runShell("mount -t tmpfs -o size=64k,nr_inodes=2 tmpfs vol 2>/dev/null") == 0;
         },
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ArchiveBuilder writer;
        writer.add("vol\\n1\\n2\\f", "data");
        writer.add("ok.txt", "fine");
        Sandbox sandbox(writer.build());
        if (!c.prepare()) {
            std::cout << "skipped (needs a mount of tmpfs): " << c.scenario << "\n";
            continue;
        }
        const auto result = runTool({"e", kArchive});
        const auto vol = snapshotTree("vol");
        keb_test::runShell("umount vol");
        const std::string directory = c.reason == "Read-only file system" ? "vol\\n1" : "vol\\n1\\n2";
        EXPECT_EQ(result.out, banner() + found(2, kArchive) + "Extracting file: vol\\n1\\n2\\f\n" +
                                  "Can't create directory '" + directory + "' for file 'vol\\n1\\n2\\f': " + c.reason +
                                  ".\n" + "Extracting file: ok.txt\n" + closing(kArchive));
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(vol.empty());
    }
}

// An interrupt, termination or hang-up while a file that replaces another is written removes the
// temporary file before the process ends as the signal says, where the program installed the guard
// that kebunpack and kebpack install; nothing else is removed, and a signal that the process was
// started ignoring stays ignored. A signal that comes while the file is being created waits until it
// has its name. Without the guard, the library changes nothing: the signal ends the process by its
// default action, and the file stays for a later run to find (see StaleTemporaryFilesGo).
TEST(Extract, AnEndingSignalRemovesTheTemporaryFile) {
    const auto signals = keb_test::endingSignals();
    if (signals.empty()) GTEST_SKIP() << "no signals to send here";
    enum class When { Written, Cleared, Creating };
    struct Case {
        std::string scenario;
        int signal;
        When when;
        bool guard;    // the program's guard is installed
        int ignored;   // ignored from the start
        int endedBy;   // what ends the process (0: it goes on)
        bool left;     // the temporary file is still there afterwards
    };
    std::vector<Case> cases;
    for (const auto& signal : signals) {
        cases.push_back({signal.first, signal.second, When::Written, true, 0, signal.second, false});
    }
    const int interrupt = signals[0].second;
    const int hangUp = signals[2].second;
    cases.push_back({"SIGINT after the name was cleared", interrupt, When::Cleared, true, 0, interrupt, true});
    cases.push_back({"SIGHUP ignored from the start", hangUp, When::Written, true, hangUp, 0, true});
    cases.push_back({"SIGINT while the file is created", interrupt, When::Creating, true, 0, interrupt, false});
    cases.push_back({"SIGINT without the guard", interrupt, When::Written, false, 0, interrupt, true});
    cases.push_back({"SIGINT while the file is created, without the guard", interrupt, When::Creating, false, 0,
                     interrupt, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Sandbox sandbox("");
        fs::create_directory("sub");
        writeFile("sub/kept.txt", "kept");
        const int ended = keb_test::signalThatEnds(
            [&] {
                if (c.guard) keb::platform::removeTemporaryOnEndingSignals();
                keb::platform::NativeHandle directory = keb::platform::kInvalidHandle;
                keb::platform::NativeHandle file = keb::platform::kInvalidHandle;
                char name[keb::platform::kTemporaryNameSize];
                if (!keb::platform::openDirectory("sub", directory)) return;
                keb::platform::Directory sub{directory, "sub"};
                keb::platform::TemporaryInFlight inFlight;
                inFlight.creating();
                if (c.when == When::Creating) std::raise(c.signal);
                if (!keb::platform::createTemporaryIn(sub, "kept.txt", name, file)) return;
                inFlight.named(sub, name);
                keb::platform::writeAll(file, "partial", 7);
                if (c.when == When::Cleared) inFlight.clear();
                std::raise(c.signal);
            },
            c.ignored);
        EXPECT_EQ(ended, c.endedBy);
        const auto work = sandbox.work();
        EXPECT_EQ(work.size(), c.left ? 3u : 2u);
        EXPECT_EQ(work.at("sub/kept.txt"), "kept");
    }
}

// A run killed while it replaces a file (by SIGKILL, which no handler sees) leaves its temporary
// file beside it. The next extraction that replaces a file in that directory removes it, and leaves
// alone what is not such a file of a process that has ended: one of a process that runs (the test's
// own), names of other forms, and a link and a directory of that very form.
TEST(Extract, TemporaryFilesOfEndedProcessesGo) {
    if (keb_test::endingSignals().empty()) GTEST_SKIP() << "no process to kill here";
    class KillingDisk : public keb::platform::SystemDisk {
    public:
        keb::Status createTemporaryIn(const keb::platform::Directory& directory, const char* target, char* name,
                                      keb::platform::NativeHandle& file) override {
            keb::Status made = SystemDisk::createTemporaryIn(directory, target, name, file);
            if (made) keb_test::endAbruptly();
            return made;
        }
    };
    ArchiveBuilder writer;
    writer.add("sub\\f.txt", "new");
    Sandbox sandbox(writer.build());
    fs::create_directory("sub");
    writeFile("sub/f.txt", "old");
    const int killed = keb_test::signalThatEnds([] {
        KillingDisk disk;
        runTool({"e", kArchive}, disk);
    });
    EXPECT_TRUE(keb_test::endedAbruptly(killed)) << killed;
    std::string left;
    for (const auto& item : fs::directory_iterator("sub")) {
        if (keb::platform::isTemporaryName(item.path().filename().string().c_str())) left = item.path().filename().string();
    }
    unsigned long ended = 0;
    std::uint32_t tag = 0;
    ASSERT_TRUE(keb::platform::readTemporaryName(left.c_str(), ended, tag)) << "left: '" << left << "'";
    EXPECT_EQ(readFile("sub/" + left), "");

    const auto temporaryName = [](unsigned long process, const char* target) {
        char name[keb::platform::kTemporaryNameSize];
        keb::platform::nextTemporaryName(name, process, target);
        return std::string(name);
    };
    const std::string running = temporaryName(keb_test::thisProcessNumber(), "f.txt");
    writeFile("sub/" + running, "of a process that runs");
    std::string upper = left;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char earlierForm[keb::platform::kTemporaryNameSize];
    std::snprintf(earlierForm, sizeof earlierForm, ".keb-%lx-3.tmp", ended);
    const std::vector<std::string> otherForms = {upper, earlierForm, left + ".tmp", "x" + left};
    for (const std::string& name : otherForms) writeFile("sub/" + name, "another form");
    const std::string directory = temporaryName(ended, "d");
    fs::create_directory("sub/" + directory);
    const std::string link = temporaryName(ended, "link");
    const bool linked = makeLink("f.txt", "sub/" + link);

    // Run by another process, so that the test's own is one that runs.
    EXPECT_EQ(keb_test::signalThatEnds([] { runTool({"e", kArchive}); }), 0);
    EXPECT_EQ(readFile("sub/f.txt"), "new");
    EXPECT_FALSE(fs::exists("sub/" + left));
    EXPECT_EQ(readFile("sub/" + running), "of a process that runs");
    for (const std::string& name : otherForms) EXPECT_EQ(readFile("sub/" + name), "another form") << name;
    EXPECT_TRUE(fs::is_directory("sub/" + directory));
    if (linked) {
        EXPECT_TRUE(fs::is_symlink("sub/" + link));
    }
}

// A write that fails half-way (here: past the process's file size limit, as a full disk would)
// leaves what the name held exactly as it was, and no temporary file behind.
TEST(Extract, AFailedWriteLeavesWhatWasThere) {
    struct Case {
        const char* scenario;
        std::function<void()> prepare;
        std::map<std::string, std::string> work;  // afterwards, besides ok.txt
    };
    const std::vector<Case> cases = {
        {"nothing there", [] {}, {}},
        {"a file", [] { writeFile("big.bin", "the old content"); }, {{"big.bin", "the old content"}}},
        {"a hard link to a file outside",
         [] { fs::create_hard_link("../sentinel.txt", "big.bin"); }, {{"big.bin", "untouched"}}},
    };
    ArchiveBuilder writer;
    writer.add("big.bin", randomBytes(300000, 5));
    writer.add("ok.txt", "fine");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Sandbox sandbox(writer.build());
        c.prepare();
        const auto before = sandbox.outside();
        if (!keb_test::limitFileSize(200000)) GTEST_SKIP() << "this system has no file size limit to run into";
        const auto result = runTool({"e", kArchive});
        keb_test::unlimitFileSize();
        EXPECT_EQ(result.out, banner() + found(2, kArchive) + "Extracting file: big.bin\n" +
                                  "Can't write file 'big.bin': File too large.\n" + "Extracting file: ok.txt\n" +
                                  closing(kArchive));
        EXPECT_EQ(result.status, 1);
        auto expected = c.work;
        expected["ok.txt"] = "fine";
        EXPECT_EQ(sandbox.work(), expected);
        auto outside = sandbox.outside();
        outside.erase("work/ok.txt");
        EXPECT_EQ(outside, before);
    }
}

// The same, and more, on a disk that fails where the test says, on every system: a volume that fills
// up, a close that fails, an archive that ends or fails to read inside an entry's data.
TEST(Extract, AFailingDiskLeavesWhatWasThere) {
    // The large entry comes last: once the disk has cut the archive short, no more of the directory
    // needs reading.
    ArchiveBuilder writer;
    const std::string big = randomBytes(300000, 5);
    writer.add("ok.txt", "fine");
    writer.add("big.bin", big);
    const std::string archive = writer.build();
    const std::string head = banner() + found(2, kArchive) + "Extracting file: ok.txt\n";
    const std::string bigNext = "Extracting file: big.bin\n";
    const std::uint64_t bigStart = writer.dataPosition(1);
    struct Case {
        const char* scenario;
        std::function<void(FakeDisk&)> fail;
        bool oldFile;  // big.bin holds "the old content" before the run
        std::string out;
        int status;
        std::map<std::string, std::string> work;  // afterwards
    };
    // ok.txt is written with one write; big.bin with one per buffer of the output.
    const std::vector<Case> cases = {
        {"the volume fills at the first write of a new file", [](FakeDisk& disk) { disk.failWrite(2); }, false,
         head + bigNext + "Can't write file 'big.bin': No space left on device.\n" + closing(kArchive), 1,
         {{"ok.txt", "fine"}}},
        {"the volume fills inside a file that replaces one", [](FakeDisk& disk) { disk.failWrite(3); }, true,
         head + bigNext + "Can't write file 'big.bin': No space left on device.\n" + closing(kArchive), 1,
         {{"big.bin", "the old content"}, {"ok.txt", "fine"}}},
        {"closing the written files fails", [](FakeDisk& disk) { disk.failCloseOfWrittenFiles(); }, true,
         head + "Can't write file 'ok.txt': Input/output error.\n" + bigNext +
             "Can't write file 'big.bin': Input/output error.\n" + closing(kArchive),
         1, {{"big.bin", "the old content"}}},
        {"the archive ends inside the data", [&](FakeDisk& disk) { disk.cutReadsAfter(bigStart + 1000); }, true,
         head + bigNext + "File 'big.bin' is truncated: 1000 of 300000 bytes were in the KEB file.\n" +
             closing(kArchive),
         1, {{"big.bin", big.substr(0, 1000)}, {"ok.txt", "fine"}}},
        {"reading the archive fails inside the data", [&](FakeDisk& disk) { disk.failReadsAfter(bigStart + 1000); },
         true, head + bigNext + "Can't read file 'big.bin' from KEB file '../a.keb': Input/output error.\n", 2,
         {{"big.bin", "the old content"}, {"ok.txt", "fine"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Sandbox sandbox(archive);
        if (c.oldFile) writeFile("big.bin", "the old content");
        const auto before = sandbox.outside();
        FakeDisk disk;
        c.fail(disk);
        const auto result = runTool({"e", kArchive}, disk);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, c.status);
        // Nothing else in work/ (no temporary file left), and nothing outside it touched.
        EXPECT_EQ(sandbox.work(), c.work);
        const auto besideWork = [](std::map<std::string, std::string> tree) {
            for (auto file = tree.begin(); file != tree.end();) {
                file = file->first.rfind("work/", 0) == 0 ? tree.erase(file) : std::next(file);
            }
            return tree;
        };
        EXPECT_EQ(besideWork(sandbox.outside()), besideWork(before));
    }
}

// Printing stops, with the system's words, when standard output cannot take the data.
TEST(Extract, PrintStopsWhenTheDataCannotBeWritten) {
    ArchiveBuilder writer;
    writer.add("big.bin", randomBytes(400000, 13));
    writer.add("small.txt", "small\n");
    Sandbox sandbox(writer.build());
    FakeDisk disk;
    disk.failWrite(1);
    const auto result = runTool({"p", kArchive}, disk);
    EXPECT_EQ(result.err, banner() + found(2, kArchive) + "Can't write standard output: No space left on device.\n");
    EXPECT_EQ(result.status, 2);
}

TEST(Extract, ATruncatedEntryReplacesWhatWasThereWithTheBytesPresent) {
    ArchiveBuilder writer;
    writer.addRaw({8, 1000, 590 - 44, 0, 0, keb::encodeName("cut.bin")});
    writer.placeData(590, "0123456789");
    Sandbox sandbox(writer.build());
    writeFile("cut.bin", "the old content");
    const auto result = runTool({"e", kArchive});
    EXPECT_EQ(result.out, banner() + found(1, kArchive) + "Extracting file: cut.bin\n" +
                              "File 'cut.bin' is truncated: 10 of 1000 bytes were in the KEB file.\n" + closing(kArchive));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.work(), (std::map<std::string, std::string>{{"cut.bin", "0123456789"}}));
}

// Before anything is written, the entries' sizes (each only as far as the archive holds its data)
// are added up and compared with the free space: entries that share one block of data count once
// each, as each is written.
TEST(Extract, WritesNothingWhenTheFilesWouldNotFit) {
    Sandbox sandbox("");
    std::uint64_t free = 0;
    ASSERT_TRUE(keb::platform::freeSpace(".", free));
    const std::uint64_t block = 1u << 20;
    // Twice the free space, so that the test holds while other programs free some. Each name is
    // another file: a name that comes again replaces the file written before, which is freed then,
    // so that ten names repeated would fit.
    const std::uint64_t count = 2 * (free / block) + 2;
    if (count > 1000000) GTEST_SKIP() << "too much free space here to exceed it with a small archive";
    // Every entry's data is the same block, right after the directory.
    const auto build = [&](std::uint32_t offset) {
        ArchiveBuilder writer;
        writer.add("..\\refused.bin", "not counted");
        for (std::uint64_t i = 0; i < count; ++i) {
            writer.addRaw(raw("f" + std::to_string(i) + ".bin", static_cast<std::uint32_t>(block), offset));
        }
        // Past the end of the file: counted as the bytes present, none.
        writer.addRaw(raw("far.bin", static_cast<std::uint32_t>(block), 0x7FFFFFF0u));
        return std::make_pair(writer.build(), writer.directoryBase());
    };
    const auto probe = build(0);
    std::string archive = build(static_cast<std::uint32_t>(probe.first.size() - probe.second)).first;
    archive.append(static_cast<std::size_t>(block), 'd');
    sandbox.replaceArchive(archive);
    writeFile("g.bin", "kept");
    const auto before = sandbox.outside();

    const auto result = runTool({"e", kArchive});
    std::uint64_t freeNow = 0;
    ASSERT_TRUE(keb::platform::freeSpace(".", freeNow));
    const std::string head = banner() + found(static_cast<unsigned>(count + 2), kArchive) +
                             "Not enough space to extract KEB file '" + kArchive + "': " +
                             std::to_string(count * block) + " bytes are needed, ";
    // The free space moves with whatever else the system does.
    ASSERT_EQ(result.out.substr(0, head.size()), head);
    EXPECT_NE(result.out.find(" bytes are free.\n", head.size()), std::string::npos);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(sandbox.outside(), before);
    EXPECT_EQ(sandbox.work(), (std::map<std::string, std::string>{{"g.bin", "kept"}}));
}

// On a volume that is really small, nothing is written and what was there stays.
TEST(Extract, WritesNothingOnAVolumeTooSmall) {
    ArchiveBuilder writer;
    const std::string data = randomBytes(400 * 1024, 9);
    writer.add("one.bin", data);
    writer.addRaw(raw("two.bin", 400 * 1024, 0));
    writer.addRaw(raw("six.bin", 400 * 1024, 0));
    Sandbox sandbox(writer.build());
    fs::create_directory("small");
    if (keb_test::runShell("mount -t tmpfs -o size=1m tmpfs small 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here (mount -t tmpfs needs root and a system that allows it)";
    }
    fs::current_path("small");
    writeFile("two.bin", "the old content");
    std::uint64_t free = 0;
    EXPECT_TRUE(keb::platform::freeSpace(".", free));
    keb::platform::VolumeSpace space;
    EXPECT_TRUE(keb::platform::volumeSpace(".", space));
    const std::uint64_t blockSize = space.blockSize;
    const auto result = runTool({"e", "../" + kArchive});
    const auto work = snapshotTree(".");
    // Only what the NAMEs choose counts: one entry fits.
    const auto chosen = runTool({"e", "../" + kArchive, "one.bin"});
    const auto chosenWork = snapshotTree(".");
    fs::current_path("..");
    keb_test::runShell("umount small");
    // one.bin and six.bin are new; two.bin is written beside the old one, whose block is free
    // again once it is replaced.
    EXPECT_EQ(result.out, banner() + found(3, "../" + kArchive) + "Not enough space to extract KEB file '../" + kArchive +
                              "': " + std::to_string(3 * 409600 - blockSize) + " bytes are needed, " +
                              std::to_string(free) + " bytes are free.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(work, (std::map<std::string, std::string>{{"two.bin", "the old content"}}));
    EXPECT_EQ(chosen.status, 0) << chosen.out;
    EXPECT_EQ(chosenWork, (std::map<std::string, std::string>{{"one.bin", data}, {"two.bin", "the old content"}}));
}

// The free-space check counts what extraction really takes, on small volumes of their own: whole
// blocks per file, one of the volume's files per file and directory, and only the entries that
// would be written; and it never refuses what fits.
TEST(Extract, FreeSpaceCheckCountsWhatExtractionTakes) {
    struct Case {
        const char* label;
        const char* options;              // of the tmpfs volume
        std::vector<std::string> names;   // entries of `size` bytes each
        std::size_t size;
        bool fillFirst;                   // extract once, then fill the volume up to 64 KiB
        std::vector<std::string> args;    // after e and the archive
        int status;
        std::string message;              // the start of the refusal, or "" when nothing is refused
    };
    std::vector<std::string> thousand;
    for (int k = 0; k < 1000; ++k) thousand.push_back("d" + std::to_string(k % 10) + "\\f" + std::to_string(k));
    std::vector<std::string> threeHundred(thousand.begin(), thousand.begin() + 300);
    const std::string noSpace = "Not enough space to extract KEB file '../../a.keb': ";
    const std::vector<Case> cases = {
        // 1000 files of 100 bytes take 1000 blocks, far beyond 2 MiB, though their bytes are 100 KB.
        {"whole blocks", "size=2m", thousand, 100, false, {}, 2, noSpace + "4096000 bytes are needed, "},
        // 300 files and 10 directories, on a volume that holds 100 files.
        {"files and directories", "size=8m,nr_inodes=100", threeHundred, 100, false, {}, 2,
         "Not enough room to extract KEB file '../../a.keb': 310 files and directories are to be made, the volume has room for "},
        {"what fits", "size=2m,nr_inodes=400", threeHundred, 100, false, {}, 0, ""},
        // With -k, a name that is taken writes nothing: a second run on a full volume is not refused.
        {"-k on a full volume", "size=1m", {"one.bin", "two.bin"}, 400 * 1024, true, {"-k"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveBuilder writer;
        for (const std::string& name : c.names) writer.add(name, std::string(c.size, 'x'));
        Sandbox sandbox(writer.build());
        fs::create_directory("small");
        if (keb_test::runShell(std::string("mount -t tmpfs -o ") + c.options + " tmpfs small 2>/dev/null") != 0) {
            GTEST_SKIP() << "cannot mount a small file system here (mount -t tmpfs needs root and a system that allows it)";
        }
        fs::current_path("small");
        if (c.fillFirst) {
            ASSERT_EQ(runTool({"e", "../" + kArchive}).status, 0);
            std::uint64_t free = 0;
            ASSERT_TRUE(keb::platform::freeSpace(".", free));
            writeFile("filler", std::string(static_cast<std::size_t>(free - 64 * 1024), 'f'));
        }
        std::vector<std::string> args = {"e", "../" + kArchive};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto before = snapshotTree(".");
        const auto result = runTool(args);
        const auto after = snapshotTree(".");
        fs::current_path("..");
        keb_test::runShell("umount small");
        EXPECT_EQ(result.status, c.status) << result.out;
        const std::string head = banner() + found(static_cast<unsigned>(c.names.size()), "../" + kArchive);
        if (!c.message.empty()) {
            EXPECT_EQ(result.out.substr(0, head.size() + c.message.size()), head + c.message);
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(result.out.find("Not enough"), std::string::npos) << result.out;
        }
    }
}

// Root may fill the blocks that an ext4 volume keeps back from other users, so the free-space check
// counts them for root: on a volume of 8 MiB with half of it reserved, 4 MiB of files fit only there.
TEST(Extract, RootMayFillTheBlocksReservedForIt) {
    ArchiveBuilder writer;
    std::map<std::string, std::string> files;
    std::string lines;
    for (unsigned k = 0; k < 4; ++k) {
        const std::string name = "f" + std::to_string(k) + ".bin";
        files[name] = randomBytes(1024 * 1024, 20 + k);
        writer.add(name, files[name]);
        lines += "Extracting file: " + name + "\n";
    }
    Sandbox sandbox(writer.build());
    if (keb_test::runShell("truncate -s 8M ext4.img && mkfs.ext4 -q -m 50 ext4.img 2>/dev/null && "
                           "mkdir reserved && mount -o loop ext4.img reserved 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot mount an ext4 image here (needs root, a loop device and mkfs.ext4)";
    }
    // Unmounted however the test ends, from outside the volume; a volume still busy a moment after
    // the run is let go lazily rather than left mounted.
    struct Mounted {
        fs::path outside = fs::current_path();
        ~Mounted() {
            std::error_code ignored;
            fs::current_path(outside, ignored);
            keb_test::runShell("umount reserved 2>/dev/null || { sleep 1; umount reserved; } || umount -l reserved");
        }
    } mounted;
    // The volume as the system counts it: blocks free to others, free to root, and their size.
    ASSERT_EQ(keb_test::runShell("stat -f -c '%a %f %S' reserved > space.txt"), 0);
    std::uint64_t available = 0, free = 0, block = 0;
    std::istringstream(readFile("space.txt")) >> available >> free >> block;
    ASSERT_LT(available * block, 4u * 1024 * 1024) << "the files must not fit in the blocks free to others";
    ASSERT_GT(free * block, 5u * 1024 * 1024) << "the files must fit in the blocks free to root";
    fs::current_path("reserved");
    const auto result = runTool({"e", "../" + kArchive});
    auto tree = snapshotTree(".");
    tree.erase("lost+found/");
    EXPECT_EQ(result.out, banner() + found(4, "../" + kArchive) + lines + closing("../" + kArchive));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree, files);
}

// A failing read of the archive is reported with the system's words and stops the run; only a file
// that really ends early is "not correct" or truncated.
TEST(Extract, ReportsReadErrorsAsSuch) {
    // The words of the failure that the disk gives.
    const std::string reason = FakeDisk::ioError().message();

    ArchiveBuilder writer;
    for (int i = 0; i < 40; ++i) writer.add("file-" + std::to_string(100 + i) + ".txt", "data " + std::to_string(i));
    writer.add("big.bin", randomBytes(5000, 2));
    const std::string archive = writer.build();
    // Records that lie wholly within the first 600 bytes.
    unsigned listed = 0;
    while (writer.recordPosition(listed + 1) <= 600) ++listed;
    std::string rows;
    for (unsigned i = 0; i < listed; ++i) {
        rows += keb_test::listRow("file-" + std::to_string(100 + i) + ".txt", std::to_string(i).size() + 5,
                                  writer.dataPosition(i));
    }
    std::string extracted;
    for (int i = 0; i < 40; ++i) extracted += "Extracting file: file-" + std::to_string(100 + i) + ".txt\n";
    struct Case {
        const char* scenario;
        const char* operation;
        std::int64_t budget;  // bytes read before reads fail
        std::string out;
        bool smallFilesWritten;
    };
    const std::vector<Case> cases = {
        {"at the start", "l", 0, "Can't read KEB file '../a.keb': " + reason + ".\n", false},
        {"in the header", "e", 20, "Can't read KEB file '../a.keb': " + reason + ".\n", false},
        {"in the directory", "l", 600,
         found(41, kArchive) + keb_test::kListHeader + rows + "Can't read KEB file '../a.keb': " + reason + ".\n",
         false},
        {"in an entry's data", "e", static_cast<std::int64_t>(writer.dataPosition(0)),
         found(41, kArchive) + "Extracting file: file-100.txt\nCan't read file 'file-100.txt' from KEB file '../a.keb': " +
             reason + ".\n", false},
        {"in the last entry's data", "e", static_cast<std::int64_t>(writer.dataPosition(40) + 1000),
         found(41, kArchive) + extracted + "Extracting file: big.bin\nCan't read file 'big.bin' from KEB file '../a.keb': " +
             reason + ".\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Sandbox sandbox(archive);
        writeFile("file-100.txt", "the old content");
        writeFile("big.bin", "the old content");
        FakeDisk disk;
        disk.failReadsAfter(static_cast<std::uint64_t>(c.budget));
        const auto result = runTool({c.operation, kArchive}, disk);
        EXPECT_EQ(result.out, banner() + c.out);
        EXPECT_EQ(result.status, 2);
        const auto work = sandbox.work();
        EXPECT_EQ(work.at("file-100.txt"), c.smallFilesWritten ? "data 0" : "the old content");
        EXPECT_EQ(work.at("big.bin"), "the old content");
        EXPECT_EQ(work.size(), c.smallFilesWritten ? 41u : 2u);
    }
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
        ArchiveBuilder writer;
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

namespace {

// The names that a run's lines report as failed: "Refusing to extract 'N': ...", "Can't create file
// 'N': ..." (e) and "Can't extract 'N': ..." (t), and the other per-entry failures of both.
std::set<std::string> failedNames(const std::string& out) {
    static const char* const kStarts[] = {"Refusing to extract '", "Can't create file '", "Can't extract '",
                                          "Can't write file '", "Skipping '", "File '"};
    std::set<std::string> names;
    std::size_t line = 0;
    while (line < out.size()) {
        std::size_t end = out.find('\n', line);
        if (end == std::string::npos) end = out.size();
        const std::string text = out.substr(line, end - line);
        // "Can't create directory 'DIR' for file 'NAME': REASON." names the entry second.
        static const char kDirectory[] = "Can't create directory '";
        static const char kForFile[] = "' for file '";
        const std::size_t forFile = text.find(kForFile);
        if (text.compare(0, std::strlen(kDirectory), kDirectory) == 0 && forFile != std::string::npos) {
            const std::size_t from = forFile + std::strlen(kForFile);
            const std::size_t close = text.find("': ", from);
            if (close != std::string::npos) names.insert(text.substr(from, close - from));
        }
        for (const char* start : kStarts) {
            if (text.compare(0, std::strlen(start), start) != 0) continue;
            const std::size_t close = text.find("': ", std::strlen(start));
            if (close != std::string::npos) names.insert(text.substr(std::strlen(start), close - std::strlen(start)));
        }
        line = end + 1;
    }
    return names;
}

// The directories that extraction makes for `names`: every leading part, "." and empty parts left
// out, with '/' between parts and at the end, as snapshotTree shows them.
std::set<std::string> directoriesFor(const std::vector<std::string>& names) {
    std::set<std::string> directories;
    for (const std::string& name : names) {
        std::string path;
        std::size_t k = 0;
        while (true) {
            const std::size_t end = name.find_first_of("\\/", k);
            if (end == std::string::npos) break;
            const std::string part = name.substr(k, end - k);
            if (!part.empty() && part != ".") {
                path += part + "/";
                directories.insert(path);
            }
            k = end + 1;
        }
    }
    return directories;
}

}  // namespace

// t predicts e: run into an empty directory, both report the same entries as failed and end with
// the same status. Each row is an archive of empty entries, with the entries expected to fail. The
// directories left after e are those of the entries extracted, and no others.
TEST(Extract, TestPredictsWhichEntriesExtractionFails) {
    const bool windows = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows;
    const std::string longPart(256, 'x');
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::set<std::string> failing;
    };
    const std::vector<Case> cases = {
        {"the current directory", {".", "ok"}, {"."}},
        {"a directory's own '.'", {"e\\.", "ok"}, {"e\\."}},
        {"a trailing separator", {"f\\", "f/"}, {"f\\", "f/"}},
        {"a file, then a name below it", {"a", "a\\b", "a\\.\\c\\d"}, {"a\\b", "a\\.\\c\\d"}},
        {"a directory, then a file of its name", {"c\\d", "c", "c\\\\"}, {"c", "c\\\\"}},
        {"a deeper directory, then a file of its name", {"p\\q\\r", "p/q", "p\\.\\q"}, {"p/q", "p\\.\\q"}},
        {"one name spelled three ways is one file", {"d\\x", "d/x", "d\\.\\x", "x", "x"}, {}},
        {"a part of 255 bytes", {"k\\" + std::string(255, 'y'), std::string(255, 'z')}, {}},
        {"a file's part over 255 bytes", {longPart, "k\\" + longPart, "ok"}, {longPart, "k\\" + longPart}},
        {"a directory's part over 255 bytes", {"g\\" + longPart + "\\h", "g"}, {"g\\" + longPart + "\\h"}},
        {"names that differ in case", {"A", "a\\b"}, windows ? std::set<std::string>{"a\\b"} : std::set<std::string>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveBuilder writer;
        for (const std::string& name : c.names) writer.add(name, "");
        Sandbox sandbox(writer.build());
        const auto tested = runTool({"t", kArchive});
        const auto extracted = runTool({"e", kArchive});
        const int status = c.failing.empty() ? 0 : 1;
        EXPECT_EQ(failedNames(tested.out), c.failing) << tested.out;
        EXPECT_EQ(tested.status, status);
        EXPECT_EQ(failedNames(extracted.out), c.failing) << extracted.out;
        EXPECT_EQ(extracted.status, status);
        std::vector<std::string> extractedNames;
        for (const std::string& name : c.names) {
            if (c.failing.count(name) == 0) extractedNames.push_back(name);
        }
        std::set<std::string> directories;
        for (const auto& item : sandbox.work()) {
            if (!item.first.empty() && item.first.back() == '/') directories.insert(item.first);
        }
        EXPECT_EQ(directories, directoriesFor(extractedNames));
    }
}

// The cases above that need links or a small volume, on a disk that pretends them: so they also
// run where the system makes no links and mounts no small volumes (Windows under Wine). The texts
// are the same as with real links.
TEST(Extract, RefusesDirectoryPartsThatArePretendedLinks) {
    struct Case {
        std::vector<std::pair<std::string, const char*>> entries;  // as RefusesDirectoryPartsThatAreLinks
        const char* link;
    };
    const std::vector<Case> cases = {
        {{{"a\\x", "a"}}, "a"},
        {{{"a/x", "a"}}, "a"},
        {{{"d\\sub\\x", "d\\sub"}}, "d/sub"},
        {{{".\\a\\deeper\\x", ".\\a"}}, "a"},
        {{{"d\\one.txt", nullptr}, {"e\\two.txt", nullptr}, {"d\\sub\\x", "d\\sub"}, {"e\\three.txt", nullptr},
          {"d\\four.txt", nullptr}, {"d\\sub\\y", "d\\sub"}},
         "d/sub"},
        {{{"d\\real\\one.txt", nullptr}, {"e\\f\\two.txt", nullptr}, {"d\\real\\three.txt", nullptr},
          {"d\\sub\\deeper\\x", "d\\sub"}, {"d\\real\\four.txt", nullptr}, {"d\\.\\sub\\z", "d\\.\\sub"}},
         "d/sub"},
        {{{"d\\real\\one.txt", nullptr}, {"e\\f\\two.txt", nullptr}, {"g\\h\\three.txt", nullptr},
          {"d\\sub\\x", "d\\sub"}, {"d\\real\\four.txt", nullptr}, {"e\\f\\five.txt", nullptr},
          {"d\\sub\\y", "d\\sub"}, {"g\\h\\six.txt", nullptr}},
         "d/sub"},
    };
    for (const Case& c : cases) {
      for (const std::size_t held : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(c.entries.front().first + " ... (" + std::to_string(c.entries.size()) + " entries), " +
                     (held == 0 ? "the system's number held" : "one held"));
        ArchiveBuilder writer;
        std::string messages;
        std::map<std::string, std::string> expected{{"ok.txt", "fine"}};
        for (const auto& entry : c.entries) {
            writer.add(entry.first, entry.second != nullptr ? "through the link" : entry.first);
            messages += "Extracting file: " + entry.first + "\n";
            if (entry.second != nullptr) {
                messages += "Refusing to extract '" + entry.first + "': '" + entry.second + "' is a link.\n";
                continue;
            }
            std::string path = entry.first;
            for (char& ch : path) ch = ch == '\\' ? '/' : ch;
            expected[path] = entry.first;
            for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                expected[path.substr(0, slash + 1)] = "";
            }
        }
        writer.add("ok.txt", "fine");
        Sandbox sandbox(writer.build());
        FakeDisk disk;
        disk.pretendLink(c.link);
        if (held != 0) disk.holdAtMost(held);
        const auto result = runTool({"e", kArchive}, disk);
        EXPECT_EQ(result.out, banner() + found(static_cast<unsigned>(c.entries.size() + 1), kArchive) + messages +
                                  "Extracting file: ok.txt\n" + closing(kArchive));
        EXPECT_EQ(result.status, 1);
        // Nothing was made where the link stands.
        EXPECT_EQ(sandbox.work(), expected);
      }
    }
}

// Each file costs one create, whatever order the archive holds its entries in, and each directory
// is made or opened once while the directories are held open; one no longer held is reached again
// in one call from the destination where the system has such a call (otherwise its parts are
// opened again).
TEST(Extract, ReachesEachFileWithOneCreateInAnyOrder) {
    // An entry's name as a path here: '/' between parts, empty and "." parts left out.
    const auto plainPath = [](const std::string& name) {
        std::string path;
        std::string part;
        for (std::size_t k = 0; k <= name.size(); ++k) {
            if (k < name.size() && name[k] != '\\' && name[k] != '/') {
                part += name[k];
                continue;
            }
            if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
            part.clear();
        }
        return path;
    };
    struct Case {
        const char* order;
        std::vector<std::string> entries;
        unsigned directories;  // the directory parts of all the names
    };
    const std::vector<Case> cases = {
        {"sorted by directory", {"a\\1", "a\\2", "a\\b\\3", "a\\b\\4", "c\\5", "c\\6", "top"}, 3},
        {"interleaved", {"a\\1", "c\\5", "a\\b\\3", "c\\6", "a\\2", "d\\e\\7", "a\\b\\4", "top", "d\\e\\8", "c\\9"}, 5},
        {"interleaved, with other spellings", {"a\\1", "c/5", ".\\a\\2", "c\\\\6", "a/./3"}, 2},
    };
    for (const Case& c : cases) {
        for (const std::size_t held : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            SCOPED_TRACE(std::string(c.order) + ", " + std::to_string(held) + " held (0: the system's number)");
            ArchiveBuilder writer;
            std::string messages;
            std::map<std::string, std::string> expected;
            for (const std::string& name : c.entries) {
                writer.add(name, "data of " + name);
                messages += "Extracting file: " + name + "\n";
            }
            Sandbox sandbox(writer.build());
            FakeDisk disk;
            if (held != 0) disk.holdAtMost(held);
            const auto result = runTool({"e", kArchive}, disk);
            EXPECT_EQ(result.out, banner() + found(static_cast<unsigned>(c.entries.size()), kArchive) + messages +
                                      closing(kArchive));
            EXPECT_EQ(result.status, 0);
            for (const std::string& name : c.entries) EXPECT_EQ(readFile(plainPath(name)), "data of " + name);
            EXPECT_EQ(disk.reaching.creates, c.entries.size());
            // Held open throughout, each directory is opened or made once.
            if (held == 0) {
                EXPECT_EQ(disk.reaching.directoryParts, c.directories);
            }
        }
    }
}

TEST(Extract, NeverWritesOverTheArchiveReachedThroughPretendedLinks) {
    ArchiveBuilder writer;
    writer.add("a.keb", "would truncate the archive");
    writer.add(".\\a.keb", "another spelling");
    writer.add("link.keb", "a hard link to it");
    writer.add("alias.keb", "a symbolic link to it");
    writer.add("d\\alias.keb", "a link to it in a directory");
    writer.add("ok.txt", "fine");
    const std::string archive = writer.build();
    ScopedWorkDir dir;
    writeFile("a.keb", archive);
    FakeDisk disk;
    disk.pretendArchiveAt("link.keb");
    disk.pretendArchiveAt("alias.keb");

    const auto result = runTool({"e", "a.keb"}, disk);
    EXPECT_EQ(result.out, banner() + found(6, "a.keb") +
                              "Extracting file: a.keb\nRefusing to extract 'a.keb': it is the KEB file being read.\n"
                              "Extracting file: .\\a.keb\nRefusing to extract '.\\a.keb': it is the KEB file being read.\n"
                              "Extracting file: link.keb\nRefusing to extract 'link.keb': it is the KEB file being read.\n"
                              "Extracting file: alias.keb\nRefusing to extract 'alias.keb': it is the KEB file being read.\n"
                              "Extracting file: d\\alias.keb\nRefusing to extract 'd\\alias.keb': it is the KEB file being read.\n"
                              "Extracting file: ok.txt\n" + closing("a.keb"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile("a.keb"), archive);
    EXPECT_EQ(snapshotTree("."), (std::map<std::string, std::string>{{"a.keb", archive}, {"d/", ""}, {"ok.txt", "fine"}}));
}

// The free-space check on a pretended volume: whole blocks per file, one of the volume's files per
// file and directory, a replaced file's blocks freed once it is replaced, -k and NAMEs counting only
// what is written. One row per volume and archive.
TEST(Extract, FreeSpaceCheckCountsWhatExtractionTakesOnAPretendedVolume) {
    struct Case {
        const char* label;
        std::uint64_t freeBytes;
        std::uint64_t freeFiles;  // 0: the volume does not count its files
        std::vector<std::pair<std::string, std::size_t>> entries;  // name, size
        std::map<std::string, std::string> before;  // in work/ before the run
        std::vector<std::string> args;              // after e and the archive
        int status;
        std::string refusal;  // the line instead of the run, or "" when it runs
    };
    const std::uint64_t block = 4096;
    std::vector<std::pair<std::string, std::size_t>> twenty;
    for (int k = 0; k < 20; ++k) twenty.push_back({"d" + std::to_string(k % 2) + "\\f" + std::to_string(k), 100});
    const std::string noSpace = "Not enough space to extract KEB file '" + kArchive + "': ";
    const std::string noRoom = "Not enough room to extract KEB file '" + kArchive + "': ";
    const std::vector<Case> cases = {
        {"whole blocks", 10 * block, 0, twenty, {}, {}, 2,
         noSpace + std::to_string(20 * block) + " bytes are needed, " + std::to_string(10 * block) + " bytes are free.\n"},
        {"files and directories", 100 * block, 5, twenty, {}, {}, 2,
         noRoom + "22 files and directories are to be made, the volume has room for 5.\n"},
        {"what fits", 20 * block, 22, twenty, {}, {}, 0, ""},
        {"NAMEs choose what counts", 10 * block, 0, twenty, {}, {"d0"}, 0, ""},
        {"a replaced file is freed", 2 * block, 0, {{"two.bin", 2 * block}, {"new.bin", block}},
         {{"two.bin", std::string(2 * block, 'o')}}, {}, 0, ""},
        {"but held while both exist", block, 0, {{"two.bin", 2 * block}}, {{"two.bin", std::string(2 * block, 'o')}},
         {}, 2, noSpace + std::to_string(2 * block) + " bytes are needed, " + std::to_string(block) + " bytes are free.\n"},
        {"-k writes nothing over what stands", block, 0, {{"two.bin", 2 * block}},
         {{"two.bin", std::string(2 * block, 'o')}}, {"-k"}, 0, ""},
        {"refused names take nothing", 0, 0, {{"..\\up.bin", block}}, {}, {}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveBuilder writer;
        for (const auto& entry : c.entries) writer.add(entry.first, std::string(entry.second, 'x'));
        Sandbox sandbox(writer.build());
        for (const auto& file : c.before) writeFile(file.first, file.second);
        FakeDisk disk;
        keb::platform::VolumeSpace space;
        space.freeBytes = c.freeBytes;
        space.blockSize = block;
        space.filesCounted = c.freeFiles != 0;
        space.freeFiles = c.freeFiles;
        disk.pretendVolume(space);
        std::vector<std::string> args = {"e", kArchive};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = runTool(args, disk);
        EXPECT_EQ(result.status, c.status) << result.out;
        const std::string head = banner() + found(static_cast<unsigned>(c.entries.size()), kArchive);
        if (!c.refusal.empty()) {
            EXPECT_EQ(result.out, head + c.refusal);
            EXPECT_EQ(sandbox.work(), c.before);
        } else {
            EXPECT_EQ(result.out.find("Not enough"), std::string::npos) << result.out;
        }
    }
}

TEST(Extract, BatchedSmallFilesEndAsEntryByEntryOnTwoThreads) {
    // Small files are written in batches, on two threads where there are two: one thread from the
    // batch's front, the other from its back. Whatever the order the threads come to them in, the
    // messages and the files are those of writing one entry after the other, which one thread does.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::map<std::string, std::string> before;  // files in the work directory beforehand
        bool closesFail;
        std::map<std::string, std::string> some;  // some of the files afterwards
    };
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 300; ++i) {
        many.emplace_back("d" + std::to_string(i % 7) + "\\s" + std::to_string(i % 3) + "\\f" + std::to_string(i),
                          std::string(static_cast<std::size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26)));
    }
    many.emplace_back("big.bin", randomBytes(100 * 1024, 7));
    many.emplace_back("empty", "");
    // Extracting again over an earlier run's files: batches stop for a while after one whose names
    // were mostly taken, and start again.
    std::vector<std::pair<std::string, std::string>> again;
    std::map<std::string, std::string> earlier;
    std::map<std::string, std::string> replaced;
    for (int i = 0; i < 1200; ++i) {
        const std::string path = "r" + std::to_string(i % 5) + "/g" + std::to_string(i);
        again.emplace_back("r" + std::to_string(i % 5) + "\\g" + std::to_string(i), "new " + std::to_string(i));
        replaced[path] = "new " + std::to_string(i);
        if (i < 700 || i % 50 == 0) earlier[path] = "old";
    }
    const std::vector<Case> cases = {
        {"names that meet",
         {{"d\\f", "1"}, {"d\\F", "2"}, {"D\\f", "3"}, {"d\\f", "4"}, {"x", "5"}, {"x\\y", "6"}, {"z\\w", "7"},
          {"z", "8"}, {"k\\LONGNA~1", "9"}, {"k\\longname.txt", "10"}, {"m\\n\\o", "11"}, {"m\\n", "12"},
          {"top", "13"}, {"top", "14"}},
         {},
         false,
         {{"x", "5"}, {"z/w", "7"}, {"k/longname.txt", "10"}, {"m/n/o", "11"}, {"top", "14"}}},
        {"more than a batch, interleaved, with a large and an empty file", many, {}, false,
         {{"d3/s1/f10", many[10].second}, {"big.bin", many[300].second}, {"empty", ""}}},
        {"names taken already",
         {{"old\\a", "new a"}, {"old\\b", "new b"}, {"fresh\\c", "c"}},
         {{"old/a", "old a"}, {"old/b", "old b"}},
         false,
         {{"old/a", "new a"}, {"old/b", "new b"}, {"fresh/c", "c"}}},
        {"extracted again over most of an earlier run's files", again, earlier, false, replaced},
        {"every close fails, in new directories",
         {{"n\\a", "1"}, {"n\\m\\b", "2"}, {"top", "3"}, {"n\\c", "4"}},
         {},
         true,
         {}},
    };
    for (const Case& c : cases) {
        ArchiveBuilder writer;
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            writer.add(c.entries[k].first, c.entries[k].second, k % 2 == 0 ? 0 : 1);
        }
        const std::string archive = writer.build();
        keb_test::RunResult first;
        std::map<std::string, std::string> firstTree;
        for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " thread(s)");
            Sandbox sandbox(archive);
            for (const auto& file : c.before) keb_test::put(file.first, file.second);
            FakeDisk disk;
            disk.writeOnThreads(threads);
            if (c.closesFail) disk.failCloseOfWrittenFiles();
            const auto result = runTool({"e", kArchive}, disk);
            const auto tree = sandbox.work();
            for (const auto& file : c.some) EXPECT_EQ(readFile(file.first), file.second) << file.first;
            if (c.closesFail) {
                // Nothing was written: the directories made for the files are gone again.
                EXPECT_TRUE(tree.empty());
                EXPECT_EQ(result.status, 1);
            }
            if (threads == 1) {
                first = result;
                firstTree = tree;
            } else {
                EXPECT_EQ(result.out, first.out);
                EXPECT_EQ(result.status, first.status);
                EXPECT_EQ(tree, firstTree);
            }
        }
    }
}

// An extraction ended by a signal leaves only whole files: a new file is created marked unfinished
// (on POSIX the sticky bit, on Windows a deletion on close) and marked whole once all of it is
// written, or, for the small files' batch on POSIX, listed with its size in a record of the run in
// the destination before it is created. With the program's guard, Ctrl+C, SIGTERM and SIGHUP remove
// the new files being created or written, on either thread of the batch, as well as a large one, and
// the record; SIGKILL leaves them marked or listed, and the next run, even with -k, takes such a file
// for what it is and writes the entry again, while a file of the user's at an entry's name stays.
TEST(Extract, AnInterruptedExtractionLeavesOnlyWholeFiles) {
    const auto signals = keb_test::endingSignals();
    if (signals.empty()) GTEST_SKIP() << "no signals to send here";
    enum class Moment { Creating, HalfWritten, WrittenNotFinished };
    // Ends the process at a moment of the `at`-th file created: a signal sent to the process (the
    // thread that meets the moment may block every signal), then a pause long enough for it to land.
    class EndingDisk : public FakeDisk {
    public:
        EndingDisk(int signal, Moment moment, unsigned at) : signal_(signal), moment_(moment), at_(at) {}
        keb::platform::CreateResult createUnfinishedIn(const keb::platform::Directory& directory, const char* name,
                                                       NativeHandle& file) override {
            const unsigned number = ++creates_;
            if (number == at_ && moment_ == Moment::Creating) end();
            keb::platform::CreateResult created = FakeDisk::createUnfinishedIn(directory, name, file);
            if (number == at_) chosen_ = file;
            return created;
        }
        keb::platform::CreateResult createBeneath(const keb::platform::Directory& root, const char* path,
                                                  NativeHandle& file) override {
            keb::platform::CreateResult created = FakeDisk::createBeneath(root, path, file);
            if (created.outcome == keb::platform::CreateOutcome::Created && ++creates_ == at_) chosen_ = file;
            return created;
        }
        Status writeAll(NativeHandle file, const void* buffer, std::size_t size) override {
            if (file != chosen_ || moment_ != Moment::HalfWritten || size < 2) return FakeDisk::writeAll(file, buffer, size);
            const Status half = FakeDisk::writeAll(file, buffer, size / 2);
            end();
            return half;
        }
        Status finishFile(NativeHandle file, unsigned mode) override {
            if (file == chosen_ && moment_ == Moment::WrittenNotFinished) end();
            return FakeDisk::finishFile(file, mode);
        }
        // A file listed in the record is whole once written: the moment before its close.
        Status closeFile(NativeHandle file) override {
            if (file == chosen_ && moment_ == Moment::WrittenNotFinished) end();
            return FakeDisk::closeFile(file);
        }

    private:
        void end() {
            if (signal_ == 0) keb_test::endAbruptly();
            keb_test::signalThisProcess(signal_);
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        int signal_;
        Moment moment_;
        unsigned at_;
        std::atomic<unsigned> creates_{0};
        std::atomic<NativeHandle> chosen_{keb::platform::kInvalidHandle};
    };

    ArchiveBuilder writer;
    std::map<std::string, std::string> entries;
    for (int k = 0; k < 40; ++k) {
        const std::string name = std::string(k % 2 == 0 ? "d1\\" : "d2\\") + "f" + std::to_string(k) + ".txt";
        entries[name] = std::string(100 + 37 * k, static_cast<char>('a' + k % 26));
    }
    entries["big.bin"] = randomBytes(300 * 1024, 7);
    entries["mine.txt"] = "from the archive";
    for (const auto& entry : entries) writer.add(entry.first, entry.second);
    const auto onDisk = [](const std::string& name) {
        std::string path = name;
        for (char& c : path) c = c == '\\' ? '/' : c;
        return path;
    };
    struct Case {
        std::string scenario;
        int signal;  // 0: SIGKILL
        Moment moment;
        unsigned at;  // the file created at whose moment the process ends
    };
    std::vector<Case> cases;
    for (const auto& signal : signals) {
        cases.push_back({signal.first + ", a small file half written", signal.second, Moment::HalfWritten, 9});
    }
    const int interrupt = signals[0].second;
    cases.push_back({"SIGINT while a small file is created", interrupt, Moment::Creating, 12});
    cases.push_back({"SIGINT, a small file written but not marked whole", interrupt, Moment::WrittenNotFinished, 5});
    cases.push_back({"SIGINT, the large file half written", interrupt, Moment::HalfWritten, 1});
    cases.push_back({"SIGKILL, a small file half written", 0, Moment::HalfWritten, 9});
    cases.push_back({"SIGKILL, the large file written but not marked whole", 0, Moment::WrittenNotFinished, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Sandbox sandbox(writer.build());
        writeFile("mine.txt", "the user's own");
        // The large entry comes first in the directory order (byte order here): file 1.
        const int ended = keb_test::signalThatEnds([&] {
            keb::platform::removeTemporaryOnEndingSignals();
            EndingDisk disk(c.signal, c.moment, c.at);
            disk.writeOnThreads(2);
            runTool({"e", kArchive, "-k"}, disk);
        });
        if (c.signal == 0) {
            EXPECT_TRUE(keb_test::endedAbruptly(ended)) << ended;
        } else {
            EXPECT_EQ(ended, c.signal);
        }
        // Every file there is whole or the user's; none is marked unfinished after a signal the guard
        // takes, and none is a temporary one or a record. After SIGKILL, a file that is not whole is
        // marked, or shorter than its entry with a record of the run in the destination.
        std::size_t unfinished = 0;
        std::size_t short_ = 0;
        std::size_t records = 0;
        for (const auto& item : fs::recursive_directory_iterator(".")) {
            if (!item.is_regular_file()) continue;
            const std::string name = fs::relative(item.path(), ".").generic_string();
            const bool marked = (item.status().permissions() & fs::perms::sticky_bit) != fs::perms::none;
            if (marked) {
                ++unfinished;
                continue;
            }
            if (name == "mine.txt") {
                EXPECT_EQ(readFile(name), "the user's own");
                continue;
            }
            if (name.rfind(".keb-", 0) == 0) {
                ++records;
                continue;
            }
            std::string entry = name;
            for (char& ch : entry) ch = ch == '/' ? '\\' : ch;
            ASSERT_TRUE(entries.count(entry) != 0) << "not an entry's file: " << name;
            const std::string content = readFile(name);
            if (c.signal == 0 && content.size() < entries[entry].size() &&
                content == entries[entry].substr(0, content.size())) {
                ++short_;
                continue;
            }
            EXPECT_EQ(content, entries[entry]) << name;
        }
        EXPECT_EQ(unfinished + short_ != 0, c.signal == 0);
        EXPECT_EQ(records != 0, c.signal == 0 && short_ != 0);
        // The next run with -k completes the rest, the user's file kept.
        const auto again = runTool({"e", kArchive, "-k"});
        EXPECT_EQ(again.status, 0) << again.out;
        for (const auto& entry : entries) {
            if (entry.first == "mine.txt") continue;
            EXPECT_EQ(readFile(onDisk(entry.first)), entry.second) << entry.first;
            EXPECT_EQ(fs::status(onDisk(entry.first)).permissions() & fs::perms::sticky_bit, fs::perms::none);
        }
        EXPECT_EQ(readFile("mine.txt"), "the user's own");
    }
}

// The record that a killed run left in the destination (the small files' batch lists its files there
// instead of marking each one) makes the next run take only that run's files that were not whole for
// unfinished: a file listed there and shorter than its size, changed after the record was made.
// A file of the user's that was there before (even a moment before), one grown past its size since,
// one whole, one of a batch that ended whole (cut by the user since), or one reached through a link
// are not touched; the record goes.
TEST(Extract, ARecordOfAKilledRunMarksOnlyItsFilesThatWereNotWhole) {
    if (!keb::platform::unfinishedFilesNeedARecord() || keb_test::endingSignals().empty()) {
        GTEST_SKIP() << "no record is kept here";
    }
    const std::string full(100, 'a');
    ArchiveBuilder writer;
    for (const char* name : {"d\\short.txt", "d\\whole.txt", "d\\grown.txt", "d\\cut.txt", "old.txt"}) {
        writer.add(name, full);
    }
    Sandbox sandbox(writer.build());
    writeFile("old.txt", "the user's own");  // shorter than its entry, and there before the record
    fs::create_directories("d");
    fs::create_directories("../outside");
    fs::create_symlink("../outside", "e");
    // A run that lists its files, writes some and is killed.
    const int killed = keb_test::signalThatEnds([&] {
        keb::platform::Directory root;
        if (!keb::platform::openDirectory(".", root.handle)) std::_Exit(3);
        char name[keb::platform::kTemporaryNameSize];
        keb::platform::NativeHandle record = keb::platform::kInvalidHandle;
        keb::platform::ChangeTime made;
        if (!keb::platform::createUnfinishedRecordIn(root, name, record, made)) std::_Exit(3);
        std::string text;
        keb::platform::startRecord(text, made);
        keb::platform::addToRecord(text, "d/cut.txt", full.size());
        keb::platform::addBatchEndToRecord(text);
        for (const char* path : {"d/short.txt", "d/whole.txt", "d/grown.txt", "old.txt", "e/reached.txt"}) {
            keb::platform::addToRecord(text, path, full.size());
        }
        text += "12";  // the kill came while the record was written
        keb::platform::writeAll(record, text.data(), text.size());
        // Past the clock's tick of the record, as the run's own files are once it lists them alone.
        for (;;) {
            keb::platform::NativeHandle probe = keb::platform::kInvalidHandle;
            keb::platform::createIn(root, "probe", probe);
            const bool later = keb::platform::changedAfter(probe, made);
            keb::platform::closeHandle(probe);
            keb::platform::removeIn(root, "probe");
            if (later) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writeFile("d/short.txt", full.substr(0, 40));
        writeFile("d/whole.txt", full);
        writeFile("d/grown.txt", full + "and more of the user's");
        writeFile("d/cut.txt", "cut by the user");
        writeFile("../outside/reached.txt", "short");
        keb_test::endAbruptly();
    });
    ASSERT_TRUE(keb_test::endedAbruptly(killed)) << killed;

    const auto result = runTool({"e", kArchive, "-k"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(readFile("d/short.txt"), full);
    EXPECT_EQ(readFile("d/whole.txt"), full);
    EXPECT_EQ(readFile("d/grown.txt"), full + "and more of the user's");
    EXPECT_EQ(readFile("d/cut.txt"), "cut by the user");
    EXPECT_EQ(readFile("old.txt"), "the user's own");
    EXPECT_EQ(readFile("../outside/reached.txt"), "short");
    EXPECT_EQ(fs::status("../outside/reached.txt").permissions() & fs::perms::sticky_bit, fs::perms::none);
    for (const auto& item : fs::recursive_directory_iterator(".")) {
        EXPECT_FALSE(keb::platform::isTemporaryName(item.path().filename().string().c_str())) << item.path();
        if (item.is_regular_file()) {
            EXPECT_EQ(item.status().permissions() & fs::perms::sticky_bit, fs::perms::none) << item.path();
        }
    }
    fs::remove_all("../outside");
}

// Where the destination's file system may fold names beyond ASCII (Windows; a case-folding
// directory), two spellings of different lengths may name one file, and the two threads of the small
// files' batch would race for it: a name with a byte from 0x80 up is then written in its turn, alone,
// while no other file is being created. Where names compare byte for byte (Linux's own file systems)
// it is batched as any other. Either way every file is written as entry by entry.
TEST(Extract, NamesBeyondAsciiAreNotBatchedWhereTheFileSystemMayFoldThem) {
    class FoldingDisk : public FakeDisk {
    public:
        explicit FoldingDisk(bool exact) : exact_(exact) {}
        bool namesCompareExactly(const keb::platform::Directory&) override { return exact_; }
        keb::platform::CreateResult createUnfinishedIn(const keb::platform::Directory& directory, const char* name,
                                                       NativeHandle& file) override {
            const bool high = std::any_of(name, name + std::strlen(name), [](char c) { return (c & 0x80) != 0; });
            const int others = creating_++;
            if (high && others > 0) ++highBeside;
            keb::platform::CreateResult created = FakeDisk::createUnfinishedIn(directory, name, file);
            if (high && creating_.load() > 1) ++highBeside;
            --creating_;
            return created;
        }
        std::atomic<int> highBeside{0};  // creates of such names while another create was under way

    private:
        bool exact_;
        std::atomic<int> creating_{0};
    };
    ArchiveBuilder writer;
    std::map<std::string, std::string> expected;
    for (int k = 0; k < 60; ++k) {
        // "d/é<k>.txt" and "d/plain<k>.txt" by turns, in one folder.
        const std::string name = k % 2 == 0 ? "d\\\xC3\xA9" + std::to_string(k) + ".txt" : "d\\plain" + std::to_string(k) + ".txt";
        writer.add(name, std::string(20 + k, 'x'));
        expected["d/" + name.substr(2)] = std::string(20 + k, 'x');
    }
    expected["d/"] = "";
    for (const bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "names compared byte for byte" : "names that may fold");
        Sandbox sandbox(writer.build());
        FoldingDisk disk(exact);
        disk.writeOnThreads(2);
        const auto result = runTool({"e", kArchive}, disk);
        EXPECT_EQ(result.status, 0) << result.out;
        if (!exact) {
            EXPECT_EQ(disk.highBeside.load(), 0);
        }
        EXPECT_EQ(sandbox.work(), expected);
    }
}

// Before extraction's second thread shares it, the table of descriptors is grown to hold the ones
// the run may open (growing it later stalls both threads): it grows as asked, nothing stays open,
// and asked for more than the limit of open files allows, it grows no further than that, harmlessly.
TEST(Extract, DescriptorTableGrowsAheadWithoutOpeningAnything) {
    if (keb_test::descriptorTableSize() == 0) GTEST_SKIP() << "this system does not show its table of descriptors";
    keb::platform::NativeHandle directory = keb::platform::kInvalidHandle;
    ASSERT_TRUE(keb::platform::openDirectory(".", directory));
    for (const std::size_t count : {std::size_t{200}, std::size_t{700}, std::size_t{1} << 30}) {
        SCOPED_TRACE(count);
        const std::size_t open = keb_test::openDescriptorCount();
        keb::platform::growDescriptorTable(directory, count);
        EXPECT_EQ(keb_test::openDescriptorCount(), open);
        if (count < 1000) {
            EXPECT_GE(keb_test::descriptorTableSize(), open + count);
        }
    }
    keb::platform::closeDirectory(directory);
}

// Out of descriptors during a run (the limit reached by others', say): the entry concerned is tried
// again with every directory let go of, and none kept from then on, on either path (a small file of
// the batch, or a file written at once); the run reports and leaves exactly what it would otherwise.
TEST(Extract, RunningOutOfDescriptorsLetsGoOfDirectoriesAndTriesAgain) {
    std::string tooMany;  // the system's own words for it, as the platform layer gives them
    for (const char* words : {"Too many open files", "The system cannot open the file.", "The system cannot open the file"}) {
        if (keb::platform::saysTooManyOpenFiles(words)) tooMany = words;
    }
    if (tooMany.empty()) GTEST_SKIP() << "the system's words for it are not known here";
    class ShortOfHandlesDisk : public FakeDisk {
    public:
        ShortOfHandlesDisk(unsigned failAt, std::string words) : failAt_(failAt), words_(std::move(words)) {}
        keb::platform::CreateResult createUnfinishedIn(const keb::platform::Directory& directory, const char* name,
                                                       NativeHandle& file) override {
            if (++creates_ == failAt_) {
                return {keb::platform::CreateOutcome::Failed, Status::ioError(words_)};
            }
            return FakeDisk::createUnfinishedIn(directory, name, file);
        }

    private:
        unsigned failAt_;
        std::string words_;
        std::atomic<unsigned> creates_{0};
    };
    ArchiveBuilder writer;
    for (int k = 0; k < 30; ++k) writer.add("d" + std::to_string(k % 3) + "\\e\\f" + std::to_string(k) + ".txt", std::to_string(k));
    writer.add("d0\\large.bin", std::string(100 * 1024, 'L'));
    const std::string archive = writer.build();
    Sandbox plain(archive);
    const auto expected = runTool({"e", kArchive});
    const auto tree = plain.work();
    ASSERT_EQ(expected.status, 0);
    for (const unsigned failAt : {1u, 5u, 31u}) {
        for (const std::size_t writers : {std::size_t{1}, std::size_t{2}}) {
            SCOPED_TRACE("create " + std::to_string(failAt) + ", threads " + std::to_string(writers));
            Sandbox sandbox(archive);
            ShortOfHandlesDisk disk(failAt, tooMany);
            disk.writeOnThreads(writers);
            const auto result = runTool({"e", kArchive}, disk);
            EXPECT_EQ(result.out, expected.out);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(sandbox.work(), tree);
        }
    }
}
