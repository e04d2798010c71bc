// Extraction through the library alone (keb/extract.h), as a second front end calls it: the events
// of each entry, what lands below the destination (and nowhere else), the prediction of testEntries,
// keeping existing files, choosing by NAME, cancelling, and a disk that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "fake_disk.h"
#include "scratch_tree.h"
#include "keb/archive_open.h"
#include "keb/archive_reader.h"
#include "keb/extract.h"
#include "keb/platform/platform.h"
#include "testing/archive_builder.h"

namespace fs = std::filesystem;
using keb::EntryEvent;
using keb::EntryEventKind;
using keb::EntryProblem;
using keb::RunOutcome;

namespace {

const char* kindName(EntryEventKind kind) {
    switch (kind) {
        case EntryEventKind::Starting: return "starting";
        case EntryEventKind::Done: return "done";
        case EntryEventKind::Kept: return "kept";
        case EntryEventKind::Refused: return "refused";
        case EntryEventKind::Failed: return "failed";
    }
    return "?";
}

const char* problemName(EntryProblem problem) {
    switch (problem) {
        case EntryProblem::None: return "";
        case EntryProblem::NameFieldTooLong: return " name-field-too-long";
        case EntryProblem::NotInCodePage: return " not-in-code-page";
        case EntryProblem::EmptyName: return " empty-name";
        case EntryProblem::UnsafeName: return " unsafe-name";
        case EntryProblem::SameAsArchive: return " same-as-archive";
        case EntryProblem::LinkInPath: return " link-in-path";
        case EntryProblem::UnderFile: return " under-file";
        case EntryProblem::IsDirectory: return " is-directory";
        case EntryProblem::PartTooLong: return " part-too-long";
        case EntryProblem::CannotMakeDirectory: return " cannot-make-directory";
        case EntryProblem::CannotCreate: return " cannot-create";
        case EntryProblem::CannotWrite: return " cannot-write";
        case EntryProblem::DataTruncated: return " data-truncated";
        case EntryProblem::CannotRead: return " cannot-read";
    }
    return " ?";
}

// Every event as one line: "<kind>[ <problem>] <shown name>[ part=<part>][ bytes=<n>][: <status>]",
// and the run's events as "run <kind> <needed>/<available>".
class Recorder : public keb::ExtractReporter {
public:
    void entry(const EntryEvent& event) override {
        std::ostringstream line;
        line << kindName(event.kind) << problemName(event.problem) << ' ' << event.shownName;
        if (event.part[0] != '\0') line << " part=" << event.part;
        if (event.problem == EntryProblem::DataTruncated) line << " bytes=" << event.bytes;
        if (event.status.message()[0] != '\0') line << ": " << event.status.message();
        lines.push_back(line.str());
        if (event.kind == EntryEventKind::Done) ++done;
    }
    void run(const keb::RunEvent& event) override {
        std::ostringstream line;
        line << "run " << static_cast<int>(event.kind) << ' ' << event.needed << '/' << event.available;
        lines.push_back(line.str());
    }
    bool cancelled() override { return cancelAfter != 0 && done >= cancelAfter; }

    std::vector<std::string> lines;
    unsigned done = 0;
    unsigned cancelAfter = 0;  // 0: never
};

using keb_test::Scratch;

struct Item {
    std::string name;
    std::string data;
};

std::string archiveOf(const std::vector<Item>& items) {
    keb::ArchiveBuilder builder;
    for (const Item& item : items) builder.add(item.name, item.data);
    return builder.build();
}

}  // namespace

