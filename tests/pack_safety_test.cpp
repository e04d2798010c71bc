// kebpack's promises when it replaces an archive: an update replaces the entry that extraction would
// write, never adds a second one; names are stored only as they read back; exit 2 leaves the archive
// as it was (a user who may not write it, a lock held by another run); the temporary file is private
// until complete, synced before the rename and its directory after; names that only case tells
// apart are warned of.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "expected_texts.h"
#include "fake_disk.h"
#include "keb/archive_writer.h"
#include "keb/platform/platform.h"
#include "pack_support.h"
#include "platform/temporary_name.h"
#include "test_support.h"
#include "testing/archive_builder.h"

using keb::ArchiveBuilder;
using keb_test::FakeDisk;
using keb_test::kPackBanner;
using keb_test::onStdout;
using keb_test::pathFromNarrow;
using keb_test::put;
using keb_test::readFile;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

using keb_test::kPackExe;
using keb_test::pack;
using keb_test::unpack;

const std::string kNotWritten = keb_test::archiveNotWritten("a.keb");

std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    ArchiveBuilder writer;
    for (const auto& entry : entries) writer.add(entry.first, entry.second);
    return writer.build();
}

// A file that a run in the background may not have made yet reads as empty.
std::string textOf(const char* path) { return fs::exists(path) ? readFile(path) : std::string(); }

std::string written(std::size_t size) { return keb_test::archiveWritten("a.keb", size); }

}  // namespace

