// kebunpack d, h and v as a user runs them: exact standard output, exit status, and what they leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "keb/entry_path.h"
#include "keb/names.h"
#include "test_support.h"
#include "testing/archive_builder.h"

using keb_test::banner;
using keb_test::onStdout;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::writeFile;

namespace {

namespace fs = std::filesystem;

// Resolved to an absolute path once, so that each test can still start the program after its
// ScopedWorkDir has made another folder the working one.
const std::string kExecutable = keb_test::absoluteExecutable(KEBUNPACK_EXE);

// Takes the whole command line as one string, so an argument containing spaces would have to carry
// its own quoting.
keb_test::RunResult runExecutable(const std::string& args) { return keb_test::runExecutable(kExecutable, args); }

// One record for archiveOf. Since inverted defaults to 0, a two-member initializer such as
// {"a.txt", "x"} gives a plainly stored entry, and a third member of 1 asks the builder to store
// the data inverted.
struct Entry {
    std::string name;
    std::string data;
    int inverted = 0;
};

// Adds records in vector order, and repeated names are added as they stand. The cases about record
// order, repeated names and refused names depend on both.
std::string archiveOf(const std::vector<Entry>& entries) {
    keb::ArchiveBuilder writer;
    for (const Entry& entry : entries) writer.add(entry.name, entry.data, entry.inverted);
    return writer.build();
}

// Where extraction takes names that differ in ASCII case for one (Windows), a name spelled in
// another case is the same file; elsewhere it is another.
const bool kFoldsCase = keb::namesFoldCase(keb::NameRules::Host);

}  // namespace

TEST(CompareCli, DifferenceTellsWhatTheSecondArchiveExtractsToThatTheFirstDoesNot) {
    // Large enough that a difference in the very last byte proves the whole entry is compared, not
    // just a leading part.
    const std::string big = keb_test::randomBytes(600000, 3);
    std::string bigChangedAtEnd = big;
    // Flipping the lowest bit of the last byte keeps the size the same, so only a content
    // comparison can notice the change.
    bigChangedAtEnd.back() = static_cast<char>(bigChangedAtEnd.back() ^ 1);
    struct Case {
        const char* what;
        std::vector<Entry> oldEntries;
        std::vector<Entry> newEntries;
        std::string out;
        int status;
    };
    // d compares what each archive would extract to, not its raw records. Reordering, inverted
    // storage, earlier duplicates, other spellings of a path, refused names and entries below a
    // file all leave status 0 with no output. For "the new archive's order, then the old one's",
    // the A and M lines follow the new archive (new1, kept, new2), then the D lines follow the old
    // one (gone1, gone2).
    const std::vector<Case> cases = {
        {"the same", {{"a.txt", "x"}, {"d\\b.bin", "yy"}}, {{"a.txt", "x"}, {"d\\b.bin", "yy"}}, "", 0},
        {"added", {{"a.txt", "x"}}, {{"a.txt", "x"}, {"maps\\one.bin", "1"}}, "A maps\\one.bin\n", 1},
        {"removed", {{"a.txt", "x"}, {"old.txt", "o"}}, {{"a.txt", "x"}}, "D old.txt\n", 1},
        {"changed in size", {{"a.txt", "x"}}, {{"a.txt", "xy"}}, "M a.txt\n", 1},
        {"changed, same size", {{"a.txt", "abc"}}, {{"a.txt", "abd"}}, "M a.txt\n", 1},
        {"changed in the last byte of a large entry", {{"big", big}}, {{"big", bigChangedAtEnd}}, "M big\n", 1},
        {"emptied", {{"a.txt", "x"}}, {{"a.txt", ""}}, "M a.txt\n", 1},
        {"records reordered, data moved", {{"a", "1"}, {"b", "22"}, {"c", "333"}},
         {{"c", "333"}, {"a", "1"}, {"b", "22"}}, "", 0},
        {"stored inverted only", {{"a", "plain bytes"}}, {{"a", "plain bytes", 1}}, "", 0},
        {"a repeated name: the last entry is the file", {{"a", "first"}, {"a", "second"}}, {{"a", "second"}}, "", 0},
        {"a repeated name whose last entry differs", {{"a", "second"}}, {{"a", "second"}, {"a", "first!"}},
         "M a\n", 1},
        {"one name spelled two ways", {{"d\\x.txt", "x"}, {"e\\f", "f"}}, {{"d/./x.txt", "x"}, {"e//f", "f"}}, "", 0},
        {"a name extraction refuses is no file", {{"a", "1"}}, {{"a", "1"}, {"..\\escape", "2"}}, "", 0},
        {"an entry below an earlier file is no file", {{"a", "1"}}, {{"a", "1"}, {"a\\b", "2"}}, "", 0},
        {"the new archive's order, then the old one's",
         {{"gone1", "g"}, {"kept", "k"}, {"gone2", "g"}},
         {{"new1", "n"}, {"kept", "K"}, {"new2", "n"}},
         "A new1\nM kept\nA new2\nD gone1\nD gone2\n", 1},
        {"ASCII case", {{"Read.me", "r"}}, {{"read.ME", "r"}}, kFoldsCase ? "" : "A read.ME\nD Read.me\n",
         kFoldsCase ? 0 : 1},
        {"a name beyond ASCII", {}, {{"caf\xC3\xA9.txt", "x"}}, "A caf\xC3\xA9.txt\n", 1},
    };
    // One folder serves every case, and old.keb and new.keb are overwritten on each pass.
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("old.keb", archiveOf(c.oldEntries));
        writeFile("new.keb", archiveOf(c.newEntries));
        // The status is 0 when nothing differs and 1 when any line is printed.
        const keb_test::RunResult run = runExecutable("d old.keb new.keb");
        EXPECT_EQ(run.out, onStdout(c.out));
        EXPECT_EQ(run.err, onStdout(banner()));
        EXPECT_EQ(run.status, c.status);
        // And the other way round: what was added is removed, the changed is changed.
        const keb_test::RunResult back = runExecutable("d new.keb old.keb");
        // The reversed run checks only the status, because its lines differ: each A becomes a D
        // and the reverse.
        EXPECT_EQ(back.status, c.status);
    }
}

