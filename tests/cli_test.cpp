// The built executable as a user runs it: exact stdout, exit status, and the extracted tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "expected_texts.h"
#include "testing/archive_builder.h"
#include "keb/platform/platform.h"
#include "test_support.h"

using keb_test::banner;
using keb_test::cantOpen;
using keb_test::cantOpenMissing;
using keb_test::closing;
using keb_test::found;
using keb_test::kListHeader;
using keb_test::readFile;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::onStdout;
using keb_test::writeFile;

namespace {

namespace fs = std::filesystem;

const std::string kExecutable = keb_test::absoluteExecutable(KEBUNPACK_EXE);

using ExeRun = keb_test::RunResult;

keb_test::RunResult runExecutable(const std::string& args) { return keb_test::runExecutable(kExecutable, args); }

}  // namespace

TEST(Cli, ExtractsTheTreeThatWasPackedAndListsIt) {
    keb::ArchiveBuilder writer;
    writer.add("docs\\readme.txt", "hello\n");
    writer.add("docs\\img\\pixel.bin", std::string("\x00\xFF\x10", 3), 1);
    writer.add("top.bin", std::string(5000, '\x1A'));
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());

    const ExeRun list = runExecutable("l a.keb");
    EXPECT_EQ(list.out, onStdout(banner() + found(3, "a.keb") + kListHeader +
                                     "docs\\readme.txt" + std::string(42, ' ') + "        6 00000093\n" +
                                     "docs\\img\\pixel.bin" + std::string(39, ' ') + "        3 00000099\n" +
                                     "top.bin" + std::string(50, ' ') + "     5000 0000009C\n"));
    EXPECT_EQ(list.status, 0);

    const ExeRun extract = runExecutable("e a.keb");
    EXPECT_EQ(extract.out, onStdout(banner() + found(3, "a.keb") +
                                        "Extracting file: docs\\readme.txt\n" + "Extracting file: docs\\img\\pixel.bin\n" +
                                        "Extracting file: top.bin\n" + closing("a.keb")));
    EXPECT_EQ(extract.status, 0);
    const std::map<std::string, std::string> expected = {
        {"a.keb", writer.build()},
        {"docs/", ""},
        {"docs/img/", ""},
        {"docs/img/pixel.bin", std::string("\x00\xFF\x10", 3)},
        {"docs/readme.txt", "hello\n"},
        {"top.bin", std::string(5000, '\x1A')},
    };
    EXPECT_EQ(snapshotTree("."), expected);
}

TEST(Cli, ExitStatusTellsHowTheRunEnded) {
    keb::ArchiveBuilder hostile;
    hostile.add("..\\escape.txt", "x");
    ScopedWorkDir dir;
    writeFile("hostile.keb", hostile.build());
    writeFile("not.keb", std::string(600, 'x'));
    struct Case {
        const char* args;
        int status;
    };
    for (const Case& c : {Case{"", 2}, Case{"x a.keb", 2}, Case{"l missing.keb", 2}, Case{"l not.keb", 2},
                          Case{"e hostile.keb", 1}, Case{"l hostile.keb", 0}}) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(runExecutable(c.args).status, c.status);
    }
    EXPECT_FALSE(std::filesystem::exists("../escape.txt"));
}