// -u finds the entry by the name that extraction resolves (both separators; empty and "." parts
// dropped): the entry keeps its place and its stored spelling, and gets the new data.
TEST(PackSafety, UpdateReplacesTheEntryThatExtractionWouldWrite) {
    if (!keb_test::posixFileSystem()) GTEST_SKIP() << "the rows quote paths for a POSIX shell";
    struct Case {
        const char* storedName;  // the old entry
        const char* typed;       // the path given to -u
        const char* refusal;     // the entry is not the file's, and is refused as kept; null: replaced
    };
    const std::vector<Case> cases = {
        {"d\\x", "d/x", nullptr},     {"d/x", "d/x", nullptr},         {"d\\\\x", "d/x", nullptr},
        {"d\\.\\x", "d/x", nullptr}, {".\\d\\x", "d/x", nullptr},  {"d/./x", "'d\\x'", nullptr},
        // An absolute name resolves to d\x too, but extraction refuses it: no file replaces it.
        {"\\d\\x", "d/x", "Refusing to keep '\\d\\x': the name is an absolute path.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedName);
        ScopedWorkDir dir;
        writeFile("a.keb", archiveOf({{"first", "1"}, {c.storedName, "old"}, {"last", "2"}}));
        put("d/x", "new data");
        const auto run = pack(std::string("-u a.keb ") + c.typed);
        if (c.refusal != nullptr) {
            EXPECT_EQ(run.out, onStdout(kPackBanner + c.refusal + kNotWritten));
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(readFile("a.keb"), archiveOf({{"first", "1"}, {c.storedName, "old"}, {"last", "2"}}));
            continue;
        }
        const std::string expected = archiveOf({{"first", "1"}, {c.storedName, "new data"}, {"last", "2"}});
        EXPECT_EQ(run.out, onStdout(kPackBanner + "\nUpdating 1 files in 'a.keb' file.\nReplacing file: " +
                                    c.storedName + "\n" + written(expected.size())));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(readFile("a.keb"), expected);
    }
}

// A name is stored only if its bytes in the code page read back as the same name: otherwise
// extraction would make another file, and every later -u would add another copy.
TEST(PackSafety, NamesThatDoNotReadBackAsThemselvesAreRefused) {
    if (!keb_test::posixFileSystem()) GTEST_SKIP() << "the names are typed in UTF-8, as POSIX takes them";
    struct Case {
        const char* codePage;
        const char* name;  // UTF-8
        const char* out;   // after the banner; empty: packed
    };
    const std::vector<Case> cases = {
        {"CP932", "\xE3\x80\x9C.txt",  // U+301C, stored as 0x8160, which reads back as U+FF5E
         "Refusing to pack '\xE3\x80\x9C.txt': in code page 'CP932' its name would read back as "
         "'\xEF\xBD\x9E.txt'.\n"},
        {"CP932", "\xEF\xBD\x9E.txt", ""},  // U+FF5E itself
        {"CP1252", "caf\xC3\xA9.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        put(pathFromNarrow(c.name), "x");
        const auto run = pack(std::string("--charset ") + c.codePage + " a.keb " + c.name);
        if (c.out[0] != '\0') {
            EXPECT_EQ(run.out, onStdout(kPackBanner + c.out + kNotWritten));
            EXPECT_EQ(run.status, 2);
            EXPECT_FALSE(fs::exists("a.keb"));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.out;
        // Packed again by -u, the one entry is replaced, not doubled.
        EXPECT_EQ(pack(std::string("--charset ") + c.codePage + " -u a.keb " + c.name).status, 0);
        const std::string listing = unpack(std::string("l a.keb --charset ") + c.codePage).out;
        EXPECT_NE(listing.find("Find 1 files"), std::string::npos) << listing;
    }
}

// Where the user may not write the archive, kebpack does not replace it (renaming over it needs only
// the directory's permission): exit 2, the reason, the archive as it was. Root may write anything,
// so the refusal comes from a disk that refuses as the system refuses other users.
TEST(PackSafety, AnArchiveTheUserMayNotWriteIsLeftAlone) {
    const std::string old = archiveOf({{"d\\x", "old"}, {"e", "e"}});
    const std::vector<std::vector<std::string>> cases = {
        {"-u", "a.keb", "d/x"}, {"-d", "a.keb", "e"}, {"a.keb", "d"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        ScopedWorkDir dir;
        writeFile("a.keb", old);
        put("d/x", "new");
        const auto before = snapshotTree(".");
        FakeDisk disk;
        disk.refuseWriteAccess();
        const auto run = keb_test::runPackTool(args, disk);
        // Run in the process, into a memory stream: no text-mode line ends on any system.
        EXPECT_EQ(run.out, kPackBanner + "Can't write KEB file 'a.keb': Permission denied.\n" + kNotWritten);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(snapshotTree("."), before);
    }
}

// The same as a user other than root, where the system can switch to one (run as root, with
// setpriv): a read-only archive in a directory the user may write.
TEST(PackSafety, AReadOnlyArchiveIsLeftAloneForAnotherUser) {
    if (!keb_test::posixFileSystem() || keb_test::runShell("test \"$(id -u)\" = 0 && command -v setpriv >/dev/null") != 0 ||
        keb_test::runShell("setpriv --reuid=nobody --regid=nogroup --clear-groups test -x '" + kPackExe + "'") != 0) {
        GTEST_SKIP() << "needs root, setpriv, and a kebpack that the user nobody can run";
    }
    const std::vector<std::string> cases = {"-u a.keb d/x", "-d a.keb e", "a.keb d"};
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        ScopedWorkDir dir;
        writeFile("a.keb", archiveOf({{"d\\x", "old"}, {"e", "e"}}));
        put("d/x", "new");
        fs::permissions("a.keb", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(".", fs::perms::all);
        const auto before = snapshotTree(".");
        const int status = keb_test::runShell("setpriv --reuid=nobody --regid=nogroup --clear-groups '" + kPackExe +
                                              "' " + args + " >out.txt");
        EXPECT_EQ(status, 2);
        EXPECT_EQ(readFile("out.txt"),
                  kPackBanner + "Can't write KEB file 'a.keb': Permission denied.\n" + kNotWritten);
        fs::remove("out.txt");
        EXPECT_EQ(snapshotTree("."), before);
    }
}

// Where the system cannot make a file without a name, the named temporary file is readable by its
// owner only from the start, and takes the permissions the archive is meant to have only when
// complete: those of the archive it replaces, or those of any new file. It is synced before it is
// renamed over the archive, and the directory after, so that the rename lasts too. A directory that
// cannot be synced once the new archive is in place changes nothing: the archive is complete whichever
// name the directory keeps, and the run has written it.
TEST(PackSafety, TheNamedTemporaryFileIsPrivateUntilComplete) {
    unsigned newMode = 0;
    if (!keb::platform::newFilePermissions(newMode)) GTEST_SKIP() << "no permission bits here";
    struct Case {
        const char* scenario;
        std::vector<std::string> args;
        int oldMode;  // -1: no archive yet
        bool directorySyncFails;
    };
    const std::vector<Case> cases = {
        {"a new archive", {"a.keb", "d"}, -1, false},
        {"over an archive of 0600", {"a.keb", "d"}, 0600, false},
        {"an update of 0600", {"-u", "a.keb", "d/x"}, 0600, false},
        {"a deletion of 0640", {"-d", "a.keb", "e"}, 0640, false},
        {"an update whose directory cannot be synced", {"-u", "a.keb", "d/x"}, 0600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScopedWorkDir dir;
        put("d/x", "new");
        if (c.oldMode >= 0) {
            writeFile("a.keb", archiveOf({{"d\\x", "old"}, {"e", "e"}}));
            fs::permissions("a.keb", static_cast<fs::perms>(c.oldMode));
        }
        FakeDisk disk;
        disk.refuseUnnamedFiles();
        if (c.directorySyncFails) disk.failDirectorySync();
        const auto run = keb_test::runPackTool(c.args, disk);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(disk.createdModes, std::vector<unsigned>{0600u});
        const unsigned mode = static_cast<unsigned>(fs::status("a.keb").permissions());
        EXPECT_EQ(mode, c.oldMode >= 0 ? static_cast<unsigned>(c.oldMode) : newMode);
        // The new archive in place, and said to be.
        const std::string tail = "is written: " + std::to_string(fs::file_size("a.keb")) + " bytes.\n";
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), tail.size())), tail);
        // Synced before it took the archive's place, and the rename synced after.
        EXPECT_EQ(disk.steps, (std::vector<std::string>{"sync", "replace", "sync directory"}));
    }
}

// An edit killed while its temporary file has a name (by SIGKILL, which no handler sees) leaves that
// file beside the archive, whether the file was made with a name (where the system makes none
// without) or named just before the rename. The next edit of that archive removes it once it holds
// the archive's lock, and leaves alone one of a process that runs (the test's own) and one made for
// another archive.
TEST(PackSafety, TemporaryFilesThatKilledEditsLeftGo) {
    if (keb_test::endingSignals().empty()) GTEST_SKIP() << "no process to kill here";
    class KillingDisk : public FakeDisk {
    public:
        keb::Status createPrivateTemporaryIn(const keb::platform::Directory& directory, const char* target, char* name,
                                             NativeHandle& file) override {
            keb::Status made = FakeDisk::createPrivateTemporaryIn(directory, target, name, file);
            if (made) keb_test::endAbruptly();
            return made;
        }
        keb::Status nameUnnamedIn(const keb::platform::Directory& directory, NativeHandle file, const char* target,
                                  char* name) override {
            keb::Status named = FakeDisk::nameUnnamedIn(directory, file, target, name);
            if (named) keb_test::endAbruptly();
            return named;
        }
    };
    ScopedWorkDir dir;
    const std::string old = archiveOf({{"d\\x", "old"}});
    writeFile("a.keb", old);
    put("d/x", "new");
    // Each killed run leaves its own file, and removes the one the run before it left.
    std::string left;
    unsigned long process = 0;
    for (const bool unnamed : {false, true}) {
        SCOPED_TRACE(unnamed ? "named just before the rename" : "made with a name");
        const int ended = keb_test::signalThatEnds([&] {
            KillingDisk disk;
            if (!unnamed) disk.refuseUnnamedFiles();
            keb_test::runPackTool({"-u", "a.keb", "d/x"}, disk);
        });
        EXPECT_TRUE(keb_test::endedAbruptly(ended)) << ended;
        std::vector<std::string> found;
        for (const auto& item : fs::directory_iterator(".")) {
            const std::string name = item.path().filename().string();
            std::uint32_t tag = 0;
            if (keb::platform::readTemporaryName(name.c_str(), process, tag)) found.push_back(name);
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0], left);
        left = found[0];
    }
    EXPECT_EQ(readFile("a.keb"), old);
    const auto temporaryName = [](unsigned long maker, const char* target) {
        char name[keb::platform::kTemporaryNameSize];
        keb::platform::nextTemporaryName(name, maker, target);
        return std::string(name);
    };
    const std::string running = temporaryName(keb_test::thisProcessNumber(), "a.keb");
    const std::string another = temporaryName(process, "b.keb");
    writeFile(running, "of a process that runs");
    writeFile(another, "of another archive");

    // Run by another process, so that the test's own is one that runs.
    EXPECT_EQ(keb_test::signalThatEnds([] {
                  FakeDisk disk;
                  keb_test::runPackTool({"-u", "a.keb", "d/x"}, disk);
              }),
              0);
    EXPECT_EQ(readFile("a.keb"), archiveOf({{"d\\x", "new"}}));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(readFile(running), "of a process that runs");
    EXPECT_EQ(readFile(another), "of another archive");
}

