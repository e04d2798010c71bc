// kebpack editing archives in place (--update, --delete, with -C and --exclude), run as a user runs
// it: every result is compared byte for byte with the archive the writer builds for the expected
// entries, and kebunpack must list and extract it; every refusal leaves the archive as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "testing/archive_builder.h"
#include "keb/archive_writer.h"
#include "keb/byte_sink.h"
#include "keb/platform/platform.h"
#include "pack_support.h"
#include "test_support.h"
#include "tool/common/host_policy.h"

using keb::ArchiveBuilder;
using keb_test::kPackBanner;
using keb_test::onStdout;
using keb_test::pathFromNarrow;
using keb_test::put;
using keb_test::randomBytes;
using keb_test::readFile;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

using keb_test::kPackExe;
using keb_test::pack;
using keb_test::unpack;


// Each refusal case ends its expected output with this line for a.keb, after the messages that
// name what was refused.
const std::string kNotWritten = keb_test::archiveNotWritten("a.keb");

// An entry as the tests expect it: its stored name with '\' separators and its data. The two
// numbers go to the writer unchanged, so an edit that keeps an entry's fields can be checked byte
// for byte.
struct Entry {
    std::string name;
    std::string data;  // as extracted
    std::uint32_t inverted;
    std::uint32_t reserved;
};

// Every expected archive from writerFor starts with these bytes, so an edited a.keb matches
// build(...) only if kebpack carries the old preamble over.
const std::string kPreamble = "Game data 1.2\r\n\x7F\xFE";

// The archive of these entries, with a preamble and header bytes that only a copy keeps.
ArchiveBuilder writerFor(const std::vector<Entry>& entries) {
    unsigned char header[keb::kHeaderSize];
    // The cast keeps only the low byte, so the pattern wraps once 0x33 + i * 7 passes 255: i = 30
    // gives 261, stored as 5.
    for (std::size_t i = 0; i < keb::kHeaderSize; ++i) header[i] = static_cast<unsigned char>(0x33 + i * 7);
    ArchiveBuilder writer;
    writer.setPreamble(kPreamble);
    writer.setHeaderTemplate(header);
    for (const Entry& e : entries) writer.add(e.name, e.data, e.inverted, e.reserved);
    return writer;
}

// The old archive and the expected result both come from here, with one preamble and one header
// template; a byte comparison of the two therefore also checks that the edit kept both.
std::string build(const std::vector<Entry>& entries) { return writerFor(entries).build(); }

// Not in name order, inverted values other than 1, odd unused fields.
const std::vector<Entry> kOld = {
    {"readme.txt", "read me\n", 0, 0},
    {"maps\\one.bin", randomBytes(1500, 21), 1, 7},
    {"maps\\two.bin", randomBytes(700, 22), 2, 0xDEADBEEF},
    {"sound\\boom.wav", randomBytes(300, 23), 0, 3},
};

// The path on disk for a stored name: "maps\\one.bin" becomes maps/one.bin, made by
// pathFromNarrow.
fs::path onDisk(const std::string& name) {
    std::string path = name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return pathFromNarrow(path);
}

// A name as addRaw takes it: the name and its terminating zero, with every byte complemented. 'a'
// (0x61) becomes 0x9E and the zero becomes 0xFF, so "cut.bin" gives a field of 8 bytes.
std::string nameField(const std::string& name) {
    std::string field = name + '\0';
    for (char& c : field) c = static_cast<char>(~static_cast<unsigned char>(c));
    return field;
}

// The output expected after the banner: the head, one line per file, then the written line, which
// carries the size of the archive the writer built for the expected entries.
std::string written(const std::string& head, const std::vector<std::string>& lines, const std::string& archive) {
    std::string out = head;
    for (const std::string& line : lines) out += line + "\n";
    return out + keb_test::archiveWritten("a.keb", archive.size());
}

