// Exact output and exit status of the main flow: usage, failures to open or accept, the count line
// and the listing, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "testing/archive_builder.h"
#include "keb/platform/platform.h"
#include "test_support.h"

using keb::ArchiveBuilder;
using keb_test::banner;
using keb_test::cantOpen;
using keb_test::closing;
using keb_test::found;
using keb_test::kListHeader;
using keb_test::notArchive;
using keb_test::runTool;
using keb_test::ScopedWorkDir;
using keb_test::writeFile;

namespace {

// Pads a name to the 57 columns the listing gives names. A name of 57 bytes or more is returned
// unchanged, so the columns after it shift right.
std::string pad57(const std::string& name) {
    return name.size() >= 57 ? name : name + std::string(57 - name.size(), ' ');
}

}  // namespace

// An empty operation, "?l" and "x" are all unknown, and "l" alone lacks an archive. Every case
// prints the banner, then usage under the last part of the program path, and exits with status 2.
// A trailing separator leaves that part empty, and control bytes in it are escaped.
TEST(MainFlow, PrintsUsageForMissingOrUnknownOperations) {
    struct Case {
        std::vector<std::string> args;
        std::string programPath;
        std::string shownName;
    };
    const std::vector<Case> cases = {
        {{}, "kebunpack", "kebunpack"},
        {{"l"}, "kebunpack", "kebunpack"},
        {{"x", "missing.keb"}, "kebunpack", "kebunpack"},  // the archive is never opened
        {{"", "missing.keb"}, "kebunpack", "kebunpack"},
        {{"?l", "missing.keb"}, "kebunpack", "kebunpack"},
        {{}, "C:\\tools\\unpack.exe", "unpack.exe"},
        {{}, "tools\\", ""},
        {{}, "un\x1B[2Jpack", "un\\x1B[2Jpack"},
        // Windows separates with the backslash only; a '/' there is part of the name.
        {{},
         "C:/tools/unpack.exe",
         keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows ? "C:/tools/unpack.exe" : "unpack.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programPath + " " + (c.args.empty() ? "" : c.args[0]));
        const auto result = runTool(c.args, c.programPath);
        EXPECT_EQ(result.out, banner() + keb_test::unpackUsage(c.shownName));
        EXPECT_EQ(result.status, 2);
    }
}

// Each file here is refused as not an archive. short.keb is 511 bytes. nomarker.keb has no 0x1A
// byte. In late.keb the first 0x1A is at offset 512. In cut.keb the marker at 480 has only 31
// bytes after it before the file ends.
TEST(MainFlow, ReportsArchivesThatCannotBeOpenedOrAccepted) {
    ScopedWorkDir dir;
    writeFile("short.keb", std::string(511, '\x1A'));
    writeFile("nomarker.keb", std::string(4096, 'x'));
    writeFile("late.keb", std::string(512, 'x') + '\x1A' + std::string(100, '\0'));
    std::string cutHeader(512, 'x');
    cutHeader[480] = '\x1A';
    writeFile("cut.keb", cutHeader);

    struct Case {
        std::string path;
        std::string message;
    };
    // "." is a directory, and it fails as an open, not as a refused archive.
    std::vector<Case> cases = {
        {"missing.keb", cantOpen("missing.keb")},
        {".", cantOpen(".")},
        {"short.keb", notArchive("short.keb")},
        {"nomarker.keb", notArchive("nomarker.keb")},
        {"late.keb", notArchive("late.keb")},
        {"cut.keb", notArchive("cut.keb")},
    };
    // A FIFO with no writer would block a plain open for ever.
    if (keb_test::makeFifo("pipe.keb")) cases.push_back({"pipe.keb", cantOpen("pipe.keb")});
    for (const Case& c : cases) {
        // Listing and extraction report the same message and both exit with status 2.
        for (const char* op : {"l", "e"}) {
            SCOPED_TRACE(c.path + " " + op);
            const auto result = runTool({op, c.path});
            EXPECT_EQ(result.out, banner() + c.message);
            EXPECT_EQ(result.status, 2);
        }
    }
}

// The first record is raw, the 70-byte name overflows its column, the empty name lists as 57
// spaces, and the escape sequence is shown escaped.
TEST(MainFlow, ListsEveryEntryInFixedColumns) {
    ArchiveBuilder writer;
    writer.setPreamble(std::string(0x100, 'p'));
    const std::string longName(70, 'L');
    writer.addRaw({13, 300, 0, 0, 0, keb::encodeName("maps\\one.bin")});
    writer.add(longName, "", 1);
    writer.add("", "x");
    writer.add("esc\x1B[2J", "");
    writer.addRaw({4, 3000000000u, 0x10, 0, 0, keb::encodeName("big")});
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());

    // The empty name gets 57 spaces of padding. The 10-digit size 3000000000 fills a wider field
    // than the 8 columns the other sizes use.
    const std::string rows =
        "maps\\one.bin" + std::string(45, ' ') + "      300 0000012C\n" +
        longName + "        0 000001F1\n" +
        std::string(57, ' ') + "        1 000001F1\n" +
        pad57("esc\\x1B[2J") + "        0 000001F2\n" +
        pad57("big") + " 3000000000 0000013C\n";
    // As these four spellings show, a word starting with l or L lists.
    for (const char* op : {"l", "L", "list", "Lx"}) {
        SCOPED_TRACE(op);
        const auto result = runTool({op, "a.keb"});
        EXPECT_EQ(result.out, banner() + found(5, "a.keb") + kListHeader + rows);
        EXPECT_EQ(result.status, 0);
    }
}

