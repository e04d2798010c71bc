// The viewer's model (viewer/archive_model.h) apart from any window: opening in the tools' words, the
// entries' tree and refusals, the filter, directory and sort of the list, the choice of preview, and
// the extraction, test and edits that the window's commands run through the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "keb/failure_text.h"
#include "keb/platform/platform.h"
#include "odd_names.h"
#include "scratch_tree.h"
#include "testing/archive_builder.h"
#include "viewer/archive_model.h"

namespace fs = std::filesystem;
using keb::viewer::ArchiveModel;
using keb::viewer::Column;
using keb::viewer::PreviewKind;

namespace {

using keb_test::Scratch;

struct Item {
    std::string name;
    std::string data;
    std::uint32_t inverted = 0;
};

std::string archiveOf(const std::vector<Item>& items) {
    keb::ArchiveBuilder builder;
    for (const Item& item : items) builder.add(item.name, item.data, item.inverted);
    return builder.build();
}

// What the list shows, one "name size position stored" line per row.
std::vector<std::string> rowsOf(const ArchiveModel& model) {
    std::vector<std::string> rows;
    for (std::size_t row = 0; row < model.rowCount(); ++row) {
        rows.push_back(model.cell(row, Column::Name) + " " + model.cell(row, Column::Size));
    }
    return rows;
}

// Every entry's name, in the directory's order, of the archive at `path`.
std::vector<std::string> namesIn(const std::string& path) {
    ArchiveModel model;
    EXPECT_TRUE(model.open(path, nullptr).opened);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < model.entryCount(); ++i) names.emplace_back(model.name(i));
    return names;
}

class Collector : public keb::ExtractReporter {
public:
    explicit Collector(std::string archive, std::string codePage = std::string())
        : archive_(std::move(archive)), codePage_(std::move(codePage)) {}
    void entry(const keb::EntryEvent& event) override {
        if (event.kind == keb::EntryEventKind::Done) done.emplace_back(event.name);
        if (event.kind == keb::EntryEventKind::Refused || event.kind == keb::EntryEventKind::Failed)
            problems.push_back(keb::viewer::problemLine(event, archive_, codePage_.c_str()));
    }
    void run(const keb::RunEvent& event) override { problems.push_back(keb::viewer::runProblemLine(event, archive_)); }
    std::vector<std::string> done;
    std::vector<std::string> problems;

private:
    std::string archive_;
    std::string codePage_;
};

class Events : public keb::PackListener {
public:
    void event(const keb::PackEvent& event) override {
        if (event.kind == keb::PackEventKind::Added) lines.push_back("added " + std::string(event.name));
        if (event.kind == keb::PackEventKind::Replaced) lines.push_back("replaced " + std::string(event.name));
        if (event.kind == keb::PackEventKind::Deleted) lines.push_back("deleted " + std::string(event.name));
    }
    std::vector<std::string> lines;
};

}  // namespace

