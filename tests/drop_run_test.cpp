// Files and folders dropped onto the programs: when a run is a drop (decided before the operation
// is read), the folder or archive each one goes to, and whole runs started both ways, from Explorer
// (a console of its own) and from a command prompt, with their exact output.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "keb/platform/platform.h"
#include "testing/archive_builder.h"
#include "test_support.h"
#include "tool/common/drop_run.h"
#include "tool/kebpack/drop_pack.h"
#include "tool/kebunpack/drop_extract.h"
#include "tool/kebunpack/main_flow.h"
#include "tool/kebunpack/messages.h"

using keb::ArchiveBuilder;
using keb::DropStart;
using keb::platform::PathKind;
using keb_test::banner;
using keb_test::closing;
using keb_test::found;
using keb_test::notArchive;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::writeFile;

namespace {

// A start whose disk is a table of paths and what each is; nothing else exists.
DropStart fakeStart(bool consoleAlone, std::map<std::string, PathKind> kinds) {
    DropStart start;
    start.consoleAlone = consoleAlone;
    start.kindOf = [kinds](const char* path, PathKind& kind) {
        const auto found = kinds.find(path);
        if (found == kinds.end()) return false;
        kind = found->second;
        return true;
    };
    start.taken = [kinds](const std::string& path) { return kinds.count(path) != 0; };
    return start;
}

// The system's disk, with the console answer the test chooses.
DropStart systemStart(bool consoleAlone) {
    DropStart start = keb::systemDropStart();
    start.consoleAlone = consoleAlone;
    return start;
}

struct Argv {
    explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
        for (std::string& arg : storage) pointers.push_back(&arg[0]);
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// A temporary FILE for a run's text, or for what the user types; read back whole.
struct Capture {
    Capture() : file(std::tmpfile()) {}
    explicit Capture(const std::string& typed) : file(std::tmpfile()) {
        std::fputs(typed.c_str(), file);
        std::rewind(file);
    }
    ~Capture() { std::fclose(file); }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string all;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) all += static_cast<char>(c);
        return all;
    }
    std::FILE* file;
};

std::string sampleArchive() {
    ArchiveBuilder builder;
    builder.add("readme.txt", "hello");
    builder.add("maps\\one.map", "12345");
    return builder.build();
}

// kebunpack's usual lines for extracting sampleArchive() from `shown`.
std::string extractionText(const std::string& shown) {
    return banner() + found(2, shown) + "Extracting file: readme.txt\n" + "Extracting file: maps\\one.map\n" +
           closing(shown);
}

}  // namespace

TEST(DropRun, IsDecidedBeforeTheOperationIsRead) {
    const bool win = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool consoleAlone;
        std::map<std::string, PathKind> disk;
        PathKind wanted;
        bool drop;
    };
    // Full paths as Explorer passes them on this system, and names relative to the working folder.
    const std::string archive = win ? "E:\\games\\a.keb" : "/games/a.keb";
    const std::string missing = win ? "E:\\games\\missing.keb" : "/games/missing.keb";
    const std::string folder = win ? "E:\\games" : "/games";
    const std::string folder2 = win ? "E:\\maps" : "/maps";
    const std::map<std::string, PathKind> games{{"E:\\games\\a.keb", PathKind::File},
                                                {"L:\\x.keb", PathKind::File},
                                                {"/games/a.keb", PathKind::File},
                                                {"l", PathKind::File},
                                                {"t", PathKind::File},
                                                {"e.keb", PathKind::File},
                                                {"E:\\games", PathKind::Directory},
                                                {"E:\\maps", PathKind::Directory},
                                                {"E:\\", PathKind::Directory},
                                                {"/games", PathKind::Directory},
                                                {"/maps", PathKind::Directory},
                                                {"/", PathKind::Directory},
                                                {"maps", PathKind::Directory}};
    const std::vector<Case> cases = {
        {"a drive whose letter is an operation", {"E:\\games\\a.keb"}, true, games, PathKind::File, win},
        {"the same typed in a command prompt", {"E:\\games\\a.keb"}, false, games, PathKind::File, false},
        {"L: begins like l", {"L:\\x.keb"}, true, games, PathKind::File, win},
        {"a full path from /", {"/games/a.keb"}, true, games, PathKind::File, !win},
        {"an archive dropped", {archive}, true, games, PathKind::File, true},
        // Explorer's own commands in a console of their own: an operation, then the archive's full
        // path; a file named like the operation in the working folder makes no drop of them.
        {"Test archive, a file named t beside it", {"t", archive}, true, games, PathKind::File, false},
        {"List contents, a file named l beside it", {"l", archive}, true, games, PathKind::File, false},
        {"names of files in the working folder", {"l", "e.keb"}, true, games, PathKind::File, false},
        {"one of them missing", {archive, missing}, true, games, PathKind::File, false},
        {"nothing dropped: a double-click", {}, true, games, PathKind::File, false},
        {"a folder dropped on kebunpack", {folder}, true, games, PathKind::File, false},
        {"a folder dropped on kebpack", {folder}, true, games, PathKind::Directory, true},
        {"two folders", {folder, folder2}, true, games, PathKind::Directory, true},
        {"a folder by a relative name", {folder, "maps"}, true, games, PathKind::Directory, false},
        {"a file among the folders", {folder, archive}, true, games, PathKind::Directory, false},
        {"folders from a command prompt", {folder}, false, games, PathKind::Directory, false},
        // A drive's root, or /, has no name to give its archive.
        {"a drive's root", {win ? "E:\\" : "/"}, true, games, PathKind::Directory, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"kebunpack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Argv argv(args);
        EXPECT_EQ(keb::isDrop(argv.argc(), argv.argv(), fakeStart(c.consoleAlone, c.disk), c.wanted), c.drop) << c.what;
    }
}