// Escaped names keep the columns: every escape is plain ASCII, so the padding to 57 columns counts
// what the terminal shows. C1 controls in UTF-8 are escaped like other controls, and in a name that
// shows an escape, the name's own backslashes are doubled; a name without one is listed as it is.
TEST(MainFlow, EscapedNamesAreUnambiguousAndKeepTheColumns) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"csi\xC2\x9B" "2J.txt", "csi\\xC2\\x9B2J.txt"},
        {"nel\xC2\x85\\a.txt", "nel\\xC2\\x85\\\\a.txt"},
        {"d\\\x1B\\x95", "d\\\\\\x1B\\\\x95"},
        {"plain\\x95\\a.txt", "plain\\x95\\a.txt"},
        {"nbsp\xC2\xA0.txt", "nbsp\xC2\xA0.txt"},
        {std::string(60, 'n') + "\x1B", std::string(60, 'n') + "\\x1B"},
    };
    // All entries are empty, so each row's size is 0. The position comes from the builder, keeping
    // the expectation independent of the archive layout.
    ArchiveBuilder writer;
    for (const Case& c : cases) writer.add(c.name, "");
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());
    std::string rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        char columns[32];
        // The same format the listing uses after the name: a space, the size right-aligned in 8, a
        // space, and 8 hex digits.
        std::snprintf(columns, sizeof columns, " %8u %08X\n", 0u, static_cast<unsigned>(writer.dataPosition(i)));
        rows += pad57(cases[i].shown) + columns;
    }
    const auto result = runTool({"l", "a.keb"});
    EXPECT_EQ(result.out, banner() + found(static_cast<unsigned>(cases.size()), "a.keb") + kListHeader + rows);
    EXPECT_EQ(result.status, 0);
}

// With no entries, the listing still prints the count and the header. Extraction, here spelled
// "Extract", prints the count and the closing line and succeeds.
TEST(MainFlow, EmptyArchivePrintsCountAndNothingElse) {
    ArchiveBuilder writer;
    ScopedWorkDir dir;
    writeFile("empty.keb", writer.build());
    EXPECT_EQ(runTool({"l", "empty.keb"}).out, banner() + found(0, "empty.keb") + kListHeader);
    const auto extract = runTool({"Extract", "empty.keb"});
    EXPECT_EQ(extract.out,
              banner() + found(0, "empty.keb") + closing("empty.keb"));
    EXPECT_EQ(extract.status, 0);
}