TEST(CompareCli, DifferenceForScriptsAndWhenItCannotCompare) {
    ScopedWorkDir dir;
    writeFile("old.keb", archiveOf({{"a.txt", "x"}, {"d\\gone", "123"}, {"same", "s"}}));
    writeFile("new.keb", archiveOf({{"a.txt", "xyz"}, {"q\"t", "1234"}, {"same", "s"}}));
    // 600 bytes of 'x' open fine but are not a KEB file, so the run fails with status 2 rather
    // than with an open error.
    writeFile("not.keb", std::string(600, 'x'));
    // A directory cut short: the count says two entries, the file holds one.
    std::string cut = archiveOf({{"a.txt", "x"}, {"b.txt", "y"}});
    // Cuts 32 bytes off the end. Only the empty output and status 2 are checked later, not the
    // wording on stderr.
    cut.resize(cut.size() - 2 - 10 - 20);
    writeFile("cut.keb", cut);
    // Built from the executable's own file name, so the expected usage text holds wherever the
    // binary lives.
    const std::string usage = banner() + keb_test::unpackUsage(fs::path(kExecutable).filename().string());
    struct Case {
        const char* args;
        std::string out;
        std::string err;
        int status;
    };
    // In --tsv output a header row comes first even when nothing differs, and a side that lacks
    // the entry leaves its size field empty. Names are escaped: the quote in q"t prints as \x22,
    // and the backslash in d\gone is doubled. Open failures and a bad archive give status 2 with
    // the message on stderr, while a usage error goes to stdout and leaves stderr empty.
    for (const Case& c : {
             Case{"d old.keb new.keb --tsv",
                  "change\tname\told size\tnew size\nM\ta.txt\t1\t3\nA\tq\\x22t\t\t4\nD\td\\\\gone\t3\t\n",
                  banner(), 1},
             Case{"d old.keb old.keb --tsv", "change\tname\told size\tnew size\n", banner(), 0},
             Case{"d old.keb missing.keb", "", banner() + keb_test::cantOpen("missing.keb") + keb_test::cantOpenMissing("missing.keb"), 2},
             Case{"d missing.keb new.keb", "", banner() + keb_test::cantOpen("missing.keb") + keb_test::cantOpenMissing("missing.keb"), 2},
             Case{"d old.keb not.keb", "", banner() + "File 'not.keb' is not correct KEB file...\n", 2},
             // A wrong number of archives is a usage error, told where every usage error is, with
             // a line saying what d takes (the usage text shows only the first operations).
             Case{"d old.keb", usage + "\nOperation 'd' compares two KEB files: kebunpack d OLD.keb NEW.keb.\n", "", 2},
             Case{"d old.keb new.keb third.keb", usage + "\nOperation 'd' compares two KEB files: kebunpack d OLD.keb NEW.keb.\n", "", 2},
         }) {
        SCOPED_TRACE(c.args);
        const keb_test::RunResult run = runExecutable(c.args);
        EXPECT_EQ(run.out, onStdout(c.out));
        EXPECT_EQ(run.err, onStdout(c.err));
        EXPECT_EQ(run.status, c.status);
    }
    // A truncated directory must fail with status 2 and print no partial difference.
    const keb_test::RunResult cutShort = runExecutable("d old.keb cut.keb");
    EXPECT_EQ(cutShort.out, "");
    EXPECT_EQ(cutShort.status, 2);
}

