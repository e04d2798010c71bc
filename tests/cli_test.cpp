// The built executable as a user runs it: exact stdout, exit status, and the extracted tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "archive/archive_writer.h"
#include "test_support.h"

using keb_test::banner;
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
    keb::ArchiveWriter writer;
    writer.add("docs\\readme.txt", "hello\n");
    writer.add("docs\\img\\pixel.bin", std::string("\x00\xFF\x10", 3), 1);
    writer.add("top.bin", std::string(5000, '\x1A'));
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());

    const ExeRun list = runExecutable("l a.keb");
    const std::string header = "\nname" + std::string(53, ' ') + "     size   offset\n" + std::string(75, '-') + "\n";
    EXPECT_EQ(list.out, onStdout(banner() + "\nFind 3 files in 'a.keb' file.\n" + header +
                                     "docs\\readme.txt" + std::string(42, ' ') + "        6 00000093\n" +
                                     "docs\\img\\pixel.bin" + std::string(39, ' ') + "        3 00000099\n" +
                                     "top.bin" + std::string(50, ' ') + "     5000 0000009C\n"));
    EXPECT_EQ(list.status, 0);

    const ExeRun extract = runExecutable("e a.keb");
    EXPECT_EQ(extract.out, onStdout(banner() + "\nFind 3 files in 'a.keb' file.\n" +
                                        "Extracting file: docs\\readme.txt\n" + "Extracting file: docs\\img\\pixel.bin\n" +
                                        "Extracting file: top.bin\n" +
                                        "\nMoving the KEB file 'a.keb' into another directory!\n"));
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
    keb::ArchiveWriter hostile;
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
    const std::string usage = "Usage: " + fs::path(kExecutable).filename().string() +
                              " <operation> <KEBFileName>\n\nWhere operation is:\n\n"
                              "\tl - List KEB file\n\te - Extract files from KEB file\n";
    const std::string listHeader = "\nname" + std::string(53, ' ') + "     size   offset\n" + std::string(75, '-') + "\n";
    ScopedWorkDir dir;
    writeFile("my archive.keb", keb::ArchiveWriter().build());
    struct Case {
        const char* args;
        std::string out;
        int status;
    };
    for (const Case& c : {Case{"", usage, 2}, Case{"x \"my archive.keb\"", usage, 2},
                          Case{"l \"my archive.keb\"", "\nFind 0 files in 'my archive.keb' file.\n" + listHeader, 0},
                          Case{"L my archive.keb", "Can't open KEB file 'my'...\n", 2}}) {
        SCOPED_TRACE(c.args);
        const ExeRun run = runExecutable(c.args);
        EXPECT_EQ(run.out, onStdout(banner() + c.out));
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
    if (!keb_test::posixFileSystem() || !fs::exists("/dev/full")) {
        GTEST_SKIP() << "needs a POSIX shell's redirections and /dev/full";
    }
    keb::ArchiveWriter writer;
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