TEST(DropRun, NamesTheFolderAfterTheArchive) {
    struct Case {
        std::string archive;
        bool windowsRules;
        std::set<std::string> taken;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"game.keb", false, {}, "game"},
        {"game.keb", false, {"game"}, "game (2)"},
        {"game.keb", false, {"game", "game (2)", "game (3)"}, "game (4)"},
        {"game.keb", false, {"game (2)"}, "game"},
        {"E:\\games\\a.keb", true, {}, "E:\\games\\a"},
        {"E:\\games\\a.keb", true, {"E:\\games\\a"}, "E:\\games\\a (2)"},
        {"L:\\x.keb", true, {}, "L:\\x"},
        {"L:x.keb", true, {}, "L:x"},
        {"C:/games/a.keb", true, {}, "C:/games/a"},
        {"dir/sub/b.tar.keb", false, {}, "dir/sub/b.tar"},
        // Without an extension the name is the archive's own, which is taken by the archive.
        {"game", false, {"game"}, "game (2)"},
        {"dir.v2/game", false, {"dir.v2/game"}, "dir.v2/game (2)"},
        // A leading dot starts no extension.
        {".keb", false, {".keb"}, ".keb (2)"},
        // Windows has devices at these names, and drops trailing dots and spaces.
        {"con.keb", true, {}, "con (2)"},
        {"D:\\x\\nul.keb", true, {}, "D:\\x\\nul (2)"},
        {"game .keb", true, {}, "game"},
        {"game..keb", true, {}, "game"},
        {"game .keb", false, {}, "game "},
        // No number mends a control character.
        {"bad\x01.keb", false, {}, ""},
        {"dir/bad\x1b.keb", true, {}, ""},
    };
    for (const Case& c : cases) {
        const auto taken = [&c](const std::string& path) { return c.taken.count(path) != 0; };
        EXPECT_EQ(keb::dropFolderFor(c.archive, c.windowsRules, taken), c.folder) << c.archive;
    }
    EXPECT_EQ(keb::dropFolderFor("game.keb", false, [](const std::string&) { return true; }), "");
}