TEST(CompareCli, HashLinesPassTheSystemsCheckInTheExtractedFolder) {
    // Digests of these contents, as any SHA-256 gives them.
    const std::string kHello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";  // "hello\n"
    const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";  // ""
    const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";    // "abc"
    const std::string kBig = "1078dcd253eaf0e02624c5aa9b835a8d45ac0fd5c9856a1888be3f4b7554de4d";  // 700,000 times 'a'
    ScopedWorkDir dir;
    // The two spellings docs/./x and docs\x name one file, and the later entry wins, so docs/x
    // hashes as "abc". The ..\escape entry is refused and gets no line, and the inverted entries
    // are hashed by their plain bytes.
    writeFile("a.keb", archiveOf({{"docs\\readme.txt", "hello\n", 1},
                                  {"empty", ""},
                                  {"docs/./x", "first"},
                                  {"..\\escape", "refused"},
                                  {"docs\\x", "abc"},
                                  {"big.bin", std::string(700000, 'a'), 1}}));
    // Each line has the form sha256sum expects: the digest, two spaces, then the path with forward
    // slashes.
    const keb_test::RunResult all = runExecutable("h a.keb");
    // ASSERT rather than EXPECT, because all.out is later written out as the checksum file.
    ASSERT_EQ(all.status, 0);
    EXPECT_EQ(all.out, onStdout(kHello + "  docs/readme.txt\n" + kEmpty + "  empty\n" + kAbc + "  docs/x\n" + kBig +
                                "  big.bin\n"));
    EXPECT_EQ(all.err, onStdout(banner()));
    struct Case {
        const char* args;
        std::string out;
        std::string err;
        int status;
    };
    for (const Case& c : {
             // A name selects the entries below it. --tsv gives path, size and digest, and a name
             // matching nothing gives a message and status 1.
             Case{"h a.keb docs", kHello + "  docs/readme.txt\n" + kAbc + "  docs/x\n", banner(), 0},
             Case{"h a.keb empty --tsv", "path\tsize\tsha256\nempty\t0\t" + kEmpty + "\n", banner(), 0},
             Case{"h a.keb nothing", "", banner() + "No entry matches 'nothing'.\n", 1},
         }) {
        SCOPED_TRACE(c.args);
        const keb_test::RunResult run = runExecutable(c.args);
        EXPECT_EQ(run.out, onStdout(c.out));
        EXPECT_EQ(run.err, onStdout(c.err));
        EXPECT_EQ(run.status, c.status);
    }

    // The system's own check, run where the archive was extracted, agrees with every line.
    if (!keb_test::posixFileSystem() || keb_test::runShell("command -v sha256sum >/dev/null") != 0) {
        GTEST_SKIP() << "needs a POSIX shell and sha256sum";
    }
    fs::create_directory("out");
    // Status 1 because ..\escape is refused while every other entry is extracted.
    ASSERT_EQ(runExecutable("e a.keb -C out").status, 1);  // the refused name
    writeFile("sums", all.out);
    // --strict fails on any malformed line and --quiet hides the OK lines, so exit 0 means every
    // line matched its extracted file.
    EXPECT_EQ(keb_test::runShell("cd out && sha256sum --strict --quiet -c ../sums"), 0);
    // "abd" has the same size as "abc", so only the digest can tell them apart.
    writeFile("out/docs/x", "abd");
    EXPECT_NE(keb_test::runShell("cd out && sha256sum --status -c ../sums"), 0);
}

