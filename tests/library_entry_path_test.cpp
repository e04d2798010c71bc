// The model of entry names as paths (keb/entry_path.h), and extraction held to the list of odd names
// (odd_names.h) that kebview's tree and kebmount's tree are held to as well: the files extraction
// leaves in a scratch directory, and those its plan gives, under Posix and Windows rules.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/entry_path.h"
#include "keb/extract.h"
#include "keb/extract_plan.h"
#include "keb/platform/platform.h"
#include "odd_names.h"
#include "scratch_tree.h"
#include "testing/archive_builder.h"

namespace {

std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (const std::string_view part : parts) out += (out.empty() ? "" : "|") + std::string(part);
    return out;
}

// Each entry's outcome by its index: "" written (Done), "refused" for the name check, "conflict".
class Outcomes : public keb::ExtractReporter {
public:
    void entry(const keb::EntryEvent& event) override {
        if (event.kind == keb::EntryEventKind::Done) of[event.index] = "";
        if (event.kind != keb::EntryEventKind::Refused && event.kind != keb::EntryEventKind::Failed) return;
        const bool byName = event.problem == keb::EntryProblem::UnsafeName || event.problem == keb::EntryProblem::EmptyName;
        of[event.index] = byName ? "refused" : "conflict";
    }
    void run(const keb::RunEvent&) override {}
    std::map<std::uint32_t, std::string> of;
};

// The tree a plan describes, each file's bytes read from the archive at its data position; its names
// in lower case under Windows rules, where a file given at a path in another case replaces the first.
class PlannedTree : public keb::PlanSink {
public:
    PlannedTree(const std::string& archive, bool windows) : archive_(archive), windows_(windows) {}
    void file(const keb::PlannedFile& file) override {
        std::string path;
        for (std::size_t k = 0; k < file.partCount; ++k) {
            path += std::string(file.parts[k]);
            if (k + 1 < file.partCount) tree[folded(path + "/")] = "";
            path += k + 1 < file.partCount ? "/" : "";
        }
        tree[folded(path)] = archive_.substr(file.dataPosition, file.size);
    }
    std::map<std::string, std::string> tree;

private:
    std::string folded(std::string path) const {
        if (windows_) {
            for (char& c : path) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return path;
    }

    const std::string& archive_;
    bool windows_;
};

}  // namespace