TEST(DropRun, NamesTheArchiveAfterTheFolder) {
    struct Case {
        std::string folder;
        bool windowsRules;
        std::string archive;
    };
    const std::vector<Case> cases = {
        {"maps", false, "maps.keb"},
        {"maps/", false, "maps.keb"},
        {"E:\\games\\maps", true, "E:\\games\\maps.keb"},
        {"E:\\games\\maps\\", true, "E:\\games\\maps.keb"},
        {"L:\\x", true, "L:\\x.keb"},
        {"E:\\", true, ""},
        {"E:", true, ""},
        {"/", false, ""},
        {".", false, ""},
        {"a/..", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(keb::dropArchiveFor(c.folder, c.windowsRules), c.archive) << c.folder;
}

// The whole run of kebunpack, started from Explorer or from a command prompt, in a directory
// holding the archives "l" (no extension, and an operation's letter) and "e.keb", and a folder "e".
// Explorer passes what was dropped by full paths; typed, the same names are relative.
TEST(DropRun, ExtractsDroppedArchivesIntoFoldersBesideThem) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool consoleAlone;
        // What it prints, given the full path of the working directory with a separator at its end
        // (an empty text stands for what runMain prints for the same arguments).
        std::function<std::string(const std::string& at)> out;
        int status;
        std::set<std::string> made;  // what is in the directory afterwards, beyond what was there
    };
    const std::string tree = "maps/|maps/one.map|readme.txt";
    const auto same = [](const std::string&) { return std::string(); };
    const std::vector<Case> cases = {
        {"two archives dropped", {"l", "e.keb"}, true,
         [](const std::string& at) { return extractionText(at + "l") + extractionText(at + "e.keb"); }, 0,
         {"l (2)/", "e (2)/"}},
        // Typed in a command prompt, the arguments are the command line they always were.
        {"the same typed: e.keb is listed", {"l", "e.keb"}, false, same, 0, {}},
        {"one archive typed: the usage text as always", {"e.keb"}, false,
         [](const std::string&) { return banner() + keb_test::unpackUsage(); }, 2, {}},
        {"one archive dropped", {"e.keb"}, true, [](const std::string& at) { return extractionText(at + "e.keb"); }, 0,
         {"e (2)/"}},
        // One archive done and one not: 1, not the 2 of a run that could do nothing.
        {"a damaged archive among them", {"bad.keb", "e.keb"}, true,
         [](const std::string& at) { return banner() + notArchive(at + "bad.keb") + extractionText(at + "e.keb"); }, 1,
         {"e (2)/"}},
        {"only a damaged archive", {"bad.keb"}, true,
         [](const std::string& at) { return banner() + notArchive(at + "bad.keb"); }, 2, {}},
    };
    for (const Case& c : cases) {
        ScopedWorkDir dir;
        writeFile("l", sampleArchive());
        writeFile("e.keb", sampleArchive());
        writeFile("bad.keb", "not an archive at all, far too short");
        keb_test::fs::create_directory("e");
        const auto before = snapshotTree(dir.path());
        const std::string at = c.consoleAlone ? (dir.path() / "x").string() : std::string("x");
        const std::string prefix = at.substr(0, at.size() - 1);
        std::vector<std::string> typed;
        for (const std::string& arg : c.args) typed.push_back(prefix + arg);
        std::vector<std::string> args{"kebunpack"};
        args.insert(args.end(), typed.begin(), typed.end());
        Argv argv(args);
        Capture out;
        keb::Outputs outputs;
        outputs.out = out.file;
        outputs.err = out.file;
        const int status = keb::runKebunpack(argv.argc(), argv.argv(), outputs, systemStart(c.consoleAlone));
        EXPECT_EQ(status, c.status) << c.what;
        const std::string printed = c.out(prefix);
        const std::string expected = printed.empty() ? keb_test::runTool(c.args).out : printed;
        EXPECT_EQ(out.text(), expected) << c.what;
        EXPECT_EQ(keb_test::fs::current_path(), dir.path()) << c.what;
        auto after = snapshotTree(dir.path());
        for (const auto& entry : before) after.erase(entry.first);
        std::set<std::string> made;
        for (const auto& entry : after) {
            if (entry.first.find('/') == entry.first.size() - 1) made.insert(entry.first);
        }
        EXPECT_EQ(made, c.made) << c.what;
        // Each new folder holds the sample's tree and nothing else.
        EXPECT_EQ(after.size(), 4 * made.size()) << c.what;
        for (const std::string& folder : made) {
            EXPECT_EQ(after[folder + "readme.txt"], "hello") << c.what;
            EXPECT_EQ(after[folder + "maps/one.map"], "12345") << c.what;
        }
    }
}