TEST(CompareCli, VerifyNamesEachFileThatIsNotAsTheArchiveHasItAndFollowsNoLink) {
    ScopedWorkDir dir;
    const std::string archive = archiveOf({{"a.txt", "alpha"},
                                           {"sub\\b.txt", "beta", 1},
                                           {"sub\\c.txt", "gamma"},
                                           {"d.txt", "delta"},
                                           {"e\\f.txt", "phi"}});
    writeFile("a.keb", archive);
    fs::create_directory("out");
    // Every name here is acceptable, so extraction must succeed fully before v is tried.
    ASSERT_EQ(runExecutable("e a.keb -C out").status, 0);
    // A freshly extracted folder gives no output and status 0.
    const keb_test::RunResult clean = runExecutable("v a.keb -C out");
    EXPECT_EQ(clean.out, "");
    EXPECT_EQ(clean.err, onStdout(banner()));
    EXPECT_EQ(clean.status, 0);

    writeFile("out/a.txt", "alphA");   // same size, one byte changed
    writeFile("out/d.txt", "delta!");  // another size
    fs::remove("out/sub/c.txt");
    // Reports follow archive order. Without links, sub/b.txt and e/f.txt still match and are not
    // reported.
    std::string expected = "File 'a.txt' differs.\nFile 'sub/c.txt' is missing.\nFile 'd.txt' differs.\n";
    if (keb_test::posixFileSystem()) {
        // A link to a file outside the folder with exactly the entry's data, and a directory link
        // on the way to another: neither is followed, so neither is taken for the entry's file.
        fs::create_directory("elsewhere");
        writeFile("elsewhere/f.txt", "phi");
        fs::remove_all("out/e");
        // The link target holds f.txt with exactly the entry's data, so a run that followed the
        // link would wrongly pass it.
        fs::create_directory_symlink("../elsewhere", "out/e");
        writeFile("elsewhere/b.txt", "beta");
        fs::remove("out/sub/b.txt");
        fs::create_symlink("../../elsewhere/b.txt", "out/sub/b.txt");
        expected = "File 'a.txt' differs.\nFile 'sub/b.txt' is reached through a link, which is not followed.\n"
                   "File 'sub/c.txt' is missing.\nFile 'd.txt' differs.\n"
                   "File 'e/f.txt' is reached through a link, which is not followed.\n";
    }
    // Taken before both v runs, so a single comparison afterwards covers everything either run
    // could have written or removed.
    const auto before = snapshotTree(".");
    const keb_test::RunResult run = runExecutable("v a.keb -C out");
    EXPECT_EQ(run.out, onStdout(expected));
    EXPECT_EQ(run.status, 1);
    // Only some entries, chosen as e chooses them.
    const keb_test::RunResult chosen = runExecutable("v a.keb -C out sub/c.txt a.txt");
    EXPECT_EQ(chosen.out, onStdout("File 'a.txt' differs.\nFile 'sub/c.txt' is missing.\n"));
    EXPECT_EQ(chosen.status, 1);
    // Nothing was written, made or removed.
    EXPECT_EQ(snapshotTree("."), before);

    // A -C folder that does not exist gives status 2 with no output, and v must not create it.
    const keb_test::RunResult noDirectory = runExecutable("v a.keb -C missing");
    EXPECT_EQ(noDirectory.out, "");
    EXPECT_EQ(noDirectory.status, 2);
    EXPECT_FALSE(fs::exists("missing"));
}