// One row per archive: the events extractEntries reports, and the tree it leaves below out/.
TEST(LibraryExtract, ReportsEachEntryAndWritesOnlyBelowTheDestination) {
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<std::string> events;
        std::map<std::string, std::string> tree;
        std::uint32_t chosen;
        std::uint32_t problems;
    };
    const std::vector<Case> cases = {
        {"plain names, both separators",
         {{"a\\b.txt", "one"}, {"c/d", "two"}, {"top", ""}},
         {"starting a\\b.txt", "done a\\b.txt", "starting c/d", "done c/d", "starting top", "done top"},
         {{"a/", ""}, {"a/b.txt", "one"}, {"c/", ""}, {"c/d", "two"}, {"top", ""}},
         3,
         0},
        {"hostile names are refused before anything is made",
         {{"..\\up", "x"}, {"\\abs", "x"}, {"", "x"}, {"a\\..\\..\\up", "x"}, {"ok", "y"}, {"dir\\", "x"}},
         {"refused unsafe-name ..\\up", "refused unsafe-name \\abs", "refused empty-name ",
          "refused unsafe-name a\\..\\..\\up", "starting ok", "done ok", "refused unsafe-name dir\\"},
         {{"ok", "y"}},
         6,
         5},
        {"a later entry replaces an earlier one by rename",
         {{"same", "first"}, {"same", "second"}},
         {"starting same", "done same", "starting same", "done same"},
         {{"same", "second"}},
         2,
         0},
        {"a control byte is shown escaped",
         {{"bell\x07.txt", "z"}},
         {"refused unsafe-name bell\\x07.txt"},
         {},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        scratch.write("a.keb", archiveOf(c.items));
        keb::ArchiveReader reader;
        ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
        ASSERT_TRUE(reader.accept());
        keb::Destination destination;
        ASSERT_TRUE(keb::Destination::open(scratch.path("out").string().c_str(), destination));
        Recorder recorder;
        const keb::RunSummary summary = keb::extractEntries(reader, destination, keb::ExtractOptions(), recorder);
        EXPECT_EQ(summary.outcome, RunOutcome::Finished);
        EXPECT_EQ(recorder.lines, c.events);
        EXPECT_EQ(scratch.tree("out"), c.tree);
        EXPECT_EQ(summary.chosen, c.chosen);
        EXPECT_EQ(summary.problems, c.problems);
        // Nothing beside the destination but the archive.
        std::map<std::string, std::string> beside = scratch.tree("");
        for (auto it = beside.begin(); it != beside.end();) {
            it = it->first.rfind("out", 0) == 0 ? beside.erase(it) : std::next(it);
        }
        EXPECT_EQ(beside.size(), 1u);
        EXPECT_EQ(beside.count("a.keb"), 1u);
    }
}

// The destination is a handle: the working directory is never used nor changed, and the directory
// keeps receiving the entries under the handle opened once.
TEST(LibraryExtract, WritesBelowTheDestinationHandleNotTheWorkingDirectory) {
    Scratch scratch;
    scratch.write("a.keb", archiveOf({{"x\\y.txt", "data"}}));
    fs::create_directories(scratch.path("elsewhere"));
    const fs::path started = fs::current_path();
    keb::Destination destination;
    ASSERT_TRUE(keb::Destination::open(scratch.path("deep/out").string().c_str(), destination));
    EXPECT_TRUE(destination.isOpen());
    fs::current_path(scratch.path("elsewhere"));
    keb::ArchiveReader reader;
    ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
    ASSERT_TRUE(reader.accept());
    Recorder recorder;
    const keb::RunSummary summary = keb::extractEntries(reader, destination, keb::ExtractOptions(), recorder);
    const fs::path after = fs::current_path();
    fs::current_path(started);
    EXPECT_EQ(summary.outcome, RunOutcome::Finished);
    EXPECT_EQ(after, scratch.path("elsewhere"));
    EXPECT_TRUE(scratch.tree("elsewhere").empty());
    EXPECT_EQ(scratch.tree("deep/out"), (std::map<std::string, std::string>{{"x/", ""}, {"x/y.txt", "data"}}));
}

// Opening a destination: made when missing (with its parents), refused where a file stands, and
// not made without `create`.
TEST(LibraryExtract, OpensOrRefusesTheDestination) {
    Scratch scratch;
    scratch.write("file", "f");
    struct Case {
        const char* path;
        bool create;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"new/deeper", true, true},
        {"missing", false, false},
        {"file", true, false},
        {"file/below", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        keb::Destination destination;
        const keb::Status opened = keb::Destination::open(scratch.path(c.path).string().c_str(), destination, c.create);
        EXPECT_EQ(static_cast<bool>(opened), c.opens) << opened.message();
        EXPECT_EQ(destination.isOpen(), c.opens);
        if (!c.opens) {
            EXPECT_STRNE(opened.message(), "");
        }
    }
    // A destination that is not open writes nothing.
    scratch.write("a.keb", archiveOf({{"x", "1"}}));
    keb::ArchiveReader reader;
    ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
    ASSERT_TRUE(reader.accept());
    keb::Destination closed;
    Recorder recorder;
    EXPECT_EQ(keb::extractEntries(reader, closed, keb::ExtractOptions(), recorder).outcome, RunOutcome::Stopped);
    EXPECT_TRUE(recorder.lines.empty());
}

