// Command lines beyond the operation and the archive: NAMEs, options, the operations t and p, help.
// Each case is a whole command line with its exact standard output, standard error, exit status,
// and what the working directory holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "testing/archive_builder.h"
#include "keb/platform/platform.h"
#include "test_support.h"

using keb::ArchiveBuilder;
using keb_test::banner;
using keb_test::cantOpen;
using keb_test::cantOpenMissing;
using keb_test::closing;
using keb_test::found;
using keb_test::kListHeader;
using keb_test::listRow;
using keb_test::randomBytes;
using keb_test::runTool;
using keb_test::Sandbox;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::unpackUsage;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

// The archive lies beside the working directory "work", so that the tests see anything written
// outside it.
const std::string kArchive = "../a.keb";
const std::string kClosing = closing(kArchive);

const std::string kHelp =
    "\nIn full: kebunpack <operation> <KEBFileName> [options] [NAME...]\n\n"
    "Further operations:\n\n"
    "\tt - Test KEB file: check every entry, write nothing\n"
    "\tp - Print files to standard output, as raw bytes\n\n"
    "Options:\n\n"
    "\t-C DIR, --directory DIR  with e: extract under DIR, made when missing\n"
    "\t-k, --keep               with e: keep files that exist already\n"
    "\t--tsv                    with l: tab-separated list on standard output\n"
    "\t--charset NAME           the names in the archive are in code page NAME (CP1252, CP932, ...)\n"
    "\t--                       what follows is a NAME, even if it begins with '-'\n\n"
    "A NAME is an entry name or a pattern (* and ? within one part; \\ or / between parts) and also\n"
    "chooses every entry below it. Without a NAME, every entry is chosen.\n"
    "In place of the operation, -h or --help shows this text and --version the version.\n";

const std::string kTsvHeader = "name\tsize\tposition\tinverted\n";

std::string tsvRow(const std::string& name, std::size_t size, std::uint64_t position, int inverted) {
    return name + "\t" + std::to_string(size) + "\t" + std::to_string(position) + "\t" + std::to_string(inverted) + "\n";
}

struct Entry {
    std::string name;
    std::string data;
    std::uint32_t inverted;
};

struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    std::map<std::string, std::string> work;  // the working directory afterwards
    std::function<void()> prepare = [] {};    // run in the empty working directory first
};

void runCases(const Sandbox& sandbox, const std::vector<Case>& cases) {
    const auto outsideBefore = sandbox.outside();
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += "[" + arg + "] ";
        SCOPED_TRACE(line);
        sandbox.emptyWork();
        c.prepare();
        const auto result = runTool(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(sandbox.work(), c.work);
        // Nothing beside the working directory changes, whatever the options say.
        auto outside = sandbox.outside();
        for (auto it = outside.begin(); it != outside.end();) {
            it = it->first.compare(0, 5, "work/") == 0 ? outside.erase(it) : std::next(it);
        }
        auto expectedOutside = outsideBefore;
        expectedOutside.erase("work/");
        outside.erase("work/");
        EXPECT_EQ(outside, expectedOutside);
    }
}

}  // namespace