// Each name's parts, key and hash, case kept and folded; names of one key are one path, and hash alike.
TEST(LibraryEntryPath, SplitsKeysAndComparesAsExtractionResolves) {
    struct Case {
        const char* name;
        const char* parts;   // joined by '|'
        const char* key;     // kept case
        const char* folded;  // the key with ASCII case folded
    };
    const std::vector<Case> cases = {
        {"a\\b.txt", "a|b.txt", "a\\b.txt", "a\\b.txt"},
        {"a/b.txt", "a|b.txt", "a\\b.txt", "a\\b.txt"},
        {"a\\.\\b", "a|b", "a\\b", "a\\b"},
        {"c\\\\d", "c|d", "c\\d", "c\\d"},
        {".\\e", "e", "e", "e"},
        {"f.\\g", "f.|g", "f.\\g", "f.\\g"},
        {"h \\i ", "h |i ", "h \\i ", "h \\i "},
        {"x\\", "x", "x", "x"},
        {"x\\.", "x", "x", "x"},
        {"..\\up", "..|up", "..\\up", "..\\up"},
        {"\\abs//", "abs", "abs", "abs"},
        {"Maps/One.BIN", "Maps|One.BIN", "Maps\\One.BIN", "maps\\one.bin"},
        {"caf\xC3\x89/\xC3\xA9", "caf\xC3\x89|\xC3\xA9", "caf\xC3\x89\\\xC3\xA9", "caf\xC3\x89\\\xC3\xA9"},
        {"", "", "", ""},
        {".", "", "", ""},
        {"/./", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string_view> parts;
        keb::splitEntryPath(c.name, parts);
        EXPECT_EQ(joined(parts), c.parts);
        EXPECT_EQ(keb::entryPathKey(c.name, false), c.key);
        EXPECT_EQ(keb::entryPathKey(c.name, true), c.folded);
        for (const bool fold : {false, true}) {
            const std::string key = fold ? c.folded : c.key;
            EXPECT_TRUE(keb::sameEntryPath(c.name, key, fold));
            EXPECT_EQ(keb::entryPathHash(c.name, fold), keb::entryPathHash(key, fold));
        }
        // Case matters only where it is folded.
        const bool caseKept = std::string(c.key) == c.folded;
        EXPECT_EQ(keb::sameEntryPath(c.name, c.folded, false), caseKept);
        EXPECT_EQ(keb::entryPathHash(c.name, false) == keb::entryPathHash(c.folded, false), caseKept);
    }
    // Different paths: a part more or less, a part split differently, a byte apart.
    const std::vector<std::pair<const char*, const char*>> apart = {
        {"a\\b", "a"}, {"a\\b", "ab"}, {"a\\bc", "ab\\c"}, {"a\\b", "a\\b\\c"}, {"a.\\b", "a\\b"}, {"a \\b", "a\\b"},
        {"\xC3\x89", "\xC3\xA9"},
    };
    for (const auto& [one, other] : apart) {
        SCOPED_TRACE(std::string(one) + " / " + other);
        for (const bool fold : {false, true}) {
            EXPECT_FALSE(keb::sameEntryPath(one, other, fold));
            EXPECT_NE(keb::entryPathKey(one, fold), keb::entryPathKey(other, fold));
            EXPECT_NE(keb::entryPathHash(one, fold), keb::entryPathHash(other, fold));
        }
    }
    // The running hash of a name's leading parts is the hash of the name cut there.
    const std::string name = "Dir/./Sub\\\\file.txt";
    std::uint64_t running = keb::kPathHashStart;
    std::vector<std::string> prefixes;
    for (keb::EntryPathParts parts(name); parts.next();) {
        running = keb::addPathPart(running, parts.part().data(), parts.part().size(), true);
        EXPECT_EQ(keb::finishPathHash(running), keb::entryPathHash(name.substr(0, parts.end()), true));
        EXPECT_EQ(parts.isLast(), parts.end() == name.size());
        prefixes.push_back(name.substr(0, parts.end()));
    }
    EXPECT_EQ(prefixes, (std::vector<std::string>{"Dir", "Dir/./Sub", name}));
}

// The loose hash of the small files' batches: spellings that some system may take for one name are one.
TEST(LibraryEntryPath, LooseHashJoinsWhatMayNameOneFile) {
    const auto loose = [](const std::string& name) {
        std::uint64_t running = keb::kPathHashStart;
        for (keb::EntryPathParts parts(name); parts.next();) {
            running = keb::addLoosePathPart(running, parts.part().data(), parts.part().size());
        }
        return running;
    };
    const std::vector<std::pair<const char*, const char*>> one = {
        {"Dir\\File.txt", "dir/file.TXT"}, {"a.\\b", "a\\b"}, {"a \\b. ", "a\\b"}, {"\xC3\x89", "\xC3\xA9"}, {"a\\.\\b", "a\\b"},
    };
    for (const auto& [a, b] : one) EXPECT_EQ(loose(a), loose(b)) << a << " / " << b;
    const std::vector<std::pair<const char*, const char*>> two = {{"a\\b", "ab"}, {"a\\b", "a"}, {"a1", "a2"}};
    for (const auto& [a, b] : two) EXPECT_NE(loose(a), loose(b)) << a << " / " << b;
    EXPECT_FALSE(keb::looseHashable("PROGRA~1\\x"));
    EXPECT_TRUE(keb::looseHashable("program\\x"));
}

// The odd names: what testEntries says of each entry and the files its plan gives, under both rules,
// and the files that extraction under the host's rules leaves in a scratch directory.
TEST(LibraryEntryPath, ExtractionResolvesTheOddNames) {
    keb_test::Scratch scratch;
    const std::string archive = keb_test::oddNamesArchive();
    scratch.write("odd.keb", archive);
    const std::string path = scratch.pathText("odd.keb");
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "Windows rules" : "Posix rules");
        keb::ArchiveReader reader;
        ASSERT_TRUE(reader.open(path.c_str()));
        ASSERT_TRUE(reader.accept());
        keb::ExtractOptions options;
        options.rules = windows ? keb::NameRules::Windows : keb::NameRules::Posix;
        Outcomes outcomes;
        PlannedTree planned(archive, windows);
        keb::planExtraction(reader, options, outcomes, planned);
        for (std::uint32_t i = 0; i < keb_test::oddNames().size(); ++i) {
            const std::string landing = keb_test::landing(keb_test::oddNames()[i], windows);
            SCOPED_TRACE(keb_test::oddNames()[i].name);
            EXPECT_EQ(outcomes.of[i], landing == keb_test::kRefusedName ? "refused"
                                      : landing == keb_test::kConflict  ? "conflict"
                                                                        : "");
        }
        EXPECT_EQ(planned.tree, keb_test::oddNamesTree(windows));
    }
    const bool hostWindows = keb::namesFoldCase(keb::NameRules::Host);
    keb::ArchiveReader reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    ASSERT_TRUE(reader.accept());
    keb::Destination destination;
    ASSERT_TRUE(keb::Destination::open(scratch.pathText("out").c_str(), destination));
    Outcomes extracted;
    keb::extractEntries(reader, destination, keb::ExtractOptions(), extracted);
    EXPECT_EQ(keb_test::foldedTree(scratch.tree("out"), hostWindows), keb_test::oddNamesTree(hostWindows));
}