// The head of an update's output; `count` is the number of file lines that follow it.
std::string updating(unsigned count) { return "\nUpdating " + std::to_string(count) + " files in 'a.keb' file.\n"; }
std::string deleting(unsigned count) { return "\nDeleting " + std::to_string(count) + " files from 'a.keb' file.\n"; }

// kebunpack lists the archive as the writer laid it out, and extracts exactly the entries' data.
void expectUnpacksTo(const std::vector<Entry>& entries) {
    // The writer is used only for dataPosition, the place where each entry's data lands in the
    // canonical layout, which the listing must show.
    const ArchiveBuilder writer = writerFor(entries);
    std::string listing =
        keb_test::banner() + keb_test::found(static_cast<unsigned>(entries.size()), "a.keb") + keb_test::kListHeader;
    std::map<std::string, std::string> tree;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        listing += keb_test::listRow(entries[i].name, entries[i].data.size(), writer.dataPosition(i));
        std::string path = entries[i].name;
        // Each pass records the prefix up to and including the next '\', with that separator
        // turned into '/', then turns the separator in `path` as well so that the next find goes
        // past it. "maps\\one.bin" gives "maps/" with empty data, then "maps/one.bin" with its
        // data.
        for (std::size_t at = 0; (at = path.find('\\')) != std::string::npos;) {
            tree[path.substr(0, at + 1).replace(at, 1, "/")] = "";
            path[at] = '/';
        }
        tree[path] = entries[i].data;
    }
    EXPECT_EQ(unpack("l a.keb").out, onStdout(listing));
    // Extracting into a new subdirectory keeps a.keb itself out of the tree that is compared.
    fs::create_directory("x");
    fs::current_path("x");
    EXPECT_EQ(unpack("e ../a.keb").status, 0);
    fs::current_path("..");
    EXPECT_EQ(snapshotTree("x"), tree);
    // The working directory is left as the edit left it, ready for the scan for temporary files
    // that follows.
    fs::remove_all("x");
}

}  // namespace