TEST(CommandLine, NamesOptionsAndOperationsGiveTheirExactOutput) {
    const std::string binary = std::string("\x00\x01\r\n\xFE\xFF one\n", 11);
    const std::vector<Entry> entries = {
        {"readme.txt", "read me\n", 0},
        {"maps\\one.bin", binary, 1},
        {"maps/sub\\two.txt", "two\n", 0},
        {"Docs\\Guide.TXT", "guide\n", 0},
        {"-dash.txt", "dash\n", 2},
    };
    ArchiveBuilder writer;
    for (const Entry& e : entries) writer.add(e.name, e.data, e.inverted);
    const auto row = [&](std::size_t i) { return listRow(entries[i].name, entries[i].data.size(), writer.dataPosition(i)); };
    const auto tsv = [&](std::size_t i, const std::string& shown) {
        return tsvRow(shown, entries[i].data.size(), writer.dataPosition(i), entries[i].inverted != 0 ? 1 : 0);
    };
    const std::string head = banner() + found(5, kArchive);
    const std::string usage = banner() + unpackUsage();
    const auto extracting = [](const std::string& name) { return "Extracting file: " + name + "\n"; };
    const bool noCase = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows;
    const std::map<std::string, std::string> none;

    const std::vector<Case> cases = {
        // NAMEs choose what is listed; the count line still counts the whole archive.
        {{"l", kArchive, "readme.txt"}, head + kListHeader + row(0), "", 0, none},
        {{"l", kArchive, "maps"}, head + kListHeader + row(1) + row(2), "", 0, none},
        {{"l", kArchive, "maps/"}, head + kListHeader + row(1) + row(2), "", 0, none},
        {{"l", kArchive, "maps/*.bin"}, head + kListHeader + row(1), "", 0, none},
        {{"l", kArchive, "m?ps\\sub"}, head + kListHeader + row(2), "", 0, none},
        {{"l", kArchive, "*.txt"}, head + kListHeader + row(0) + row(4), "", 0, none},
        {{"l", kArchive, "*.bin"}, head + kListHeader + "No entry matches '*.bin'.\n", "", 1, none},
        {{"l", kArchive, "*\\*", "readme.txt"}, head + kListHeader + row(0) + row(1) + row(2) + row(3), "", 0, none},
        // ASCII case counts only where the file system ignores it.
        {{"l", kArchive, "docs\\guide.txt"},
         head + kListHeader + (noCase ? row(3) : "No entry matches 'docs\\guide.txt'.\n"), "", noCase ? 0 : 1, none},
        {{"l", kArchive, "MAPS"}, head + kListHeader + (noCase ? row(1) + row(2) : "No entry matches 'MAPS'.\n"), "",
         noCase ? 0 : 1, none},
        // Every NAME that chose nothing is named at the end, in the order given; an extra argument
        // is a NAME, no longer ignored.
        {{"L", kArchive, "nothing", "readme.txt", "gone*", "\x1B[2J"},
         head + kListHeader + row(0) +
             "No entry matches 'nothing'.\nNo entry matches 'gone*'.\nNo entry matches '\\x1B[2J'.\n",
         "", 1, none},
        // "--" ends the options; before it, a leading '-' makes an option.
        {{"l", kArchive, "--", "-dash.txt"}, head + kListHeader + row(4), "", 0, none},
        {{"l", kArchive, "--", "--"}, head + kListHeader + "No entry matches '--'.\n", "", 1, none},
        {{"l", kArchive, "-", "readme.txt"}, head + kListHeader + row(0) + "No entry matches '-'.\n", "", 1, none},
        {{"l", kArchive, "-dash.txt"}, usage + "\nUnknown option '-dash.txt'.\n", "", 2, none},
        {{"e", kArchive, "maps", "--bo\agus"}, usage + "\nUnknown option '--bo\\x07gus'.\n", "", 2, none},
        // --tsv: the listing alone on standard output, every other text on standard error.
        {{"l", kArchive, "--tsv"}, kTsvHeader + tsv(0, "readme.txt") + tsv(1, "maps\\\\one.bin") +
                                       tsv(2, "maps/sub\\\\two.txt") + tsv(3, "Docs\\\\Guide.TXT") + tsv(4, "-dash.txt"),
         head, 0, none},
        {{"l", kArchive, "maps", "--tsv", "nothing"}, kTsvHeader + tsv(1, "maps\\\\one.bin") + tsv(2, "maps/sub\\\\two.txt"),
         head + "No entry matches 'nothing'.\n", 1, none},
        // e with NAMEs extracts only what they choose.
        {{"e", kArchive, "maps\\one.bin"}, head + extracting("maps\\one.bin") + kClosing, "", 0,
         {{"maps/", ""}, {"maps/one.bin", binary}}},
        {{"e", kArchive, "maps/sub", "nothing"},
         head + extracting("maps/sub\\two.txt") + "No entry matches 'nothing'.\n" + kClosing, "", 1,
         {{"maps/", ""}, {"maps/sub/", ""}, {"maps/sub/two.txt", "two\n"}}},
        // -C: made with its parents, and entries go below it.
        {{"e", kArchive, "-C", "out/deeper", "readme.txt"}, head + extracting("readme.txt") + kClosing, "", 0,
         {{"out/", ""}, {"out/deeper/", ""}, {"out/deeper/readme.txt", "read me\n"}}},
        {{"e", kArchive, "--directory=out", "maps/sub"}, head + extracting("maps/sub\\two.txt") + kClosing, "", 0,
         {{"out/", ""}, {"out/maps/", ""}, {"out/maps/sub/", ""}, {"out/maps/sub/two.txt", "two\n"}}},
        {{"e", kArchive, "readme.txt", "--directory", "out"}, head + extracting("readme.txt") + kClosing, "", 0,
         {{"out/", ""}, {"out/readme.txt", "read me\n"}},
         [] { fs::create_directory("out"); }},
        {{"e", kArchive, "-Cout", "-dash.txt"}, usage + "\nUnknown option '-dash.txt'.\n", "", 2, none},
        {{"e", kArchive, "-Cout", "--", "-dash.txt"}, head + extracting("-dash.txt") + kClosing, "", 0,
         {{"out/", ""}, {"out/-dash.txt", "dash\n"}}},
        // -k: a file already there is kept and named, not a failure; the others are extracted.
        {{"e", kArchive, "-k", "readme.txt", "maps"},
         head + extracting("readme.txt") + "Keeping file 'readme.txt': it exists already.\n" +
             extracting("maps\\one.bin") + "Keeping file 'maps\\one.bin': it exists already.\n" +
             extracting("maps/sub\\two.txt") + kClosing,
         "", 0,
         {{"readme.txt", "mine"}, {"maps/", ""}, {"maps/one.bin", ""}, {"maps/sub/", ""}, {"maps/sub/two.txt", "two\n"}},
         [] {
             writeFile("readme.txt", "mine");
             fs::create_directory("maps");
             writeFile("maps/one.bin", "");
         }},
        // Without -k the file is replaced, as always.
        {{"e", kArchive, "readme.txt"}, head + extracting("readme.txt") + kClosing, "", 0,
         {{"readme.txt", "read me\n"}}, [] { writeFile("readme.txt", "mine"); }},
        // p: the data, decoded and in archive order, on standard output; the text on standard error.
        {{"p", kArchive, "maps\\one.bin", "readme.txt"}, entries[0].data + binary, head, 0, none},
        {{"p", kArchive}, entries[0].data + binary + "two\n" + "guide\n" + "dash\n", head, 0, none},
        {{"Print", kArchive, "nothing"}, "", head + "No entry matches 'nothing'.\n", 1, none},
        // t: nothing written, one line at the end.
        {{"t", kArchive}, head + "\nKEB file '../a.keb' is sound: 5 files checked.\n", "", 0, none},
        {{"test", kArchive, "maps", "none"},
         head + "No entry matches 'none'.\n\nKEB file '../a.keb' is sound: 2 files checked.\n", "", 1, none},
        // Options that the operation does not use, or that lack their value: usage, one line, nothing done.
        {{"l", kArchive, "-k"}, usage + "\nOption '-k' works only with operation 'e'.\n", "", 2, none},
        {{"t", kArchive, "-C", "out"}, usage + "\nOption '-C' works only with operation 'e'.\n", "", 2, none},
        {{"p", kArchive, "--directory=out"}, usage + "\nOption '--directory' works only with operation 'e'.\n", "",
         2, none},
        {{"e", kArchive, "--tsv"}, usage + "\nOption '--tsv' works only with operation 'l'.\n", "", 2, none},
        {{"e", kArchive, "maps", "-C"}, usage + "\nOption '-C' needs a directory.\n", "", 2, none},
        {{"l", kArchive, "--charset"}, usage + "\nOption '--charset' needs a code page.\n", "", 2, none},
        // With a code page that keeps ASCII as it is, the names are what they were.
        {{"l", kArchive, "--charset=CP1252", "maps"}, head + kListHeader + row(1) + row(2), "", 0, none},
        {{"x", kArchive, "--tsv"}, usage, "", 2, none},
        {{"t"}, usage, "", 2, none},
        // Help and version, in place of the operation (or among the options).
        {{"--help"}, banner() + unpackUsage() + kHelp, "", 0, none},
        {{"-h", "whatever"}, banner() + unpackUsage() + kHelp, "", 0, none},
        {{"e", kArchive, "-C", "out", "--help"}, banner() + unpackUsage() + kHelp, "", 0, none},
        {{"--version"}, banner(), "", 0, none},
        // The directory is made only once the archive has been opened and accepted.
        {{"e", "missing.keb", "-C", "out"}, banner() + cantOpen("missing.keb"), cantOpenMissing("missing.keb"), 2, none},
        {{"p", "missing.keb"}, "", banner() + cantOpen("missing.keb") + cantOpenMissing("missing.keb"), 2, none},
        {{"l", "missing.keb", "--tsv"}, "", banner() + cantOpen("missing.keb") + cantOpenMissing("missing.keb"), 2, none},
    };
    Sandbox sandbox(writer.build());
    runCases(sandbox, cases);
}