// A second edit of an archive that another run holds waits, says so, and then edits what that run
// left: here the test holds the lock and puts another archive in place meanwhile, as an edit would.
TEST(PackSafety, AnEditWaitsForTheLockAndEditsWhatTheOtherRunLeft) {
    if (!keb_test::posixFileSystem()) GTEST_SKIP() << "needs a POSIX shell to start a run in the background";
    ScopedWorkDir dir;
    writeFile("a.keb", archiveOf({{"d\\x", "old"}}));
    put("d/x", "new");
    keb::platform::NativeHandle held;
    ASSERT_TRUE(keb::platform::openForRead("a.keb", held));
    bool locked = false;
    ASSERT_TRUE(keb::platform::lockFile(held, true, locked));
    ASSERT_TRUE(locked);
    ASSERT_EQ(keb_test::runShell("'" + kPackExe + "' -u a.keb d/x >out.txt 2>&1 &"), 0);
    const std::string waiting = kPackBanner + "Waiting for KEB file 'a.keb': another run is editing it.\n";
    for (int tries = 0; tries < 200 && textOf("out.txt") != waiting; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(readFile("out.txt"), waiting);
    EXPECT_EQ(readFile("a.keb"), archiveOf({{"d\\x", "old"}}));
    // What another edit leaves: a new file renamed over the archive, then its lock let go.
    writeFile("b.keb", archiveOf({{"other", "o"}, {"d\\x", "older"}}));
    fs::rename("b.keb", "a.keb");
    keb::platform::closeHandle(held);
    const std::string expected = archiveOf({{"other", "o"}, {"d\\x", "new"}});
    const std::string done = waiting + "\nUpdating 1 files in 'a.keb' file.\nReplacing file: d\\x\n" +
                             written(expected.size());
    for (int tries = 0; tries < 200 && textOf("out.txt") != done; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(readFile("out.txt"), done);
    EXPECT_EQ(readFile("a.keb"), expected);
}

// Names that only case tells apart are both packed (both are real files here), with one warning per
// pair: unpacked on Windows, one would replace the other. An update warns only of pairs it makes.
TEST(PackSafety, NamesThatDifferOnlyInCaseAreWarnedOf) {
    if (keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows) {
        GTEST_SKIP() << "one directory cannot hold such names here";
    }
    const auto warning = [](const std::string& a, const std::string& b) {
        return "Warning: '" + a + "' and '" + b + "' differ only in case; unpacked on Windows, one replaces the other.\n";
    };
    struct Case {
        const char* scenario;
        std::vector<std::pair<std::string, std::string>> old;  // empty: no archive yet
        std::vector<std::string> files;
        std::string args;
        std::string warnings;
    };
    const std::vector<Case> cases = {
        {"a pair packed", {}, {"w/B", "w/b", "w/c"}, "a.keb w", warning("w\\B", "w\\b")},
        {"three of a kind", {}, {"w/AB", "w/Ab", "w/ab"}, "a.keb w",
         warning("w\\AB", "w\\Ab") + warning("w\\AB", "w\\ab")},
        {"a file added beside an entry", {{"w\\b", "1"}}, {"w/B"}, "-u a.keb w/B", warning("w\\b", "w\\B")},
        {"an entry replaced", {{"w\\b", "1"}, {"w\\B", "2"}}, {"w/b"}, "-u a.keb w/b", ""},
        {"no pair", {}, {"w/a", "w/b"}, "a.keb w", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScopedWorkDir dir;
        if (!c.old.empty()) writeFile("a.keb", archiveOf(c.old));
        for (const std::string& file : c.files) put(pathFromNarrow(file), "x");
        const auto run = pack(c.args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.substr(0, kPackBanner.size() + c.warnings.size()), onStdout(kPackBanner + c.warnings));
        EXPECT_EQ(run.out.find("Warning", kPackBanner.size() + c.warnings.size()), std::string::npos) << run.out;
    }
}

// An edit writes a new archive in place of the name given: other names of the old file (hard links)
// still lead to the old archive. kebpack says so on standard error, and the edit is done as asked.
TEST(PackSafety, AnArchiveWithOtherNamesIsEditedUnderTheNameGivenAndSaysSo) {
    struct Case {
        const char* scenario;
        std::vector<std::string> links;  // other names made for the archive before the edit
        std::string args;
        std::string err;
    };
    const std::string warning2 =
        "Warning: KEB file 'a.keb' had 2 names (hard links); the others keep the archive as it was.\n";
    const std::vector<Case> cases = {
        {"an update", {"b.keb"}, "-u a.keb new.txt", warning2},
        {"a deletion", {"b.keb"}, "-d a.keb old.txt", warning2},
        {"three names", {"b.keb", "c.keb"}, "-u a.keb new.txt",
         "Warning: KEB file 'a.keb' had 3 names (hard links); the others keep the archive as it was.\n"},
        {"one name", {}, "-u a.keb new.txt", ""},
        {"a refused edit", {"b.keb"}, "-d a.keb absent.txt", ""},
    };
    const std::string original = archiveOf({{"old.txt", "o"}, {"kept.txt", "k"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScopedWorkDir dir;
        writeFile("a.keb", original);
        put(pathFromNarrow("new.txt"), "n");
        bool linked = true;
        for (const std::string& link : c.links) {
            std::error_code error;
            fs::create_hard_link("a.keb", link, error);
            if (error) linked = false;
        }
        if (!linked || fs::hard_link_count("a.keb") != c.links.size() + 1) {
            GTEST_SKIP() << "this file system makes or counts no hard links";
        }
        const auto run = pack(c.args);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.args.find("absent") == std::string::npos ? 0 : 2) << run.out;
        for (const std::string& link : c.links) EXPECT_EQ(readFile(link.c_str()), original) << link;
    }
}