// kebpack with folders dropped: each packed into <folder>.keb beside it; an existing file there is
// replaced only when the user says yes.
TEST(DropRun, PacksDroppedFoldersAskingBeforeReplacing) {
    struct Case {
        const char* what;
        bool archiveExists;
        std::string typed;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"nothing there: no question", false, "", true},
        {"yes", true, "y\n", true},
        {"yes in full, in capitals", true, " YES \r\n", true},
        {"Enter alone: the default is no", true, "\n", false},
        {"no", true, "n\n", false},
        {"something else", true, "replace\n", false},
        {"the end of the input", true, "", false},
    };
    // A folder whose name begins with '-' is a folder like any other, not an option.
    for (const char* folder : {"maps", "-maps"}) {
        for (const Case& c : cases) {
            ScopedWorkDir dir;
            // Dropped: by its full path.
            const std::string maps = (dir.path() / folder).string();
            const std::string archive = maps + ".keb";
            keb_test::fs::create_directories(maps + "/deep");
            writeFile(maps + "/one.map", "12345");
            writeFile(maps + "/deep/two.map", "67");
            if (c.archiveExists) writeFile(archive, "old bytes");
            Argv argv({"kebpack", maps});
            Capture out;
            Capture in(c.typed);
            const int status = keb::runKebpack(argv.argc(), argv.argv(), out.file, in.file, systemStart(true),
                                               keb::platform::systemDisk());
            EXPECT_EQ(status, 0) << c.what << ' ' << folder;
            const std::string question =
                c.archiveExists ? "\nKEB file '" + archive + "' exists already. Replace it? [y/N] " : std::string();
            if (c.replaced) {
                EXPECT_EQ(out.text().substr(0, question.size()), question) << c.what << ' ' << folder;
                EXPECT_NE(out.text().find("\nKEB file '" + archive + "' is written: "), std::string::npos) << c.what << ' ' << folder;
                // The archive holds the folder's content, named from inside it.
                const keb_test::RunResult listed = keb_test::runTool({"l", archive});
                EXPECT_NE(listed.out.find("deep\\two.map"), std::string::npos) << c.what << ' ' << folder;
                EXPECT_EQ(listed.out.find("maps\\"), std::string::npos) << c.what << ' ' << folder;
            } else {
                EXPECT_EQ(out.text(), question + "KEB file '" + archive + "' is kept as it was.\n") << c.what << ' ' << folder;
                EXPECT_EQ(keb_test::readFile(archive), "old bytes") << c.what << ' ' << folder;
            }
        }
    }
    // One folder packed and one that cannot be (a directory stands where its archive would go): 1, as
    // an archive was written; 2 would say that nothing was.
    {
        ScopedWorkDir dir;
        keb_test::fs::create_directory("maps");
        writeFile("maps/one.map", "12345");
        keb_test::fs::create_directories("bad/inside");
        keb_test::fs::create_directory("bad.keb");
        Argv argv({"kebpack", (dir.path() / "maps").string(), (dir.path() / "bad").string()});
        Capture out;
        Capture in("");
        EXPECT_EQ(keb::runKebpack(argv.argc(), argv.argv(), out.file, in.file, systemStart(true),
                                  keb::platform::systemDisk()),
                  1)
            << out.text();
        EXPECT_TRUE(keb_test::fs::is_regular_file("maps.keb"));
        EXPECT_TRUE(keb_test::fs::is_directory("bad.keb"));
    }
    // From a command prompt, one folder is the usage error it always was.
    ScopedWorkDir dir;
    keb_test::fs::create_directory("maps");
    Argv argv({"kebpack", "maps"});
    Capture out;
    Capture in("y\n");
    EXPECT_EQ(keb::runKebpack(argv.argc(), argv.argv(), out.file, in.file, systemStart(false),
                              keb::platform::systemDisk()),
              2);
    EXPECT_FALSE(keb_test::fs::exists("maps.keb"));
}

TEST(DropRun, WaitsForEnterBeforeTheWindowCloses) {
    struct Case {
        std::string typed;
        std::string left;  // what the wait leaves unread
    };
    const std::vector<Case> cases = {{"\n", ""}, {"anything\nmore", "more"}, {"", ""}};
    for (const Case& c : cases) {
        Capture out;
        Capture in(c.typed);
        keb::waitForEnter(out.file, in.file);
        EXPECT_EQ(out.text(), keb::msg::kPressEnter);
        std::string rest;
        for (int ch = std::fgetc(in.file); ch != EOF; ch = std::fgetc(in.file)) rest += static_cast<char>(ch);
        EXPECT_EQ(rest, c.left);
    }
}