TEST(CommandLine, TestReportsWhatExtractionWouldAndWritesNothing) {
    const std::string payload = randomBytes(100, 5);
    ArchiveBuilder writer;
    writer.add("good.txt", "fine");
    writer.add("..\\evil.txt", "evil");
    writer.add("", "nameless");
    writer.addRaw({600, 0, 0, 0, 0, std::string(600, '\x9E')});
    // Data starting 10 bytes before the end of the 2000-byte archive, and data starting past its end.
    writer.addRaw({8, 100, 1990 - 44, 0, 0, keb::encodeName("cut.bin")});
    writer.addRaw({8, 5, 3000, 0, 0, keb::encodeName("far.bin")});
    writer.add("dir\\ok.bin", "ok");
    writer.placeData(1990, payload.substr(0, 10));
    const std::string messages =
        "Refusing to extract '..\\evil.txt': the name climbs out of the current directory.\n"
        "Skipping entry 3 of 7: its name is empty.\n"
        "Skipping entry 4 of 7: its name field of 600 bytes is longer than 512.\n"
        "File 'cut.bin' is truncated: 10 of 100 bytes were in the KEB file.\n"
        "File 'far.bin' is truncated: 0 of 5 bytes were in the KEB file.\n";
    const std::string head = banner() + found(7, kArchive);

    ArchiveBuilder cut;
    cut.add("a", "x");
    cut.setEntryCount(3);
    cut.setMinimumSize(0);
    cut.setPreamble(std::string(468, 'p'));

    const std::vector<Case> cases = {
        {{"t", kArchive}, head + messages + "\nKEB file '../a.keb' has problems in 5 of 7 files.\n", "", 1, {}},
        // A name field too long to read has no name to leave out by: it is reported whatever the NAMEs.
        {{"t", kArchive, "good.txt", "dir"},
         head + "Skipping entry 4 of 7: its name field of 600 bytes is longer than 512.\n" +
             "\nKEB file '../a.keb' has problems in 1 of 3 files.\n",
         "", 1, {}},
        {{"t", kArchive, "*.bin"},
         head + "Skipping entry 4 of 7: its name field of 600 bytes is longer than 512.\n" +
             "File 'cut.bin' is truncated: 10 of 100 bytes were in the KEB file.\n" +
             "File 'far.bin' is truncated: 0 of 5 bytes were in the KEB file.\n" +
             "\nKEB file '../a.keb' has problems in 3 of 3 files.\n",
         "", 1, {}},
        // Extraction says the same about the same entries.
        {{"e", kArchive},
         head + "Extracting file: good.txt\n" + messages.substr(0, messages.find("File 'cut")) +
             "Extracting file: cut.bin\nFile 'cut.bin' is truncated: 10 of 100 bytes were in the KEB file.\n" +
             "Extracting file: far.bin\nFile 'far.bin' is truncated: 0 of 5 bytes were in the KEB file.\n" +
             "Extracting file: dir\\ok.bin\n" + kClosing,
         "", 1,
         {{"good.txt", "fine"}, {"cut.bin", payload.substr(0, 10)}, {"far.bin", ""}, {"dir/", ""}, {"dir/ok.bin", "ok"}}},
        // p writes the bytes that are there, and says what is missing.
        {{"p", kArchive, "*.bin", "dir"}, payload.substr(0, 10) + "ok",
         head + "Skipping entry 4 of 7: its name field of 600 bytes is longer than 512.\n" +
             "File 'cut.bin' is truncated: 10 of 100 bytes were in the KEB file.\n" +
             "File 'far.bin' is truncated: 0 of 5 bytes were in the KEB file.\n",
         1, {}},
        {{"p", kArchive, "..\\evil.txt"}, "evil", head + "Skipping entry 4 of 7: its name field of 600 bytes is longer than 512.\n",
         1, {}},
    };
    Sandbox sandbox(writer.build());
    runCases(sandbox, cases);

    // A directory cut short stops every operation, and no NAME is reported as unmatched: the
    // entries after the cut were never seen. p has written what came before it.
    writeFile("../a.keb", cut.build());
    const std::string cutHead = banner() + found(3, kArchive);
    const std::string stopped = "Directory of KEB file '../a.keb' is truncated at entry 2 of 3.\n";
    const std::vector<Case> cutCases = {
        {{"t", kArchive}, cutHead + stopped, "", 2, {}},
        {{"t", kArchive, "b"}, cutHead + stopped, "", 2, {}},
        {{"p", kArchive}, "x", cutHead + stopped, 2, {}},
        {{"l", kArchive, "--tsv", "a"}, kTsvHeader + tsvRow("a", 1, cut.dataPosition(0), 0), cutHead + stopped, 2, {}},
    };
    runCases(sandbox, cutCases);
}