// Options, one row each: keeping existing files, choosing by NAME, cancelling between entries, and
// entries whose data the archive does not hold.
TEST(LibraryExtract, FollowsItsOptions) {
    struct Case {
        const char* what;
        bool keep;
        std::vector<std::string> names;  // NAMEs; none for every entry
        unsigned cancelAfter;
        std::vector<std::string> events;
        std::map<std::string, std::string> tree;
        RunOutcome outcome;
        std::vector<std::string> unused;
    };
    const std::vector<Case> cases = {
        {"replace what stands",
         false,
         {},
         0,
         {"starting old.txt", "done old.txt", "starting new.txt", "done new.txt"},
         {{"old.txt", "archived"}, {"new.txt", "fresh"}},
         RunOutcome::Finished,
         {}},
        {"keep what stands",
         true,
         {},
         0,
         {"starting old.txt", "kept old.txt", "starting new.txt", "done new.txt"},
         {{"old.txt", "on disk"}, {"new.txt", "fresh"}},
         RunOutcome::Finished,
         {}},
        {"NAMEs choose",
         false,
         {"new*", "nothing"},
         0,
         {"starting new.txt", "done new.txt"},
         {{"old.txt", "on disk"}, {"new.txt", "fresh"}},
         RunOutcome::Finished,
         {"nothing"}},
        {"cancelled after the first",
         false,
         {},
         1,
         {"starting old.txt", "done old.txt"},
         {{"old.txt", "archived"}},
         RunOutcome::Cancelled,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        scratch.write("a.keb", archiveOf({{"old.txt", "archived"}, {"new.txt", "fresh"}}));
        scratch.write("out/old.txt", "on disk");
        keb::ArchiveReader reader;
        ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
        ASSERT_TRUE(reader.accept());
        keb::Destination destination;
        ASSERT_TRUE(keb::Destination::open(scratch.path("out").string().c_str(), destination));
        keb::NameSelection selection(false);
        for (const std::string& name : c.names) selection.add(name);
        keb::ExtractOptions options;
        options.keepExisting = c.keep;
        options.selection = &selection;
        Recorder recorder;
        recorder.cancelAfter = c.cancelAfter;
        const keb::RunSummary summary = keb::extractEntries(reader, destination, options, recorder);
        EXPECT_EQ(summary.outcome, c.outcome);
        EXPECT_EQ(recorder.lines, c.events);
        EXPECT_EQ(scratch.tree("out"), c.tree);
        EXPECT_EQ(selection.unused(), c.unused);
    }
}

// Entries chosen by their place: only those are walked (an unchosen entry of an unknown name is not
// even reported), twins of one name are told apart, and a NAME given as well narrows the choice.
TEST(LibraryExtract, ChoosesEntriesByTheirPlace) {
    struct Case {
        const char* what;
        std::vector<bool> chosen;
        std::vector<std::string> names;  // NAMEs as well; none for every entry
        std::vector<std::string> extracted;
        std::vector<std::string> tested;
        std::map<std::string, std::string> tree;
    };
    const std::vector<Case> cases = {
        {"the second twin only",
         {false, true, false, false},
         {},
         {"starting a.txt", "done a.txt"},
         {"done a.txt"},
         {{"a.txt", "second"}}},
        {"the long name and the last",
         {false, false, true, true},
         {},
         {"refused name-field-too-long ", "starting d/b.txt", "done d/b.txt"},
         {"refused name-field-too-long ", "done d/b.txt"},
         {{"d/", ""}, {"d/b.txt", "third"}}},
        {"a place past the end chooses nothing",
         {false, false, false, false, true},
         {},
         {},
         {},
         {}},
        {"with a NAME that leaves the chosen twin out",
         {true, false, false, true},
         {"d"},
         {"starting d/b.txt", "done d/b.txt"},
         {"done d/b.txt"},
         {{"d/", ""}, {"d/b.txt", "third"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        keb::ArchiveBuilder builder;
        builder.add("a.txt", "first");
        builder.add("a.txt", "second");
        keb::RawRecord tooLong;
        tooLong.nameLength = keb::kMaxNameField + 1;
        tooLong.nameField = std::string(keb::kMaxNameField + 1, '\xA0');
        builder.addRaw(tooLong);
        builder.add("d/b.txt", "third");
        scratch.write("a.keb", builder.build());
        for (const bool extracting : {true, false}) {
            keb::ArchiveReader reader;
            ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
            ASSERT_TRUE(reader.accept());
            keb::NameSelection selection(false);
            for (const std::string& name : c.names) selection.add(name);
            keb::ExtractOptions options;
            options.chosenEntries = &c.chosen;
            options.selection = &selection;
            Recorder recorder;
            if (extracting) {
                keb::Destination destination;
                ASSERT_TRUE(keb::Destination::open(scratch.path("out").string().c_str(), destination));
                EXPECT_EQ(keb::extractEntries(reader, destination, options, recorder).outcome, RunOutcome::Finished);
                EXPECT_EQ(recorder.lines, c.extracted);
                EXPECT_EQ(scratch.tree("out"), c.tree);
            } else {
                EXPECT_EQ(keb::testEntries(reader, options, recorder).outcome, RunOutcome::Finished);
                EXPECT_EQ(recorder.lines, c.tested);
            }
        }
    }
}

// A disk that fails: the entry is reported with the system's words, and nothing is left at its
// name; a run whose archive ends inside the data reports the bytes that were there.
TEST(LibraryExtract, ReportsWhatTheDiskAndTheArchiveRefuse) {
    Scratch scratch;
    keb::ArchiveBuilder builder;
    builder.add("full\\file", std::string(1000, 'f'));
    builder.addRaw({static_cast<std::uint32_t>(keb::encodeName("short").size()), 100, 0, 0, 0, keb::encodeName("short")});
    std::string bytes = builder.build();
    // The second entry's data begins 10 bytes before the end of the archive (offsets count from
    // the directory's start).
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes.size() - 10 - builder.directoryBase());
    keb::ArchiveBuilder cut;
    cut.add("full\\file", std::string(1000, 'f'));
    cut.addRaw({static_cast<std::uint32_t>(keb::encodeName("short").size()), 100, offset, 0, 0, keb::encodeName("short")});
    bytes = cut.build();
    ASSERT_EQ(bytes.size(), cut.directoryBase() + offset + 10);
    scratch.write("a.keb", bytes);

    keb::ArchiveReader reader;
    ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
    ASSERT_TRUE(reader.accept());
    keb::Destination destination;
    ASSERT_TRUE(keb::Destination::open(scratch.path("out").string().c_str(), destination));
    keb_test::FakeDisk disk;
    disk.failWrite(1);
    keb::ExtractOptions options;
    options.disk = &disk;
    Recorder recorder;
    const keb::RunSummary summary = keb::extractEntries(reader, destination, options, recorder);
    EXPECT_EQ(summary.outcome, RunOutcome::Finished);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"starting full\\file",
                                                        "failed cannot-write full\\file: No space left on device",
                                                        "starting short", "failed data-truncated short bytes=10"}));
    EXPECT_EQ(summary.problems, 2u);
    // The directory made for the failed entry is gone; the truncated file holds what was there.
    EXPECT_EQ(scratch.tree("out"), (std::map<std::string, std::string>{{"short", bytes.substr(bytes.size() - 10)}}));
}