// One row per file: whether it opens, and the message in the tools' words.
TEST(ViewerModel, OpensOrSaysWhyInTheToolsWords) {
    Scratch scratch;
    keb::ArchiveBuilder cut;
    cut.add("one", "1");
    cut.add("two", "2");
    cut.setEntryCount(100000);
    scratch.write("cut.keb", cut.build());
    // Where the directory ends: the records after the two are read from the data and padding.
    std::uint32_t readable = 0;
    {
        keb::ArchiveReader reader;
        ASSERT_TRUE(reader.open(scratch.pathText("cut.keb").c_str()));
        ASSERT_TRUE(reader.accept());
        keb::DirectoryEntry entry;
        while (reader.readEntry(entry) == keb::EntryStatus::Ok) ++readable;
    }
    ASSERT_GE(readable, 2u);
    scratch.write("zeros.bin", std::string(600, '\0'));
    scratch.write("good.keb", archiveOf({{"a.txt", "abc"}}));
    struct Case {
        const char* file;
        bool opened;
        std::string message;
        std::size_t entries;
    };
    const std::vector<Case> cases = {
        {"good.keb", true, "", 1},
        {"missing.keb", false, "Can't open KEB file '" + scratch.pathText("missing.keb") + "'...", 0},
        {"zeros.bin", false, "File '" + scratch.pathText("zeros.bin") + "' is not correct KEB file...", 0},
        {"cut.keb", true,
         "Directory of KEB file '" + scratch.pathText("cut.keb") + "' is truncated at entry " +
             std::to_string(readable + 1) + " of 100000.",
         readable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ArchiveModel model;
        const keb::viewer::OpenReport report = model.open(scratch.pathText(c.file), nullptr);
        EXPECT_EQ(report.opened, c.opened);
        EXPECT_EQ(report.message, c.message);
        EXPECT_EQ(model.entryCount(), c.entries);
        EXPECT_EQ(model.rowCount(), c.entries);
        EXPECT_EQ(model.isOpen(), c.opened);
    }
}

// Each entry's name as shown, its tree node, and why extraction would refuse it (Posix and Windows
// rules alike, as the host's rules are chosen by the caller).
TEST(ViewerModel, MarksRefusedNamesAndBuildsTheTree) {
    Scratch scratch;
    keb::ArchiveBuilder builder;
    builder.add("readme.txt", "hello");
    builder.add("maps\\one.bin", "1");
    builder.add("maps/deep/two.png", "22");
    builder.add("..\\evil.txt", "x");
    builder.add("bad\x1b[2J", "y");
    builder.add("dir\\CON.txt", "z");
    keb::RawRecord tooLong;
    tooLong.nameLength = keb::kMaxNameField + 1;
    tooLong.nameField = std::string(keb::kMaxNameField + 1, '\xA0');
    builder.addRaw(tooLong);
    scratch.write("a.keb", builder.build());
    struct Case {
        const char* what;
        keb::NameRules rules;
        std::vector<std::string> shown;     // shownName of each entry
        std::vector<std::string> refusals;  // refusalText of each entry
        std::vector<std::string> folders;   // directoryPath of each entry's node
        std::vector<std::string> top;       // the folders at the top, in name order
    };
    const std::vector<std::string> shown = {"readme.txt",   "maps\\one.bin",  "maps/deep/two.png",
                                            "..\\evil.txt", "bad\\x1B[2J", "dir\\CON.txt",
                                            "(entry 7: name unknown)"};
    // A name that extraction refuses makes no folder: it stays at the top.
    const std::vector<std::string> folders = {"", "maps", "maps\\deep", "", "", "dir", ""};
    const std::vector<std::string> noDevice = {"", "maps", "maps\\deep", "", "", "", ""};
    const std::string climbs = keb::refusalReason(keb::NameVerdict::ParentDirectory);
    const std::string control = keb::refusalReason(keb::NameVerdict::ControlCharacter);
    const std::string device = keb::refusalReason(keb::NameVerdict::DeviceName);
    // In the tools' words, which say the field's size.
    const std::string tooLongField =
        "its name field of " + std::to_string(keb::kMaxNameField + 1) + " bytes is longer than 512";
    const std::vector<Case> cases = {
        {"posix", keb::NameRules::Posix, shown,
         {"", "", "", climbs, control, "", tooLongField}, folders, {"dir", "maps"}},
        {"windows", keb::NameRules::Windows, shown,
         {"", "", "", climbs, control, device, tooLongField}, noDevice, {"maps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveModel model(c.rules);
        ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
        std::vector<std::string> names, refusals, paths;
        for (std::uint32_t i = 0; i < model.entryCount(); ++i) {
            names.push_back(model.shownName(i));
            refusals.push_back(model.refusalText(i));
            paths.push_back(model.directoryPath(model.entry(i).directory));
        }
        EXPECT_EQ(names, c.shown);
        EXPECT_EQ(refusals, c.refusals);
        EXPECT_EQ(paths, c.folders);
        // The tree's children come in name order under each node.
        std::vector<std::string> top;
        for (std::uint32_t node = model.directory(0).firstChild; node != 0; node = model.directory(node).nextSibling)
            top.emplace_back(model.directoryName(node));
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(model.directoryCount(), c.top.size() + 2);  // the top, and maps\deep
    }
}

// The list of odd names that extraction and kebmount's tree are held to as well (odd_names.h): every
// entry that extraction writes lies in the folder where it writes it (a\.\b in a; where the rules
// fold case, in the folder first named), a name that the check refuses makes no folder, and every
// other folder is one that an entry refused for a conflict names.
TEST(ViewerModel, PutsTheOddNamesWhereExtractionWritesThem) {
    Scratch scratch;
    scratch.write("odd.keb", keb_test::oddNamesArchive());
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "Windows rules" : "Posix rules");
        ArchiveModel model(windows ? keb::NameRules::Windows : keb::NameRules::Posix);
        ASSERT_TRUE(model.open(scratch.pathText("odd.keb"), nullptr).opened);
        ASSERT_EQ(model.entryCount(), keb_test::oddNames().size());
        const auto folderOf = [](const std::string& path) {
            std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
            for (char& c : folder) c = c == '/' ? '\\' : c;
            return folder;
        };
        std::set<std::string> expected, conflicts;
        for (std::uint32_t i = 0; i < model.entryCount(); ++i) {
            const keb_test::OddName& odd = keb_test::oddNames()[i];
            SCOPED_TRACE(odd.name);
            const std::string landing = keb_test::landing(odd, windows);
            const std::string folder = model.directoryPath(model.entry(i).directory);
            if (landing == keb_test::kRefusedName) {
                EXPECT_EQ(model.entry(i).refusal, keb::viewer::Refusal::Unsafe);
                EXPECT_EQ(folder, "");
            } else if (landing == keb_test::kConflict) {
                conflicts.insert(folder);
            } else {
                EXPECT_EQ(model.entry(i).refusal, keb::viewer::Refusal::None);
                EXPECT_EQ(folder, folderOf(landing));
                for (std::string up = folder; !up.empty(); up = up.substr(0, up.rfind('\\') == std::string::npos ? 0 : up.rfind('\\'))) {
                    expected.insert(up);
                }
            }
        }
        std::set<std::string> shown;
        for (std::uint32_t node = 1; node < model.directoryCount(); ++node) shown.insert(model.directoryPath(node));
        for (const std::string& folder : expected) EXPECT_EQ(shown.count(folder), 1u) << folder;
        for (const std::string& folder : shown) {
            EXPECT_TRUE(expected.count(folder) != 0 || conflicts.count(folder) != 0) << folder;
        }
    }
}

// An archive read in parts: the rows grow as records are read (in the directory's order, or filtered
// again with each part), and the tree is complete once all are read; a directory cut short says so
// when the part that meets it is read.
TEST(ViewerModel, ReadsTheDirectoryInParts) {
    Scratch scratch;
    scratch.write("a.keb", archiveOf({{"a\\1", "1"}, {"b\\2", "22"}, {"a\\c\\3", "333"}, {"d", "4444"}, {"b\\5", "5"}}));
    keb::ArchiveBuilder cut;
    cut.add("one", "1");
    cut.setEntryCount(100000);
    scratch.write("cut.keb", cut.build());
    struct Case {
        const char* filter;
        std::vector<std::size_t> rows;  // after open() with 2 records, then after each readMore(2)
    };
    const std::vector<Case> cases = {{"", {2, 4, 5}}, {"b", {1, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        ArchiveModel model;
        model.setFilter(c.filter);
        keb::viewer::OpenReport report = model.open(scratch.pathText("a.keb"), nullptr, 2);
        ASSERT_TRUE(report.opened);
        std::vector<std::size_t> rows = {model.rowCount()};
        EXPECT_TRUE(model.loading());
        EXPECT_FALSE(model.readMore(2, report));
        rows.push_back(model.rowCount());
        EXPECT_TRUE(model.readMore(2, report));
        rows.push_back(model.rowCount());
        EXPECT_FALSE(model.loading());
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(report.message, "");
        std::vector<std::string> top;
        for (std::uint32_t node = model.directory(0).firstChild; node != 0; node = model.directory(node).nextSibling)
            top.emplace_back(model.directoryName(node));
        EXPECT_EQ(top, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(model.directoryPath(model.entry(2).directory), "a\\c");
    }
    ArchiveModel model;
    keb::viewer::OpenReport report = model.open(scratch.pathText("cut.keb"), nullptr, 1);
    EXPECT_EQ(report.message, "");
    while (!model.readMore(1000, report)) {
    }
    EXPECT_NE(report.message.find("is truncated at entry"), std::string::npos);
}

// One row per view: the filter's patterns, the tree node, the column and direction of the sort, and
// the rows that are left, with their total size.
TEST(ViewerModel, FiltersAndSortsTheRows) {
    Scratch scratch;
    scratch.write("a.keb", archiveOf({{"b.txt", "12345"},
                                      {"maps\\one.bin", "1"},
                                      {"maps\\deep\\two.bin", "22", 1},
                                      {"A.txt", "123"},
                                      {"maps\\c.txt", "1234"}}));
    struct Case {
        const char* filter;
        const char* folder;  // "" for the top
        Column column;
        bool ascending;
        std::vector<std::string> rows;
        std::uint64_t total;
    };
    const std::vector<Case> cases = {
        {"", "", Column::Index, true,
         {"b.txt 5", "maps\\one.bin 1", "maps\\deep\\two.bin 2", "A.txt 3", "maps\\c.txt 4"}, 15},
        {"", "", Column::Index, false,
         {"maps\\c.txt 4", "A.txt 3", "maps\\deep\\two.bin 2", "maps\\one.bin 1", "b.txt 5"}, 15},
        {"", "", Column::Name, true,
         {"A.txt 3", "b.txt 5", "maps\\c.txt 4", "maps\\deep\\two.bin 2", "maps\\one.bin 1"}, 15},
        {"", "", Column::Size, false,
         {"b.txt 5", "maps\\c.txt 4", "A.txt 3", "maps\\deep\\two.bin 2", "maps\\one.bin 1"}, 15},
        {"", "", Column::Stored, false,
         {"maps\\deep\\two.bin 2", "b.txt 5", "maps\\one.bin 1", "A.txt 3", "maps\\c.txt 4"}, 15},
        {"*.txt", "", Column::Index, true, {"b.txt 5", "A.txt 3"}, 8},
        {"maps/*.bin maps/c.txt", "", Column::Size, true, {"maps\\one.bin 1", "maps\\c.txt 4"}, 5},
        {"*.bin", "", Column::Index, true, {}, 0},
        {"maps", "", Column::Name, true, {"maps\\c.txt 4", "maps\\deep\\two.bin 2", "maps\\one.bin 1"}, 7},
        {"", "maps", Column::Position, true, {"maps\\one.bin 1", "maps\\deep\\two.bin 2", "maps\\c.txt 4"}, 7},
        {"", "maps\\deep", Column::Index, true, {"maps\\deep\\two.bin 2"}, 2},
        {"*.txt", "maps", Column::Index, true, {}, 0},
        {"nothing", "", Column::Index, true, {}, 0},
    };
    ArchiveModel model;
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " in '" + c.folder + "'");
        std::uint32_t node = 0;
        for (std::uint32_t i = 0; i < model.directoryCount(); ++i) {
            if (model.directoryPath(i) == c.folder) node = i;
        }
        model.setDirectory(node);
        model.setFilter(c.filter);
        model.sortBy(c.column, c.ascending);
        EXPECT_EQ(rowsOf(model), c.rows);
        EXPECT_EQ(model.rowsTotalSize(), c.total);
    }
}

// The cells of one row: the index from 1, the position as the listing shows it, how it is stored.
TEST(ViewerModel, ShowsEachColumn) {
    Scratch scratch;
    keb::ArchiveBuilder builder;
    builder.add("plain.txt", "abc");
    builder.add("flipped.bin", "xyz", 1);
    scratch.write("a.keb", builder.build());
    ArchiveModel model;
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    char position[16];
    std::snprintf(position, sizeof position, "%08X", static_cast<unsigned>(builder.dataPosition(1)));
    EXPECT_EQ(model.cell(1, Column::Index), "2");
    EXPECT_EQ(model.cell(1, Column::Name), "flipped.bin");
    EXPECT_EQ(model.cell(1, Column::Size), "3");
    EXPECT_EQ(model.cell(1, Column::Position), position);
    EXPECT_EQ(model.cell(1, Column::Stored), "inverted");
    EXPECT_EQ(model.cell(0, Column::Stored), "plain");
    EXPECT_EQ(model.rowOf(1), 1u);
}

// One row per first bytes: how they are shown, with and without a code page, whole or cut.
TEST(ViewerModel, ChoosesHowAPreviewShows) {
    struct Case {
        const char* what;
        std::string bytes;
        bool codePage;
        bool cut;
        PreviewKind kind;
    };
    const std::vector<Case> cases = {
        {"nothing", "", false, false, PreviewKind::Empty},
        {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0", 10), false, false, PreviewKind::Png},
        {"GIF", "GIF89a....", false, false, PreviewKind::Gif},
        {"JPEG", "\xFF\xD8\xFF\xE0", false, false, PreviewKind::Jpeg},
        {"TIFF little-endian", std::string("II*\0\x08", 5), false, false, PreviewKind::Tiff},
        {"TIFF big-endian", std::string("MM\0*", 4), false, false, PreviewKind::Tiff},
        {"icon", std::string("\0\0\1\0\1\0", 6), false, false, PreviewKind::Ico},
        {"icon of no images", std::string("\0\0\1\0\0\0", 6), false, false, PreviewKind::Hex},
        {"bitmap", std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14), false, false, PreviewKind::Bmp},
        {"BM that is text", "BMW cars are fast", false, false, PreviewKind::Text},
        {"ASCII lines", "one\r\ntwo\tthree\n\f", false, false, PreviewKind::Text},
        {"UTF-8", "caf\xC3\xA9 \xE3\x81\x82", false, false, PreviewKind::Text},
        {"UTF-8 cut inside a character", "caf\xC3", false, true, PreviewKind::Text},
        {"UTF-8 ending inside a character", "caf\xC3", false, false, PreviewKind::Hex},
        {"not UTF-8", "caf\xE9", false, false, PreviewKind::Hex},
        {"a code page's letters", "caf\xE9", true, false, PreviewKind::Text},
        {"an overlong form", "\xC0\xAF", false, false, PreviewKind::Hex},
        {"a surrogate", "\xED\xA0\x80", false, false, PreviewKind::Hex},
        {"a zero byte", std::string("text\0", 5), true, false, PreviewKind::Hex},
        {"an escape", "\x1b[2J", false, false, PreviewKind::Hex},
        {"delete", "a\x7F", false, false, PreviewKind::Hex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keb::viewer::previewKindOf(c.bytes, c.codePage, c.cut), c.kind);
    }
}

TEST(ViewerModel, DumpsBytesInHex) {
    EXPECT_EQ(keb::viewer::hexDump(std::string("ABCDEFGHIJKLMNOP\x01\xFFq", 19), 10),
              "00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
              "00000010  01 FF 71                                          ..q\n");
    EXPECT_EQ(keb::viewer::hexDump(std::string(40, 'a'), 1),
              "00000000  61 61 61 61 61 61 61 61  61 61 61 61 61 61 61 61  aaaaaaaaaaaaaaaa\n");
}

// A preview reads the entry decoded, at most the limit, and says when the archive ends inside it.
TEST(ViewerModel, PreviewsAtMostTheLimit) {
    Scratch scratch;
    keb::ArchiveBuilder builder;
    builder.add("flipped.txt", "inverted text", 1);
    builder.add("big.bin", std::string(100, 'b'));
    keb::RawRecord beyond;
    beyond.nameLength = 6;
    beyond.nameField = keb::encodeName("short");
    beyond.size = 50;
    beyond.offset = 4000;
    builder.addRaw(beyond);
    builder.setMinimumSize(0);
    std::string bytes = builder.build();
    bytes += std::string(4000 + builder.directoryBase() + 10 - bytes.size(), 's');
    scratch.write("a.keb", bytes);
    ArchiveModel model;
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    struct Case {
        std::uint32_t entry;
        std::size_t limit;
        std::string bytes;
        bool cut;
        bool ok;
        PreviewKind kind;
    };
    const std::vector<Case> cases = {
        {0, 1000, "inverted text", false, true, PreviewKind::Text},
        {1, 10, std::string(10, 'b'), true, true, PreviewKind::Text},
        {2, 1000, std::string(10, 's'), true, false, PreviewKind::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const keb::viewer::Preview preview = model.preview(c.entry, c.limit);
        EXPECT_EQ(preview.bytes, c.bytes);
        EXPECT_EQ(preview.cut, c.cut);
        EXPECT_EQ(preview.status.isOk(), c.ok);
        EXPECT_EQ(preview.kind, c.kind);
    }
}

// Names in a code page: converted for the list and the filter; a name that does not convert is
// shown as its bytes and marked.
TEST(ViewerModel, ShowsNamesInACodePage) {
    keb::CodePage cp1252, utf8;
    ASSERT_EQ(keb::CodePage::open("CP1252", cp1252), keb::CodePageChoice::Chosen);
    ASSERT_EQ(keb::CodePage::open("UTF-8", utf8), keb::CodePageChoice::Chosen);
    Scratch scratch;
    scratch.write("a.keb", archiveOf({{"caf\xE9.txt", "x"}, {"plain.txt", "y"}}));
    struct Case {
        const char* what;
        const keb::CodePage* codePage;
        std::vector<std::string> shown;
        std::vector<std::string> refusals;
        std::vector<std::string> filtered;  // by "caf*"
    };
    const std::vector<Case> cases = {
        {"CP1252", &cp1252, {"caf\xC3\xA9.txt", "plain.txt"}, {"", ""}, {"caf\xC3\xA9.txt 1"}},
        {"UTF-8", &utf8, {"caf\\xE9.txt", "plain.txt"}, {"its name is not valid in code page 'UTF-8'", ""}, {}},
        {"as stored", nullptr, {"caf\xE9.txt", "plain.txt"}, {"", ""}, {"caf\xE9.txt 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveModel model(keb::NameRules::Posix);
        ASSERT_TRUE(model.open(scratch.pathText("a.keb"), c.codePage).opened);
        std::vector<std::string> shown, refusals;
        for (std::uint32_t i = 0; i < model.entryCount(); ++i) {
            shown.push_back(model.shownName(i));
            refusals.push_back(model.refusalText(i));
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(refusals, c.refusals);
        model.setFilter("caf*");
        EXPECT_EQ(rowsOf(model), c.filtered);
    }
}

// Extraction of the entries chosen in the list (or all), through the library: the tree made, and
// the problems in the tools' words; a test reads nothing and writes nothing.
TEST(ViewerModel, ExtractsTheChosenEntries) {
    Scratch scratch;
    scratch.write("a.keb", archiveOf({{"a.txt", "first"},
                                      {"a.txt", "second"},
                                      {"dir\\b.bin", "bee", 1},
                                      {"..\\evil", "no"}}));
    struct Case {
        const char* what;
        std::vector<std::uint32_t> chosen;
        std::vector<std::string> done;
        std::vector<std::string> problems;
        std::map<std::string, std::string> tree;
    };
    const std::string climbs =
        std::string("Refusing to extract '..\\evil': ") + keb::refusalReason(keb::NameVerdict::ParentDirectory) + ".";
    const std::vector<Case> cases = {
        {"the first twin and the inverted one", {2, 0}, {"a.txt", "dir\\b.bin"}, {},
         {{"a.txt", "first"}, {"dir/", ""}, {"dir/b.bin", "bee"}}},
        {"the refused one", {3}, {}, {climbs}, {}},
        {"all", {}, {"a.txt", "a.txt", "dir\\b.bin"}, {climbs},
         {{"a.txt", "second"}, {"dir/", ""}, {"dir/b.bin", "bee"}}},
    };
    ArchiveModel model;
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(++run);
        Collector collector(scratch.pathText("a.keb"));
        keb::Status opened;
        const keb::RunSummary summary = model.extract(c.chosen, scratch.pathText(out), collector, opened);
        EXPECT_TRUE(opened.isOk()) << opened.message();
        EXPECT_EQ(summary.outcome, keb::RunOutcome::Finished);
        EXPECT_EQ(collector.done, c.done);
        EXPECT_EQ(collector.problems, c.problems);
        EXPECT_EQ(scratch.tree(out), c.tree);
    }
    Collector tested(scratch.pathText("a.keb"));
    keb::Status opened;
    model.test(tested, opened);
    EXPECT_TRUE(opened.isOk());
    EXPECT_EQ(tested.problems, std::vector<std::string>{climbs});
    EXPECT_EQ(tested.done.size(), 3u);
    // A destination that cannot be made: nothing runs, and the system's words come back.
    scratch.write("file", "");
    Collector none(scratch.pathText("a.keb"));
    model.extract({}, scratch.pathText("file/below"), none, opened);
    EXPECT_FALSE(opened.isOk());
    EXPECT_TRUE(none.done.empty());
}

// The final dialog's lines: each problem in the tools' words, one row per problem.
TEST(ViewerModel, TellsEachProblemInTheToolsWords) {
    struct Case {
        keb::EntryProblem problem;
        keb::NameConversion conversion;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {keb::EntryProblem::NameFieldTooLong, keb::NameConversion::Done,
         "Skipping entry 3 of 9: its name field of 600 bytes is longer than 512."},
        {keb::EntryProblem::NotInCodePage, keb::NameConversion::Invalid,
         "Skipping 'caf\\xE9': its name is not valid in code page 'UTF-8'."},
        {keb::EntryProblem::NotInCodePage, keb::NameConversion::Disguised,
         "Skipping 'caf\\xE9': in code page 'UTF-8' its name would hold a separator, dot or control character its "
         "bytes do not."},
        {keb::EntryProblem::NotInCodePage, keb::NameConversion::TooLong,
         "Skipping 'caf\\xE9': in code page 'UTF-8' its name is longer than 1536 bytes."},
        {keb::EntryProblem::EmptyName, keb::NameConversion::Done, "Skipping entry 3 of 9: its name is empty."},
        {keb::EntryProblem::UnsafeName, keb::NameConversion::Done,
         std::string("Refusing to extract 'd\\f': ") + keb::refusalReason(keb::NameVerdict::Absolute) + "."},
        {keb::EntryProblem::SameAsArchive, keb::NameConversion::Done,
         "Refusing to extract 'd\\f': it is the KEB file being read."},
        {keb::EntryProblem::LinkInPath, keb::NameConversion::Done, "Refusing to extract 'd\\f': 'd' is a link."},
        {keb::EntryProblem::UnderFile, keb::NameConversion::Done,
         "Can't extract 'd\\f': an earlier entry makes 'd' a file."},
        {keb::EntryProblem::IsDirectory, keb::NameConversion::Done,
         "Can't extract 'd\\f': earlier entries make it a directory."},
        {keb::EntryProblem::PartTooLong, keb::NameConversion::Done,
         "Can't extract 'd\\f': a part of its name is longer than this system allows."},
        {keb::EntryProblem::CannotMakeDirectory, keb::NameConversion::Done,
         "Can't create directory 'd' for file 'd\\f': Permission denied."},
        {keb::EntryProblem::CannotCreate, keb::NameConversion::Done, "Can't create file 'd\\f': Permission denied."},
        {keb::EntryProblem::CannotWrite, keb::NameConversion::Done, "Can't write file 'd\\f': Permission denied."},
        {keb::EntryProblem::DataTruncated, keb::NameConversion::Done,
         "File 'd\\f' is truncated: 5 of 10 bytes were in the KEB file."},
        {keb::EntryProblem::CannotRead, keb::NameConversion::Done,
         "Can't read file 'd\\f' from KEB file 'a.keb': Permission denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        keb::EntryEvent event;
        event.kind = keb::EntryEventKind::Refused;
        event.problem = c.problem;
        event.conversion = c.conversion;
        event.verdict = keb::NameVerdict::Absolute;
        event.index = 2;
        event.count = 9;
        event.nameFieldSize = 600;
        event.storedName = "caf\xE9";
        event.storedNameSize = 4;
        event.name = "d\\f";
        event.shownName = "d\\f";
        event.shownNameSize = 3;
        event.part = "d";
        event.size = 10;
        event.bytes = 5;
        event.status = keb::Status::ioError("Permission denied");
        EXPECT_EQ(keb::viewer::problemLine(event, "a.keb", "UTF-8"), c.expected);
    }
    keb::RunEvent run;
    run.kind = keb::RunEventKind::NoSpace;
    run.needed = 100;
    run.available = 7;
    EXPECT_EQ(keb::viewer::runProblemLine(run, "a.keb"),
              "Not enough space to extract KEB file 'a.keb': 100 bytes are needed, 7 bytes are free.");
    run.kind = keb::RunEventKind::NoRoomForFiles;
    EXPECT_EQ(keb::viewer::runProblemLine(run, "a.keb"),
              "Not enough room to extract KEB file 'a.keb': 100 files and directories are to be made, the volume has "
              "room for 7.");
    run.kind = keb::RunEventKind::WalkEnded;
    run.index = 4;
    run.count = 9;
    EXPECT_EQ(keb::viewer::runProblemLine(run, "a.keb"), "Directory of KEB file 'a.keb' is truncated at entry 5 of 9.");
}

// The edits: each all or nothing through the library, the archive read again afterwards.
TEST(ViewerModel, AddsReplacesAndDeletes) {
    Scratch scratch;
    scratch.write("a.keb", archiveOf({{"keep.txt", "kept"}, {"dir\\old.bin", "old", 1}, {"gone.txt", "bye"}}));
    scratch.write("files/new.txt", "new file");
    scratch.write("files/folder/inner.txt", "inner");
    scratch.write("other/anything.dat", "replacement");
    ArchiveModel model(keb::NameRules::Both);
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);

    Events added;
    EXPECT_TRUE(model.addFiles({scratch.pathText("files/new.txt"), scratch.pathText("files/folder")}, added));
    EXPECT_EQ(added.lines, (std::vector<std::string>{"added folder\\inner.txt", "added new.txt"}));
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    EXPECT_EQ(namesIn(scratch.pathText("a.keb")),
              (std::vector<std::string>{"keep.txt", "dir\\old.bin", "gone.txt", "folder\\inner.txt", "new.txt"}));

    Events replaced;
    EXPECT_TRUE(model.replaceEntry(1, scratch.pathText("other/anything.dat"), replaced));
    EXPECT_EQ(replaced.lines, std::vector<std::string>{"replaced dir\\old.bin"});
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    EXPECT_EQ(model.preview(1).bytes, "replacement");
    EXPECT_EQ(model.cell(model.rowOf(1), Column::Stored), "inverted");

    Events deleted;
    EXPECT_TRUE(model.deleteEntries({2, 0}, deleted));
    EXPECT_EQ(deleted.lines, (std::vector<std::string>{"deleted keep.txt", "deleted gone.txt"}));
    EXPECT_EQ(namesIn(scratch.pathText("a.keb")),
              (std::vector<std::string>{"dir\\old.bin", "folder\\inner.txt", "new.txt"}));
}

// A deletion takes exactly the entries chosen, by their places: not the other entry of the same
// name, not what lies below a name, not what a '*' in a name would match; and an entry without a
// name can be deleted too (which an edit that keeps it refuses).
TEST(ViewerModel, DeletesExactlyTheChosenEntries) {
    Scratch scratch;
    keb::ArchiveBuilder builder;
    builder.add("twin.txt", "1");
    builder.add("twin.txt", "2");
    builder.add("d", "file");
    builder.add("d\\below.txt", "3");
    builder.add("star*.txt", "4");
    keb::RawRecord tooLong;
    tooLong.nameLength = keb::kMaxNameField + 1;
    tooLong.nameField = std::string(keb::kMaxNameField + 1, '\xA0');
    builder.addRaw(tooLong);
    const std::string bytes = builder.build();
    struct Case {
        std::vector<std::uint32_t> chosen;
        std::vector<std::string> left;  // names, and data of the twins
        bool written;
    };
    const std::vector<Case> cases = {
        {{0, 5}, {"twin.txt", "d", "d\\below.txt", "star*.txt"}, true},
        {{2, 5, 5}, {"twin.txt", "twin.txt", "d\\below.txt", "star*.txt"}, true},
        {{4, 5}, {"twin.txt", "twin.txt", "d", "d\\below.txt"}, true},
        {{1, 2, 3, 4, 5, 0}, {}, true},
        // The entry without a name stays: the edit refuses to keep what extraction would not take.
        {{0}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chosen));
        scratch.write("a.keb", bytes);
        ArchiveModel model(keb::NameRules::Posix);
        ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
        Events events;
        const keb::Status status = model.deleteEntries(c.chosen, events);
        EXPECT_EQ(status.isOk(), c.written);
        std::ifstream in(scratch.pathText("a.keb"), std::ios::binary);
        const std::string after(std::istreambuf_iterator<char>(in), {});
        if (c.written) {
            EXPECT_EQ(namesIn(scratch.pathText("a.keb")), c.left);
        } else {
            EXPECT_EQ(after, bytes);
        }
    }
    // Of twins, the one chosen goes: the second keeps its data.
    scratch.write("a.keb", bytes);
    ArchiveModel model(keb::NameRules::Posix);
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    Events events;
    ASSERT_TRUE(model.deleteEntries({0, 5}, events));
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    EXPECT_EQ(model.preview(0).bytes, "2");
}

// An entry whose data runs past the end of the file: marked with the words a test reports for it,
// and counted by the bytes the file holds, not by the size it claims (ten megabytes in an archive
// of a few kilobytes would be summed otherwise).
TEST(ViewerModel, MarksDataPastTheEndAsATestReportsIt) {
    Scratch scratch;
    keb::ArchiveBuilder builder;
    builder.add("whole.txt", "abc");
    keb::RawRecord part;
    part.nameField = keb::encodeName("part.bin");
    part.nameLength = static_cast<std::uint32_t>(part.nameField.size());
    part.size = 50;
    part.offset = 4000;
    builder.addRaw(part);
    keb::RawRecord gone;
    gone.nameField = keb::encodeName("gone.bin");
    gone.nameLength = static_cast<std::uint32_t>(gone.nameField.size());
    gone.size = 10u << 20;
    gone.offset = 1u << 24;
    builder.addRaw(gone);
    builder.setMinimumSize(0);
    std::string bytes = builder.build();
    bytes += std::string(4000 + builder.directoryBase() + 10 - bytes.size(), 's');
    scratch.write("a.keb", bytes);
    ArchiveModel model;
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), nullptr).opened);
    // The test's own lines ("File 'part.bin' is truncated: 10 of 50 bytes were in the KEB file."):
    // the list says the same reason.
    Collector tested(scratch.pathText("a.keb"));
    keb::Status opened;
    model.test(tested, opened);
    struct Case {
        std::uint32_t entry;
        std::uint32_t present;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {0, 3, ""},
        {1, 10, "10 of 50 bytes were in the KEB file"},
        {2, 0, "0 of 10485760 bytes were in the KEB file"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(model.presentSize(c.entry), c.present);
        EXPECT_EQ(model.problemText(c.entry), c.problem);
        EXPECT_EQ(model.entry(c.entry).cut != 0, !c.problem.empty());
        EXPECT_EQ(model.refusalText(c.entry), "");
        if (!c.problem.empty())
            lines.push_back("File '" + model.shownName(c.entry) + "' is truncated: " + model.problemText(c.entry) + ".");
    }
    EXPECT_EQ(tested.problems, lines);
    EXPECT_EQ(model.rowsTotalSize(), 13u);
    EXPECT_EQ(model.rowsCutShort(), 2u);
    model.setFilter("whole.txt");
    EXPECT_EQ(model.rowsTotalSize(), 3u);
    EXPECT_EQ(model.rowsCutShort(), 0u);
}

// Names in the code page kebunpack reads them in: two names that differ in a byte above ASCII
// stay two names and two files, and a name that the code page does not hold is shown as its bytes
// (never a replacement character) and refused in kebunpack's words.
// Paths in UTF-8 for a test, as kebview's window sets them for its run (names it writes are UTF-8
// once a code page decodes them); back to the system's own bytes at the end.
struct PathsInUtf8 {
    PathsInUtf8() { keb::platform::usePathsInUtf8(true); }
    ~PathsInUtf8() { keb::platform::usePathsInUtf8(false); }
};

TEST(ViewerModel, ReadsNamesInTheCodePageAsKebunpackDoes) {
    const PathsInUtf8 utf8Paths;
    const bool windows = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows;
    keb::CodePage cp1252;
    ASSERT_EQ(keb::CodePage::open("CP1252", cp1252), keb::CodePageChoice::Chosen);
    keb::CodePage own;
    ASSERT_EQ(keb::CodePage::open(keb::platform::defaultNameCodePage().c_str(), own), keb::CodePageChoice::Chosen);
    Scratch scratch;
    scratch.write("a.keb", archiveOf({{"caf\xE9", "e acute"}, {"caf\xE8", "e grave"}, {"x\x81y", "none"}}));
    ArchiveModel model;
    ASSERT_TRUE(model.open(scratch.pathText("a.keb"), &cp1252).opened);
    struct Case {
        std::uint32_t entry;
        std::string shown;
        std::string refusal;
    };
    // Windows' own table of CP1252 takes 0x81 for U+0081, a control character, which the name rules
    // then refuse; elsewhere the code page has no such byte. kebunpack says the same on each.
    const std::string refused = windows ? "in code page 'CP1252' its name would hold a separator, dot or control "
                                          "character its bytes do not"
                                        : "its name is not valid in code page 'CP1252'";
    const std::vector<Case> cases = {
        {0, "caf\xC3\xA9", ""},
        {1, "caf\xC3\xA8", ""},
        {2, "x\\x81y", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(model.shownName(c.entry), c.shown);
        EXPECT_EQ(model.refusalText(c.entry), c.refusal);
    }
    Collector collector(scratch.pathText("a.keb"), "CP1252");
    keb::Status opened;
    model.extract({}, scratch.path("out").u8string(), collector, opened);
    EXPECT_TRUE(opened.isOk());
    std::map<std::string, std::string> written;
    for (const auto& item : std::filesystem::directory_iterator(scratch.path("out"))) {
        std::ifstream in(item.path(), std::ios::binary);
        written[item.path().filename().u8string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(written, (std::map<std::string, std::string>{{"caf\xC3\xA9", "e acute"}, {"caf\xC3\xA8", "e grave"}}));
    EXPECT_EQ(collector.problems, std::vector<std::string>{"Skipping 'x\\x81y': " + refused + "."});
}

// A file whose name holds a character that the name rules refuse in the code page (C1 controls,
// which a terminal would obey): adding it changes nothing, and says why in the library's words.
TEST(ViewerModel, RefusesToAddWhatTheNameRulesRefuse) {
    const PathsInUtf8 utf8Paths;
    keb::CodePage utf8, cp1252;
    ASSERT_EQ(keb::CodePage::open("UTF-8", utf8), keb::CodePageChoice::Chosen);
    ASSERT_EQ(keb::CodePage::open("CP1252", cp1252), keb::CodePageChoice::Chosen);
    struct Case {
        const char* file;
        const keb::CodePage* codePage;
    };
    const std::vector<Case> cases = {
        {"next\xC2\x85line", &utf8},
        {"csi\xC2\x9B" "2J", &utf8},
        {"next\xC2\x85line", &cp1252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(keb::shownName(c.file));
        Scratch scratch;
        scratch.write("a.keb", archiveOf({{"keep.txt", "kept"}}));
        const std::string before = scratch.tree(".").at("a.keb");
        const std::filesystem::path file = scratch.path("files") / std::filesystem::u8path(c.file);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "x";
        ArchiveModel model;
        ASSERT_TRUE(model.open(scratch.pathText("a.keb"), c.codePage).opened);
        struct Reasons : keb::PackListener {
            void event(const keb::PackEvent& event) override {
                if (event.kind == keb::PackEventKind::Refused) lines.push_back(keb::packReasonText(event));
                if (event.kind == keb::PackEventKind::Added) lines.push_back("added");
            }
            std::vector<std::string> lines;
        } reasons;
        EXPECT_FALSE(model.addFiles({file.u8string()}, reasons).isOk());
        ASSERT_EQ(reasons.lines.size(), 1u);
        EXPECT_NE(reasons.lines[0], "added");
        EXPECT_EQ(scratch.tree(".").at("a.keb"), before);
    }
}