// The single record is listed before the walk finds no second record. The run then stops with the
// truncation line, which counts entries from 1, and exits with status 2. A count of 2^32-1 must be
// printed whole.
TEST(MainFlow, StopsAtADirectoryCutShort) {
    struct Case {
        const char* scenario;
        std::uint32_t entryCount;
        std::string listed;
        std::string failure;
        int status;
    };
    const std::string rowA = pad57("a") + "        1 00000216\n";
    const std::vector<Case> cases = {
        {"count beyond the records", 1000, rowA,
         "Directory of KEB file 'a.keb' is truncated at entry 2 of 1000.\n", 2},
        {"count of 2^32-1", 0xFFFFFFFFu, rowA,
         "Directory of KEB file 'a.keb' is truncated at entry 2 of 4294967295.\n", 2},
    };
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ArchiveBuilder writer;
        writer.add("a", "x");
        writer.setEntryCount(c.entryCount);
        // With no minimum size, no padding follows the record's data, so the directory really ends
        // after one record.
        writer.setMinimumSize(0);
        // The header ends at byte 512: long enough without padding, whose zero bytes would read as
        // further records.
        writer.setPreamble(std::string(468, 'p'));
        writeFile("a.keb", writer.build());
        const auto result = runTool({"l", "a.keb"});
        EXPECT_EQ(result.out, banner() + found(c.entryCount, "a.keb") + kListHeader + c.listed + c.failure);
        EXPECT_EQ(result.status, c.status);
    }
}

// A 600-byte name field exceeds the 512 limit. Both modes skip that entry with the same line and
// carry on to "b". Exit status 1 reports the skip after the rest of the work has succeeded.
TEST(MainFlow, SkipsOverlongNamesInBothModes) {
    ArchiveBuilder writer;
    writer.addRaw({600, 0, 0, 0, 0, std::string(600, '\x9E')});
    writer.add("b", "");
    ScopedWorkDir dir;
    writeFile("a.keb", writer.build());
    const std::string skipped = "Skipping entry 1 of 2: its name field of 600 bytes is longer than 512.\n";

    const auto list = runTool({"l", "a.keb"});
    // The skip line takes the first entry's place, before b's row.
    EXPECT_EQ(list.out, banner() + found(2, "a.keb") + kListHeader + skipped + pad57("b") + "        0 000002AE\n");
    EXPECT_EQ(list.status, 1);

    const auto extract = runTool({"e", "a.keb"});
    EXPECT_EQ(extract.out, banner() + found(2, "a.keb") + skipped + "Extracting file: b\n" + closing("a.keb"));
    EXPECT_EQ(extract.status, 1);
}

// The archive path is escaped in the open failure and in the count and closing lines. An OSC
// sequence ending in BEL is escaped byte by byte like any other control.
TEST(MainFlow, EscapesTheArchivePathWhereverItIsPrinted) {
    ScopedWorkDir dir;
    ArchiveBuilder writer;
    writer.add("x.txt", "x");
    // Control bytes in file names are possible on POSIX systems only.
    const bool controlNames = keb::platform::hostFileNaming() != keb::platform::FileNaming::Windows;
    // Only this case needs the file on disk. The missing-file case needs none, so it runs on every
    // system.
    if (controlNames) writeFile("a\x1B]0;t\x07.keb", writer.build());
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    std::vector<Case> cases = {
        {{"l", "no\x1B[2J.keb"}, cantOpen("no\\x1B[2J.keb"), 2},
    };
    if (controlNames) {
        cases.push_back({{"e", "a\x1B]0;t\x07.keb"},
                         found(1, "a\\x1B]0;t\\x07.keb") + "Extracting file: x.txt\n" + closing("a\\x1B]0;t\\x07.keb"),
                         0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto result = runTool(c.args);
        EXPECT_EQ(result.out, banner() + c.out);
        EXPECT_EQ(result.status, c.status);
    }
}