TEST(Cli, TakesItsNameAndArgumentsFromTheCommandLine) {
    // The usage text names the program after the last separator of the path it was started by: a
    // full path, so this shows that the directories are cut off (on Windows at the last backslash).
    const std::string usage = keb_test::unpackUsage(fs::path(kExecutable).filename().string());
    ScopedWorkDir dir;
    writeFile("my archive.keb", keb::ArchiveBuilder().build());
    struct Case {
        const char* args;
        std::string out;
        int status;
    };
    for (const Case& c : {Case{"", usage, 2}, Case{"x \"my archive.keb\"", usage, 2},
                          Case{"l \"my archive.keb\"", found(0, "my archive.keb") + kListHeader, 0},
                          Case{"L my archive.keb", cantOpen("my"), 2}}) {
        SCOPED_TRACE(c.args);
        const ExeRun run = runExecutable(c.args);
        EXPECT_EQ(run.out, onStdout(banner() + c.out));
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(Cli, PrintsRawBytesToStandardOutputAndTextToStandardError) {
    // Every byte value, line feeds and CR LF pairs among them: on Windows these would be changed by
    // a standard output in text mode.
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    const std::string plain = keb_test::randomBytes(300000, 11) + "\n\r\n" + allBytes;
    const std::string inverted = allBytes + keb_test::randomBytes(200001, 12) + "\n";
    keb::ArchiveBuilder writer;
    writer.add("plain.bin", plain);
    writer.add("dir\\inverted.bin", inverted, 1);
    writer.add("lines.txt", "one\ntwo\r\n");
    ScopedWorkDir dir;
    const std::string archive = writer.build();
    writeFile("a.keb", archive);
    const std::string head = banner() + found(3, "a.keb");
    const std::string tsv = "name\tsize\tposition\tinverted\n"
                            "plain.bin\t" + std::to_string(plain.size()) + "\t" + std::to_string(writer.dataPosition(0)) + "\t0\n"
                            "dir\\\\inverted.bin\t" + std::to_string(inverted.size()) + "\t" +
                            std::to_string(writer.dataPosition(1)) + "\t1\n"
                            "lines.txt\t9\t" + std::to_string(writer.dataPosition(2)) + "\t0\n";
    char position[9];
    std::snprintf(position, sizeof position, "%08X", static_cast<unsigned>(writer.dataPosition(2)));
    const std::string listed = kListHeader +
                               "lines.txt" + std::string(48, ' ') + "        9 " + position + "\n";
    struct Case {
        const char* args;
        std::string out;  // exactly as it arrives: p's data is never translated
        std::string err;
        int status;
    };
    for (const Case& c : {
             Case{"p a.keb", plain + inverted + "one\ntwo\r\n", onStdout(head), 0},
             Case{"p a.keb dir lines.txt", inverted + "one\ntwo\r\n", onStdout(head), 0},
             Case{"p a.keb missing", "", onStdout(head + "No entry matches 'missing'.\n"), 1},
             Case{"p missing.keb", "", onStdout(banner() + cantOpen("missing.keb") + cantOpenMissing("missing.keb")), 2},
             Case{"l a.keb --tsv", onStdout(tsv), onStdout(head), 0},
             Case{"l a.keb lines.txt", onStdout(head + listed), "", 0},
             Case{"t a.keb", onStdout(head + "\nKEB file 'a.keb' is sound: 3 files checked.\n"), "", 0},
             Case{"e a.keb --bogus",
                  onStdout(banner() + keb_test::unpackUsage(fs::path(kExecutable).filename().string()) +
                           "\nUnknown option '--bogus'.\n"),
                  "", 2},
         }) {
        SCOPED_TRACE(c.args);
        const ExeRun run = runExecutable(c.args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
    // Nothing was extracted by any of these.
    EXPECT_EQ(snapshotTree("."), (std::map<std::string, std::string>{{"a.keb", archive}}));
}

TEST(Cli, PrintIntoAPipeGivesExactlyTheBytesTheArchiveHolds) {
    // Through a pipe, large plain data takes another way out than into a file (by reference, where
    // the system can): entries larger than a pipe holds, at odd places, the last one cut short by
    // the end of the file.
    if (!keb_test::posixFileSystem()) GTEST_SKIP() << "a POSIX shell pipes into cat";
    const std::string big = keb_test::randomBytes(3 * 1024 * 1024 + 333, 21);
    const std::string inverted = keb_test::randomBytes(200003, 22);
    const std::string last = keb_test::randomBytes(1500000, 23);
    keb::ArchiveBuilder writer;
    writer.add("big.bin", big);
    writer.add("inverted.bin", inverted, 1);
    writer.add("last.bin", last);
    ScopedWorkDir dir;
    const std::string archive = writer.build();
    const std::size_t kept = static_cast<std::size_t>(writer.dataPosition(2)) + 700001;
    writeFile("whole.keb", archive);
    writeFile("cut.keb", archive.substr(0, kept));
    struct Case {
        const char* archive;
        std::string out;
        std::string err;
        int status;
    };
    for (const Case& c : {
             Case{"whole.keb", big + inverted + last, banner() + found(3, "whole.keb"), 0},
             Case{"cut.keb", big + inverted + last.substr(0, 700001),
                  banner() + found(3, "cut.keb") +
                      "File 'last.bin' is truncated: 700001 of 1500000 bytes were in the KEB file.\n", 1},
         }) {
        SCOPED_TRACE(c.archive);
        const int status = keb_test::runShell("(\"" + kExecutable + "\" p " + c.archive +
                                              " 2> err.txt; echo $? > status.txt) | cat > out.bin");
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(readFile("out.bin") == c.out) << "the printed bytes differ";
        EXPECT_EQ(readFile("err.txt"), c.err);
        EXPECT_EQ(readFile("status.txt"), std::to_string(c.status) + "\n");
    }
}

TEST(Cli, PrintRefusesToAppendToTheArchiveItself) {
    // Appended to the archive itself, the data would change what is being read.
    keb::ArchiveBuilder writer;
    writer.add("big.bin", keb_test::randomBytes(400000, 13));
    ScopedWorkDir dir;
    const std::string archive = writer.build();
    writeFile("a.keb", archive);
    const ExeRun appended = keb_test::runExecutable(kExecutable, "p a.keb", ">> a.keb");
    EXPECT_EQ(appended.err, onStdout(banner() + found(1, "a.keb") +
                                     "Refusing to print: standard output is the KEB file 'a.keb' itself.\n"));
    EXPECT_EQ(appended.status, 2);
    EXPECT_EQ(readFile("a.keb"), archive);
}

TEST(Cli, PrintStopsWhenStandardOutputCannotTakeTheData) {
    if (keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows || !fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to fill";
    }
    keb::ArchiveBuilder writer;
    writer.add("big.bin", keb_test::randomBytes(400000, 13));
    writer.add("small.txt", "small\n");
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());
    const std::string head = banner() + found(2, "a.keb");
    const ExeRun full = keb_test::runExecutable(kExecutable, "p a.keb", "> /dev/full");
    EXPECT_EQ(full.err, head + "Can't write standard output: No space left on device.\n");
    EXPECT_EQ(full.status, 2);
}

TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
    if (!keb_test::posixFileSystem() || !fs::exists("/dev/full")) {
        GTEST_SKIP() << "needs a POSIX shell's redirections and /dev/full";
    }
    keb::ArchiveBuilder writer;
    writer.add("docs\\readme.txt", "hello\n");
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());
    struct Case {
        const char* args;  // standard error always goes to err.txt
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"l a.keb >/dev/full", 2, "Can't write standard output: No space left on device.\n"},
        {"l a.keb >&-", 2, "Can't write standard output: Bad file descriptor.\n"},
        {"e a.keb >&-", 2, "Can't write standard output: Bad file descriptor.\n"},
        {"l a.keb >/dev/null", 0, ""},
        // A reader that goes away keeps its usual meaning: no complaint.
        {"l a.keb | true", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        const std::size_t pipe = args.find(" |");
        // Standard error goes to err.txt; a pipeline's status is its last command's.
        args.insert(pipe == std::string::npos ? args.size() : pipe, " 2>err.txt");
        const int status = keb_test::runShell("\"" + kExecutable + "\" " + args);
        EXPECT_EQ(status, pipe == std::string::npos ? c.status : 0);
        EXPECT_EQ(readFile("err.txt"), c.err);
    }
    EXPECT_EQ(readFile("docs/readme.txt"), "hello\n");
}

// With SIGPIPE ignored, a reader that has gone away makes every write fail with EPIPE: a listing
// cut off there is as incomplete as one cut off by a full disk, and l, l --tsv and p all end with
// status 2 and say so. The reader closes its end before the tool starts (the tool waits for it on
// a FIFO), so that every write of the tool meets a pipe without a reader.
TEST(Cli, OutputCutOffByItsReaderIsAFailure) {
    if (!keb_test::posixFileSystem() || !keb_test::haveFifos()) GTEST_SKIP() << "needs a POSIX shell and FIFOs";
    keb::ArchiveBuilder writer;
    for (int k = 0; k < 3000; ++k) writer.add("dir\\entry" + std::to_string(k) + ".txt", "data");
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());
    ASSERT_TRUE(keb_test::makeFifo("started"));
    struct Case {
        const char* args;
        int status;
    };
    const std::vector<Case> cases = {
        {"l a.keb", 2},
        {"l a.keb --tsv", 2},
        {"p a.keb", 2},
        {"l a.keb dir\\entry1.txt", 2},  // one short row, written at the very end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string tool = "trap '' PIPE; read x < started; \"" + kExecutable + "\" " + c.args +
                                 " 2>err.txt; echo $? > status.txt";
        const int status = keb_test::runShell("( " + tool + " ) | ( exec 0<&-; echo > started )");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile("status.txt"), std::to_string(c.status) + "\n");
        const std::string err = readFile("err.txt");
        EXPECT_NE(err.find("Can't write standard output: Broken pipe.\n"), std::string::npos) << err;
    }
}