// testEntries predicts from the names and the file's length alone: one row per archive.
TEST(LibraryExtract, TestEntriesPredictsWithoutWriting) {
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<std::string> events;
        std::uint32_t problems;
    };
    const std::vector<Case> cases = {
        {"sound", {{"a\\b", "1"}, {"a\\c", "2"}}, {"done a\\b", "done a\\c"}, 0},
        {"a file in the way of a directory", {{"a", "1"}, {"a\\b", "2"}}, {"done a", "refused under-file a\\b part=a"}, 1},
        {"a directory in the way of a file", {{"c\\d", "1"}, {"c", "2"}}, {"done c\\d", "refused is-directory c"}, 1},
        {"a refused name", {{"..\\x", "1"}, {"ok", "2"}}, {"refused unsafe-name ..\\x", "done ok"}, 1},
        {"a part too long", {{std::string(300, 'p'), "1"}}, {"refused part-too-long " + std::string(300, 'p')}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        scratch.write("a.keb", archiveOf(c.items));
        keb::ArchiveReader reader;
        ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
        ASSERT_TRUE(reader.accept());
        Recorder recorder;
        const keb::RunSummary summary = keb::testEntries(reader, keb::ExtractOptions(), recorder);
        EXPECT_EQ(summary.outcome, RunOutcome::Finished);
        EXPECT_EQ(recorder.lines, c.events);
        EXPECT_EQ(summary.problems, c.problems);
        EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", archiveOf(c.items)}}));
    }
}

