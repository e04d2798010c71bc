// planExtraction (keb/extract_plan.h): the files a front end is given are exactly what extraction
// writes into an empty directory. Each row's archive is planned and extracted, and the tree the plan
// describes (its files' bytes read at their data positions, decoded) must equal the tree that
// extractEntries leaves, besides the files given, in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "keb/archive_reader.h"
#include "scratch_tree.h"
#include "keb/extract.h"
#include "keb/extract_plan.h"
#include "testing/archive_builder.h"

namespace fs = std::filesystem;

namespace {

class Quiet : public keb::ExtractReporter {
public:
    void entry(const keb::EntryEvent& event) override {
        if (event.kind == keb::EntryEventKind::Refused || event.kind == keb::EntryEventKind::Failed) ++problems;
    }
    void run(const keb::RunEvent&) override {}
    unsigned problems = 0;
};

// The tree a plan describes: a directory for every leading part, each file's bytes from the archive.
class TreeOfPlan : public keb::PlanSink {
public:
    explicit TreeOfPlan(const std::string& archive) : archive_(archive) {}
    void file(const keb::PlannedFile& file) override {
        std::string path;
        std::ostringstream line;
        line << file.index << ' ';
        for (std::size_t k = 0; k < file.partCount; ++k) {
            path += std::string(file.parts[k]);
            line << (k > 0 ? "|" : "") << file.parts[k];
            if (k + 1 < file.partCount) tree[path + "/"] = "";
            path += k + 1 < file.partCount ? "/" : "";
        }
        line << ' ' << file.size << (file.inverted ? " inverted" : "");
        if (file.present != file.size) line << " present=" << file.present;
        given.push_back(line.str());
        std::string bytes = archive_.substr(file.dataPosition, file.present);
        if (file.inverted) bytes = keb::invertedCopy(bytes);
        tree[path] = bytes;
    }
    std::map<std::string, std::string> tree;
    std::vector<std::string> given;

private:
    const std::string& archive_;
};

using keb_test::treeBelow;

}  // namespace

TEST(LibraryExtractPlan, GivesWhatExtractionWritesIntoAnEmptyDirectory) {
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> given;  // "<index> <parts joined by |> <size>[ inverted][ present=<n>]"
        unsigned problems;
    };
    const auto archiveOf = [](std::vector<std::pair<std::string, std::string>> items, std::uint32_t invertedAt = 99) {
        keb::ArchiveBuilder builder;
        for (std::size_t i = 0; i < items.size(); ++i) builder.add(items[i].first, items[i].second, i == invertedAt ? 1 : 0);
        return builder.build();
    };
    // An entry whose data runs 3 bytes past the end of the file, after one of the same name.
    keb::ArchiveBuilder cut;
    cut.setMinimumSize(0);
    cut.add("same", "kept");
    keb::RawRecord past;
    past.nameField = keb::encodeName("same");
    past.nameLength = static_cast<std::uint32_t>(past.nameField.size());
    past.size = 600;
    past.offset = 0;
    cut.addRaw(past);
    cut.placeData(cut.directoryBase() + 600 + 0, std::string(1, 'x'));
    std::string cutArchive = cut.build();
    // The second entry's data starts at the directory base and the file is 3 bytes shorter than it
    // needs.
    cutArchive.resize(cut.directoryBase() + 597);
    const std::vector<Case> cases = {
        {"parts as extraction makes them, both separators, inverted data decoded",
         archiveOf({{"a\\b.txt", "one"}, {"c/./d", "two"}, {"e\\\\f", "three"}, {"top", ""}}, 1),
         {"0 a|b.txt 3", "1 c|d 3 inverted", "2 e|f 5", "3 top 0"},
         0},
        {"refused names are not given",
         archiveOf({{"..\\up", "x"}, {"\\abs", "x"}, {"", "x"}, {"ok", "y"}, {"dir\\", "x"}, {"bell\x07", "z"}}),
         {"3 ok 1"},
         5},
        {"a later entry of the same name replaces the earlier one",
         archiveOf({{"same", "first"}, {"d\\same", "1"}, {"same", "second"}, {"d/same", "22"}}),
         {"0 same 5", "1 d|same 1", "2 same 6", "3 d|same 2"},
         0},
        {"conflicts: a file under a file, a directory's name for a file",
         archiveOf({{"a", "file"}, {"a\\b", "under"}, {"c\\d", "1"}, {"c", "2"}, {"c\\e", "3"}}),
         {"0 a 4", "2 c|d 1", "4 c|e 1"},
         2},
        {"data past the end of the file: given with the bytes there are, over its namesake",
         cutArchive,
         {"0 same 4", "1 same 600 present=597"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fs::temp_directory_path() / "keb_libplan";
        fs::remove_all(root);
        fs::create_directories(root);
        std::ofstream(root / "a.keb", std::ios::binary) << c.archive;

        keb::ArchiveReader reader;
        ASSERT_TRUE(reader.open((root / "a.keb").string().c_str()));
        ASSERT_TRUE(reader.accept());
        TreeOfPlan plan(c.archive);
        Quiet planned;
        const keb::RunSummary summary = keb::planExtraction(reader, keb::ExtractOptions(), planned, plan);
        EXPECT_EQ(summary.outcome, keb::RunOutcome::Finished);
        EXPECT_EQ(plan.given, c.given);
        EXPECT_EQ(planned.problems, c.problems);

        keb::ArchiveReader again;
        ASSERT_TRUE(again.open((root / "a.keb").string().c_str()));
        ASSERT_TRUE(again.accept());
        keb::Destination destination;
        ASSERT_TRUE(keb::Destination::open((root / "out").string().c_str(), destination));
        Quiet extracted;
        keb::extractEntries(again, destination, keb::ExtractOptions(), extracted);
        EXPECT_EQ(plan.tree, treeBelow(root / "out"));
        EXPECT_EQ(extracted.problems, c.problems);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
}

TEST(LibraryExtractPlan, FoldsCaseUnderWindowsRulesOnly) {
    EXPECT_FALSE(keb::namesFoldCase(keb::NameRules::Posix));
    EXPECT_TRUE(keb::namesFoldCase(keb::NameRules::Windows));
    EXPECT_TRUE(keb::namesFoldCase(keb::NameRules::Both));
}