// Under a low limit of open files, extraction keeps fewer directories open (down to none, going
// down one directory at a time) and writes small files on one thread: it extracts everything, only
// more slowly. Each row runs kebunpack in a shell that sets the limit; new directories three deep,
// small files, a large one, and a file that replaces one already there.
TEST(Cli, ALowLimitOfOpenFilesStillExtractsEverything) {
    if (keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows) {
        GTEST_SKIP() << "no limit of open files to set here";
    }
    keb::ArchiveBuilder writer;
    std::map<std::string, std::string> expected;
    for (int k = 0; k < 300; ++k) {
        const std::string name = "a" + std::to_string(k % 5) + "\\b" + std::to_string(k % 3) + "\\c" +
                                 std::to_string(k % 2) + "\\f" + std::to_string(k) + ".txt";
        const std::string data(50 + k, static_cast<char>('a' + k % 26));
        writer.add(name, data);
        std::string path = name;
        for (char& c : path) c = c == '\\' ? '/' : c;
        expected[path] = data;
    }
    const std::string big(300 * 1024, 'B');
    writer.add("big.bin", big);
    expected["big.bin"] = big;
    writer.add("there.txt", "new");
    expected["there.txt"] = "new";
    const std::string archive = writer.build();
    for (const int limit : {8, 10, 16}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        ScopedWorkDir dir;
        writeFile("a.keb", archive);
        std::filesystem::create_directory("out");
        writeFile("out/there.txt", "old");
        // The output is redirected before the limit is set: the shell itself needs descriptors
        // above 10 to redirect.
        const int status = keb_test::runShell("cd out && (ulimit -Sn " + std::to_string(limit) + " && exec \"" +
                                              kExecutable + "\" e ../a.keb) > ../said.txt 2>&1");
        EXPECT_EQ(status, 0) << readFile("said.txt");
        EXPECT_EQ(readFile("said.txt").find("Too many open files"), std::string::npos);
        std::map<std::string, std::string> found;
        for (const auto& item : std::filesystem::recursive_directory_iterator("out")) {
            if (item.is_regular_file()) found[std::filesystem::relative(item.path(), "out").generic_string()] = readFile(item.path());
        }
        EXPECT_EQ(found, expected);
    }
}