// With a code page, names are converted before they are chosen and checked; a name that does not
// convert is refused with its stored bytes, whether a NAME would choose it or not.
TEST(LibraryExtract, NamesInACodePageAreConvertedFirst) {
    keb::CodePage cp932;
    if (keb::CodePage::open("CP932", cp932) != keb::CodePageChoice::Chosen) GTEST_SKIP() << "no CP932 here";
    Scratch scratch;
    keb::ArchiveBuilder builder;
    builder.add("\x82\x9F.txt", "1");     // HIRAGANA LETTER SMALL A
    builder.add("bad\x82", "2");          // a lead byte with nothing after it
    builder.add("dir\x81\x5C" "x", "3");  // the second byte is a backslash's, but not a separator
    scratch.write("a.keb", builder.build());
    keb::ArchiveReader reader;
    ASSERT_TRUE(reader.open(scratch.path("a.keb").string().c_str()));
    ASSERT_TRUE(reader.accept());
    keb::NameSelection selection(false);
    selection.add("\xE3\x81\x81*");
    keb::ExtractOptions options;
    options.codePage = &cp932;
    options.selection = &selection;
    Recorder recorder;
    const keb::RunSummary summary = keb::testEntries(reader, options, recorder);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"done \xE3\x81\x81.txt", "refused not-in-code-page "}));
    EXPECT_EQ(summary.chosen, 2u);
    EXPECT_EQ(summary.problems, 1u);
}

// Every front end says an archive that does not open, or a directory that ends early, in the same
// words, which scripts know from kebunpack: written out here by hand, not taken from the code.
TEST(LibraryArchiveOpen, SaysFailuresInTheToolsWords) {
    const fs::path work = fs::temp_directory_path() / "keb_library_open_words";
    fs::remove_all(work);
    fs::create_directories(work);
    std::ofstream(work / "short.keb", std::ios::binary) << "not an archive";
    struct Case {
        std::string path;
        keb::OpenFailure failure;
        std::string text;
    };
    const std::vector<Case> cases = {
        {(work / "missing.keb").string(), keb::OpenFailure::CantOpen, "Can't open KEB file 'P'..."},
        {(work / "short.keb").string(), keb::OpenFailure::NotKeb, "File 'P' is not correct KEB file..."},
    };
    for (const Case& c : cases) {
        keb::ArchiveReader reader;
        EXPECT_EQ(keb::openArchive(reader, c.path.c_str()), c.failure) << c.path;
        EXPECT_EQ(keb::openFailureText(c.failure, "P", "unused"), c.text);
    }
    EXPECT_EQ(keb::openFailureText(keb::OpenFailure::ReadFailed, "a\\b.keb", "Input/output error"),
              "Can't read KEB file 'a\\b.keb': Input/output error.");
    EXPECT_EQ(keb::openFailureText(keb::OpenFailure::None, "P", ""), "");
    EXPECT_EQ(keb::walkEndText(keb::EntryStatus::DirectoryTruncated, "g.keb", 4, 4000000000u, ""),
              "Directory of KEB file 'g.keb' is truncated at entry 5 of 4000000000.");
    EXPECT_EQ(keb::walkEndText(keb::EntryStatus::DirectoryTruncated, "g.keb", 4294967294u, 4294967295u, ""),
              "Directory of KEB file 'g.keb' is truncated at entry 4294967295 of 4294967295.");
    EXPECT_EQ(keb::walkEndText(keb::EntryStatus::ReadFailed, "g.keb", 0, 1, "Input/output error"),
              "Can't read KEB file 'g.keb': Input/output error.");
    EXPECT_EQ(keb::walkEndText(keb::EntryStatus::NameTooLong, "g.keb", 0, 1, ""), "");
    fs::remove_all(work);
}