TEST(PackEdit, UpdatesAndDeletesInPlace) {
    std::vector<Entry> replacedPlain = kOld;
    replacedPlain[0].data = "new text, longer than before\n";
    std::vector<Entry> replacedInverted = kOld;
    replacedInverted[2].data = "short";
    std::vector<Entry> added = kOld;
    added.push_back({"new\\aa.txt", "aa", 0, 0});
    added.push_back({"new\\zz.txt", "zz", 0, 0});
    std::vector<Entry> several = kOld;
    several[0].data = "Z";
    several[1].data = "X";
    several.push_back({"maps\\three.bin", "Y", 1, 0});
    std::vector<Entry> withoutReadme = {kOld[1], kOld[2], kOld[3]};
    std::vector<Entry> withoutMaps = {kOld[0], kOld[3]};
    std::vector<Entry> excluded = kOld;
    excluded[1].data = "X";
    std::vector<Entry> withoutOne = {kOld[0], kOld[2], kOld[3]};

    // Two entries that share their data, with a gap of unused bytes before it, and trailing bytes:
    // the edit lays the archive out canonically, each entry with its own copy of the data.
    auto sharedLayout = [] {
        ArchiveBuilder writer = writerFor({});
        // Both records are placed first; dataAt sits 30 bytes past them, which opens the gap the
        // comment above describes.
        const std::uint64_t dataAt = writer.directoryBase() + 2 * (20 + 8) + 30;
        for (const char* name : {"a\\1.bin", "a\\2.bin"}) {
            // Both records point at the same data. The fields read back as name field size 8, data
            // size 9 (the length of "same data"), offset from the directory base, 0 and 5; the
            // last two reappear in the expected entries.
            writer.addRaw({8, 9, static_cast<std::uint32_t>(dataAt - writer.directoryBase()), 0, 5, nameField(name)});
        }
        writer.placeData(dataAt, "same data");
        // Absolute position 700 lies past the shared data, so these bytes trail the archive; the
        // canonical layout drops them.
        writer.placeData(700, "trailing bytes");
        return writer.build();
    };
    // An entry whose data runs past the end; replacing it mends the archive.
    auto pastEnd = [] {
        ArchiveBuilder writer = writerFor({kOld[0]});
        // A record of 100 bytes at offset 50000 from the directory base, far past the archive's
        // end. Its fields 3 and 9 survive the replacement, as the expected entry shows.
        writer.addRaw({8, 100, 50000, 3, 9, nameField("cut.bin")});
        return writer.build();
    };

    struct Case {
        const char* what;
        std::function<std::string()> oldArchive;  // a.keb before the runs
        std::function<void()> files;              // the files on disk
        std::vector<std::string> runs;            // every run but the last must succeed
        std::string out;                          // the last run's output after the banner
        std::vector<Entry> after;                 // what a.keb then holds
    };
    // A new archive for every case, built by the same writer as the expected results.
    const auto old = [] { return build(kOld); };
    const std::vector<Case> cases = {
        {"replace a plain entry", old, [] { put("readme.txt", "new text, longer than before\n"); },
         {"-u a.keb readme.txt"},
         written(updating(1), {"Replacing file: readme.txt"}, build(replacedPlain)), replacedPlain},
        {"replace an inverted entry, keeping its fields", old, [] { put("maps/two.bin", "short"); },
         {"--update a.keb maps/two.bin"},
         written(updating(1), {"Replacing file: maps\\two.bin"}, build(replacedInverted)), replacedInverted},
        {"add new files after the old entries, in name order", old,
         [] {
             // zz is written before aa, so the expected aa-then-zz order cannot come from the
             // order in which the files were made.
             put("new/zz.txt", "zz");
             put("new/aa.txt", "aa");
         },
         {"-u a.keb new"}, written(updating(2), {"Adding file: new\\aa.txt", "Adding file: new\\zz.txt"}, build(added)),
         added},
        {"several at once, new ones inverted with -i", old,
         [] {
             // maps is named before readme.txt, yet the expected lines put readme.txt first.
             // Replacements follow the entries' order in the archive, and additions come after
             // them.
             put("maps/one.bin", "X");
             put("maps/three.bin", "Y");
             put("readme.txt", "Z");
         },
         {"-i -u a.keb maps readme.txt"},
         written(updating(3), {"Replacing file: readme.txt", "Replacing file: maps\\one.bin", "Adding file: maps\\three.bin"},
                 build(several)),
         several},
        {"unchanged files give the same archive, names relative to -C", old,
         [] {
             // Every old entry is copied, with its data, below tree. Under -C tree the path "."
             // gives the same names, so the result must equal build(kOld), old fields included.
             for (const Entry& e : kOld) put("tree" / onDisk(e.name), e.data);
         },
         {"-C tree -u a.keb ."},
         written(updating(4),
                 {"Replacing file: readme.txt", "Replacing file: maps\\one.bin", "Replacing file: maps\\two.bin",
                  "Replacing file: sound\\boom.wav"},
                 build(kOld)),
         kOld},
        {"update then delete an added file gives the original", old, [] { put("new.txt", "new"); },
         {"-u a.keb new.txt", "-d a.keb new.txt"}, written(deleting(1), {"Deleting file: new.txt"}, build(kOld)), kOld},
        {"delete by name", old, [] {}, {"--delete a.keb readme.txt"},
         written(deleting(1), {"Deleting file: readme.txt"}, build(withoutReadme)), withoutReadme},
        {"delete by pattern", old, [] {}, {"-d a.keb \"maps/*.bin\""},
         written(deleting(2), {"Deleting file: maps\\one.bin", "Deleting file: maps\\two.bin"}, build(withoutMaps)),
         withoutMaps},
        {"exclude files and directories from an update", old,
         [] {
             // --exclude "*.tmp" drops skip.tmp and --exclude=cache drops the whole cache
             // directory. Only one.bin is replaced; two.bin is not on disk, so its entry stays as
             // it was.
             put("maps/one.bin", "X");
             put("maps/skip.tmp", "t");
             put("maps/cache/c.bin", "c");
         },
         {"-u a.keb maps --exclude \"*.tmp\" --exclude=cache"},
         written(updating(1), {"Replacing file: maps\\one.bin"}, build(excluded)), excluded},
        {"exclude entries from a delete", old, [] {}, {"-d a.keb maps --exclude two.bin"},
         written(deleting(1), {"Deleting file: maps\\one.bin"}, build(withoutOne)), withoutOne},
        {"replace an entry whose data was cut off", pastEnd, [] { put("cut.bin", "mended"); }, {"-u a.keb cut.bin"},
         written(updating(1), {"Replacing file: cut.bin"},
                 writerFor({kOld[0], {"cut.bin", "mended", 3, 9}}).build()),
         {kOld[0], {"cut.bin", "mended", 3, 9}}},
        {"shared data and gaps become the canonical layout", sharedLayout, [] { put("b.txt", "b"); },
         {"-u a.keb b.txt"},
         written(updating(1), {"Adding file: b.txt"},
                 build({{"a\\1.bin", "same data", 0, 5}, {"a\\2.bin", "same data", 0, 5}, {"b.txt", "b", 0, 0}})),
         {{"a\\1.bin", "same data", 0, 5}, {"a\\2.bin", "same data", 0, 5}, {"b.txt", "b", 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        writeFile("a.keb", c.oldArchive());
        c.files();
        // Earlier runs only set up the state, such as adding new.txt before deleting it, so only
        // their status is checked.
        for (std::size_t i = 0; i + 1 < c.runs.size(); ++i) EXPECT_EQ(pack(c.runs[i]).status, 0);
        const keb_test::RunResult run = pack(c.runs.back());
        EXPECT_EQ(run.out, onStdout(kPackBanner + c.out));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(readFile("a.keb"), build(c.after));
        expectUnpacksTo(c.after);
        // Nothing left beside the archive: the temporary file has become it.
        for (const auto& item : fs::directory_iterator(".")) {
            // Any name still holding ".tmp" would be a temporary file the edit failed to rename
            // over a.keb.
            EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos) << item.path();
        }
    }
}

TEST(PackEdit, RefusesWithExactMessagesAndLeavesTheArchiveAsItWas) {
    // The usage text names the program as it was built, so it is taken from the executable's file
    // name.
    const std::string program = fs::path(kPackExe).filename().string();
    const std::string usage = keb_test::packUsage(program);
    // The expected reason is whatever the platform reports for the same path, so the test does not
    // depend on one system's wording. The call must fail for the case to make sense.
    auto systemReason = [](const char* path) {
        keb::platform::PathKind kind;
        const keb::Status status = keb::platform::pathKind(path, kind);
        EXPECT_FALSE(status);
        return std::string(status.message());
    };
    auto damaged = [] {
        // Entries 1 and 2 carry names, entry 3 has an empty name field of one byte, entry 4 points
        // past the end, and entry 5 has a 600-byte field. The messages below refer to these
        // entries by number.
        ArchiveBuilder writer = writerFor({{"..\\evil.txt", "e", 0, 0}, {"ok.txt", "ok", 0, 0}});
        writer.addRaw({1, 0, 0, 0, 0, nameField("")});
        writer.addRaw({8, 100, 50000, 0, 0, nameField("cut.bin")});
        writer.addRaw({600, 0, 0, 0, 0, std::string(600, '\xBE')});
        return writer.build();
    };
    auto cutShort = [] {
        ArchiveBuilder cut;
        cut.add("a", "");
        // The header claims 4294967295 entries while only one record follows, so reading the
        // directory runs out of bytes.
        cut.setEntryCount(0xFFFFFFFF);
        return cut.build();
    };
    struct Case {
        const char* what;
        std::function<std::string()> oldArchive;
        std::function<void()> files;
        std::string args;
        std::function<std::string()> out;  // after the banner; computed after the files are made
        int status;
    };
    const auto old = [] { return build(kOld); };
    const auto none = [] {};
    const std::vector<Case> cases = {
        {"names that select nothing", old, none, "-d a.keb readme.txt nothing \"maps/*.txt\"",
         [] {
             return "No entry in KEB file 'a.keb' matches 'nothing'.\n"
                    "No entry in KEB file 'a.keb' matches 'maps/*.txt'.\n" +
                    kNotWritten;
         },
         2},
        {"a name whose entries are all excluded", old, none, "-d a.keb maps/two.bin --exclude \"*.bin\"",
         [] {
             return "Entry 'maps\\two.bin' in KEB file 'a.keb' matches 'maps/two.bin' but is excluded.\n" +
                    kNotWritten;
         },
         2},
        {"damaged entries that would be kept", damaged, [] { put("new.txt", "n"); }, "-u a.keb new.txt",
         [] {
             return "Refusing to keep '..\\evil.txt': the name climbs out of the current directory.\n"
                    "Refusing to keep entry 3 of 5: its name is empty.\n"
                    "Refusing to keep 'cut.bin': its data runs past the end of the KEB file.\n"
                    "Refusing to keep entry 5 of 5: its name field of 600 bytes is longer than 512.\n" +
                    kNotWritten;
         },
         2},
        {"damaged entries, some deleted", damaged, none, "-d a.keb .. cut.bin",
         [] {
             // ".." selects "..\\evil.txt" and cut.bin selects entry 4. An entry being deleted is
             // not refused; only the damaged entries that would be kept are reported.
             return "Refusing to keep entry 3 of 5: its name is empty.\n"
                    "Refusing to keep entry 5 of 5: its name field of 600 bytes is longer than 512.\n" +
                    kNotWritten;
         },
         2},
        {"a directory cut short", cutShort, none, "-d a.keb a",
         [] { return std::string("Directory of KEB file 'a.keb' is truncated at entry 24 of 4294967295.\n"); }, 2},
        {"no archive", nullptr, [] { put("f.txt", "f"); }, "-u a.keb f.txt",
         [] { return keb_test::cantOpen("a.keb"); }, 2},
        {"no KEB file", [] { return std::string(600, 'x'); }, none, "-d a.keb x",
         [] { return keb_test::notArchive("a.keb"); }, 2},
        {"a path that cannot be packed", old, none, "-u a.keb nope",
         [&] { return "Can't pack 'nope': " + systemReason("nope") + ".\n" + kNotWritten; }, 2},
        {"the archive named as a path", old, none, "-u a.keb a.keb",
         [] { return "Refusing to pack 'a.keb': it is the KEB file being written.\n" + kNotWritten; }, 2},
        {"a missing directory for -C", old, none, "-C nowhere -u a.keb f.txt",
         [&] { return "Can't use directory 'nowhere': " + systemReason("nowhere") + ".\n"; }, 2},
        {"a file for -C", old, [] { put("f.txt", "f"); }, "--directory f.txt -u a.keb f.txt",
         [] { return std::string("Can't use directory 'f.txt': it is not a directory.\n"); }, 2},
        {"update and delete together", old, none, "-u a.keb -d x",
         [&] { return "Options '-u' and '-d' can't be used together.\n" + usage; }, 2},
        {"a template for an edit", old, none, "--delete --template a.keb a.keb x",
         [&] { return "Options '--delete' and '--template' can't be used together.\n" + usage; }, 2},
        {"an edit with no NAME", old, none, "-d a.keb", [&] { return usage; }, 2},
        {"help", old, none, "--help",
         [&] {
             return usage +
                    "\t-C, --directory <DIR> - Take the paths as relative to DIR, as if run there\n"
                    "\t--exclude <PATTERN> - Leave out files and directories that PATTERN matches\n"
                    "\t--charset <NAME> - Store names in code page NAME (CP1252, CP932, ...)\n"
                    "\nTo edit a KEB file in place:\n\n"
                    "\t" + program + " -u|--update <KEBFileName> <path>... - Replace and add files\n"
                    "\t" + program + " -d|--delete <KEBFileName> <NAME>... - Delete the entries NAMEs select\n";
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        // A null oldArchive leaves no a.keb at all, as the "no archive" case needs.
        if (c.oldArchive) writeFile("a.keb", c.oldArchive());
        c.files();
        // Taken before the run so that any change a refusal makes to the directory, a.keb
        // included, shows up in the comparison.
        const auto before = snapshotTree(".");
        // Computed only now, because systemReason queries the disk, which must already hold the
        // case's files.
        const std::string expected = c.out();
        const keb_test::RunResult run = pack(c.args);
        EXPECT_EQ(run.out, onStdout(kPackBanner + expected));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(snapshotTree("."), before);
    }
}

// Packing too takes its paths relative to -C and leaves out what --exclude matches.
TEST(PackEdit, PackHonoursDirectoryAndExclusions) {
    ScopedWorkDir dir;
    put("in/maps/one.bin", "1");
    put("in/maps/old.tmp", "t");
    put("in/.cache/c", "c");
    put("in/readme.txt", "r");
    // With "." under -C in, stored names start below in. The expected archive comes from a plain
    // writer with no preamble and lists maps\\one.bin before readme.txt.
    ASSERT_EQ(pack("-C in a.keb . --exclude \"*.tmp\" --exclude .cache").status, 0);
    ArchiveBuilder writer;
    writer.add("maps\\one.bin", "1");
    writer.add("readme.txt", "r");
    EXPECT_EQ(readFile("a.keb"), writer.build());
}

// Windows programs expand the wildcards in their own arguments; elsewhere the shell has done it.
TEST(PackEdit, ExpandsWildcardsWhereTheShellDoesNot) {
    if (!keb::expandWildcardsOurselves()) GTEST_SKIP() << "the shell expands wildcards here";
    ScopedWorkDir dir;
    writeFile("a.keb", build(kOld));
    put("maps/one.bin", "X");
    // The differing case is what proves that *.bin matches Three.BIN in the program's own
    // expansion; x.txt stays out because it does not match.
    put("maps/Three.BIN", "Y");
    put("maps/x.txt", "not selected");
    std::vector<Entry> after = kOld;
    after[1].data = "X";
    after.push_back({"maps\\Three.BIN", "Y", 0, 0});
    // The pattern keeps its backslash and reaches the program unexpanded, so the program must
    // expand it itself.
    keb_test::RunResult run = pack("-u a.keb maps\\*.bin");
    EXPECT_EQ(run.out,
              onStdout(kPackBanner + written(updating(2), {"Replacing file: maps\\one.bin", "Adding file: maps\\Three.BIN"},
                                             build(after))));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("a.keb"), build(after));
    expectUnpacksTo(after);

    // Relative to -C; names that differ only in case are one file here, and the entry keeps its own.
    after[1].data = "Z";
    put("in/MAPS/ONE.BIN", "Z");
    // Only in/MAPS/ONE.BIN exists under in, so one file is updated, and the line names the entry
    // in its stored spelling, maps\\one.bin.
    run = pack("-C in -u a.keb MAPS/*.BIN");
    EXPECT_EQ(run.out, onStdout(kPackBanner + written(updating(1), {"Replacing file: maps\\one.bin"}, build(after))));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("a.keb"), build(after));
}

namespace {

// Whether the tests are built with the sanitizers (set by the build).
constexpr bool kSanitized = KEB_SANITIZED != 0;

// Writes an archive of `count` entries of one byte each, named as in a large archive
// (dir<k / 10000>\file<k>.bin, longer than a short string holds in place), with the streaming
// writer, which holds no entry either.
void writeManyEntries(const char* path, std::uint32_t count) {
    // A sink over a stdio file; a write succeeds only when fwrite takes every byte.
    struct FileSink : keb::ByteSink {
        std::FILE* file;
        bool write(const void* bytes, std::size_t size) override { return std::fwrite(bytes, 1, size, file) == size; }
    } sink;
    const auto nameOf = [](std::uint32_t k) {
        char name[32];
        // For k = 123456 this gives "dir012\\file0123456.bin", 22 characters, well inside the
        // 32-byte buffer; 200000 entries use dir000 to dir019.
        std::snprintf(name, sizeof name, "dir%03u\\file%07u.bin", k / 10000, k);
        return std::string(name);
    };
    keb::StreamedLayout layout;
    // The layout is first given each entry's name size and data size of 1, and place() then fixes
    // where everything goes; only after that may the head and records be written. Names are
    // rebuilt for each pass rather than held.
    for (std::uint32_t k = 0; k < count; ++k) layout.count(nameOf(k).size(), 1);
    ASSERT_EQ(layout.place().problem, keb::LayoutProblem::None);
    sink.file = std::fopen(path, "wb");
    ASSERT_NE(sink.file, nullptr);
    bool written = layout.writeHead(sink);
    keb::PlannedEntry entry;
    entry.size = 1;
    // `written` stops the loop at the first failed write.
    for (std::uint32_t k = 0; written && k < count; ++k) {
        entry.name = nameOf(k);
        written = layout.writeRecord(sink, entry);
    }
    // The data of all entries in one block, one 'x' per entry in entry order: 200000 bytes for the
    // large archive.
    const std::string data(count, 'x');
    written = written && sink.write(data.data(), data.size()) && layout.writePadding(sink);
    // The file is closed before ASSERT_TRUE, which returns from the function when it fails, so a
    // failed write still leaves no stream open.
    EXPECT_EQ(std::fclose(sink.file), 0);
    ASSERT_TRUE(written);
}

}  // namespace

// An edit streams the old directory instead of holding it, so its memory does not grow with the
// entries it keeps: the peak of an edit of 200,000 entries stays within a few MiB of the same edit
// of 10. Holding every entry, as edits once did, took some 60 MB more here.
TEST(PackEdit, AnEditsMemoryDoesNotGrowWithTheEntriesItKeeps) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers hold freed memory back, so the peak says nothing of the edit";
    if (!keb_test::posixFileSystem()) GTEST_SKIP() << "no way to measure a process's peak memory here";
    struct Case {
        const char* operation;
        const char* args;
    };
    const std::vector<Case> cases = {
        {"a deletion", "-d a.keb dir000/file0000003.bin"},
        {"an update", "-u a.keb dir000/file0000005.bin"},
    };
    ScopedWorkDir dir;
    // file0000005 and file0000003 lie in both archives because k < 10, so both runs edit the same
    // entry.
    put("dir000/file0000005.bin", "new data");
    writeManyEntries("few.keb", 10);
    writeManyEntries("many.keb", 200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        std::int64_t peak[2] = {};
        for (int many = 0; many < 2; ++many) {
            // Each run rewrites a.keb, so both runs start from a fresh copy of the archive they
            // measure.
            fs::copy_file(many != 0 ? "many.keb" : "few.keb", "a.keb", fs::copy_options::overwrite_existing);
            const keb_test::RunResult run = keb_test::runMeasuringMemory(kPackExe, c.args, peak[many]);
            ASSERT_GE(peak[many], 0) << "the system did not tell the process's peak memory";
            EXPECT_EQ(run.status, 0) << run.out;
        }
        // A run starts as a copy of this process, so its peak is never below this process's own
        // memory, which must leave room to see the growth (under an emulator it may not).
        if (peak[0] >= 16 << 20) {
            GTEST_SKIP() << "this process holds " << peak[0] << " bytes, too many to see the peak of the runs it starts";
        }
        // 8 << 20 is 8 MiB; for example, peaks of 5 MiB for 10 entries and 11 MiB for 200,000
        // differ by 6 MiB and pass.
        EXPECT_LT(peak[1] - peak[0], 8 << 20) << "peak of 10 entries " << peak[0] << " bytes, of 200,000 " << peak[1];
    }
}