TEST(CommandLine, TsvEscapesEveryByteAScriptOrTerminalCouldMisread) {
    ArchiveBuilder writer;
    writer.add("tab\there", "");
    writer.add("new\nline\rcr", "");
    writer.add("quote\"d 'x'", "");
    writer.add("\xE9t\xE9\x9B[0m", "");
    writer.add("bell\a\x7F", "");
    writer.add("", "");
    const std::vector<std::string> shown = {
        "tab\\there", "new\\nline\\x0Dcr", "quote\\x22d 'x'", "\\xE9t\\xE9\\x9B[0m", "bell\\x07\\x7F", "",
    };
    std::string rows = kTsvHeader;
    for (std::size_t i = 0; i < shown.size(); ++i) rows += tsvRow(shown[i], 0, writer.dataPosition(i), 0);
    const std::vector<Case> cases = {{{"l", kArchive, "--tsv"}, rows, banner() + found(6, kArchive), 0, {}}};
    Sandbox sandbox(writer.build());
    runCases(sandbox, cases);
}

TEST(CommandLine, DirectoryOptionKeepsEverySafetyRule) {
    ArchiveBuilder writer;
    writer.add("..\\evil.txt", "evil");
    writer.add("..\\..\\sentinel.txt", "overwritten");
    writer.add("a.keb", "would replace the archive");
    writer.add("ok.txt", "fine");
    const std::string archive = writer.build();
    const std::string head = banner() + found(4, kArchive);
    const std::string refusals =
        "Refusing to extract '..\\evil.txt': the name climbs out of the current directory.\n"
        "Refusing to extract '..\\..\\sentinel.txt': the name climbs out of the current directory.\n";
    const std::vector<Case> cases = {
        {{"e", kArchive, "-C", "out/sub"},
         head + refusals + "Extracting file: a.keb\nExtracting file: ok.txt\n" + kClosing, "", 1,
         {{"out/", ""}, {"out/sub/", ""}, {"out/sub/a.keb", "would replace the archive"}, {"out/sub/ok.txt", "fine"}}},
        // DIR is the archive's own directory: the entry named like the archive is refused there.
        {{"e", kArchive, "-C", "..", "a.keb"},
         head + "Extracting file: a.keb\nRefusing to extract 'a.keb': it is the KEB file being read.\n" + kClosing, "",
         1, {}},
    };
    Sandbox sandbox(archive);
    runCases(sandbox, cases);

    // DIR cannot be made: one line with the system's reason, nothing extracted.
    writeFile("blocker", "a file");
    const auto result = runTool({"e", kArchive, "-C", "blocker/out", "ok.txt"});
    const std::string start = head.substr(0, banner().size()) + "Can't extract into directory 'blocker/out': ";
    EXPECT_EQ(result.out.substr(0, start.size()), start);
    EXPECT_EQ(result.out.substr(result.out.size() - 2), ".\n");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(sandbox.work(), (std::map<std::string, std::string>{{"blocker", "a file"}}));

    // DIR is a file: the reason is that it is no directory, not that it exists.
    const auto onFile = runTool({"e", kArchive, "-C", "blocker", "ok.txt"});
    EXPECT_EQ(onFile.out, banner() + "Can't extract into directory 'blocker': Not a directory.\n");
    EXPECT_EQ(onFile.status, 2);
    EXPECT_EQ(sandbox.work(), (std::map<std::string, std::string>{{"blocker", "a file"}}));
}
