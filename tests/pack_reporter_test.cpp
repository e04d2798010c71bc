// kebpack's run in this process, with a reporter that records what it is told and can act at the
// moment a file's data is about to be copied: so the files that change between being measured and
// being copied are made on every platform, and the run must refuse them and leave everything as it
// was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/archive_builder.h"
#include "test_support.h"
#include "tool/pack_main.h"
#include "tool/pack_messages.h"
#include "tool/pack_reporter.h"

using keb::ArchiveBuilder;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

// Each event as one line: its kind and what it was given, names as the code holds them.
class RecordingReporter : public keb::PackReporter {
public:
    // Called with the stored name when a file's data is about to be copied into the archive.
    std::function<void(const std::string&)> beforeCopy;
    // Every call appends one line here in the order it was made, and the tests compare the whole
    // vector, so both which calls happen and their order are checked.
    std::vector<std::string> events;

    void banner() override { add("banner"); }
    void usage(const char* programPath, bool full) override {
        add("usage " + std::string(programPath) + (full ? " full" : ""));
    }
    void unknownOption(const char* option) override { add("unknownOption " + std::string(option)); }
    void conflictingOptions(const char* first, const char* second) override {
        add("conflictingOptions " + std::string(first) + " " + second);
    }
    void unknownCodePage(const char* name) override { add("unknownCodePage " + std::string(name)); }
    void unsuitedCodePage(const char* name) override { add("unsuitedCodePage " + std::string(name)); }
    void cantUseDirectory(const char* typed, const char* reason) override {
        add("cantUseDirectory " + std::string(typed) + ": " + reason);
    }
    // The failure is recorded as its integer value, and the last text argument is ignored, so only
    // the kind and the shown path are compared.
    void archiveNotRead(keb::OpenFailure failure, const char* shownPath, const char*) override {
        add("archiveNotRead " + std::to_string(static_cast<int>(failure)) + " " + shownPath);
    }
    void walkEnded(keb::EntryStatus, const char* shownPath, std::uint32_t index, std::uint32_t count,
                   const char*) override {
        add("walkEnded " + std::string(shownPath) + " " + std::to_string(index) + "/" + std::to_string(count));
    }
    void fileSkipped(keb::SkipReason reason, const std::string& name) override {
        add("fileSkipped " + std::to_string(static_cast<int>(reason)) + " " + name);
    }
    void fileRefused(const std::string& name, const char* reason) override {
        add("fileRefused " + name + ": " + reason);
    }
    void fileNotInCodePage(const std::string& name, const char* codePage, bool) override {
        add("fileNotInCodePage " + name + " " + codePage);
    }
    void fileUnreadable(const std::string& name, const char*) override { add("fileUnreadable " + name); }
    void pathUnreadable(const char* typedPath, const char*) override {
        add("pathUnreadable " + std::string(typedPath));
    }
    void entryRefused(const std::string& name, const char* reason) override {
        add("entryRefused " + name + ": " + reason);
    }
    void tooManyFiles(std::uint64_t count) override { add("tooManyFiles " + std::to_string(count)); }
    void keptNameTooLong(std::uint32_t number, std::uint32_t, std::uint32_t) override {
        add("keptNameTooLong " + std::to_string(number));
    }
    void keptNameEmpty(std::uint32_t number, std::uint32_t) override { add("keptNameEmpty " + std::to_string(number)); }
    void keptRefused(const std::string& name, const char* reason) override {
        add("keptRefused " + name + ": " + reason);
    }
    void keptNotInCodePage(const std::string& name, const char*) override { add("keptNotInCodePage " + name); }
    void noMatch(const char* shownPath, const std::string& typed) override {
        add("noMatch " + std::string(shownPath) + " " + typed);
    }
    void onlyExcluded(const char* shownPath, const std::string& entry, const std::string& typed) override {
        add("onlyExcluded " + std::string(shownPath) + " " + entry + " " + typed);
    }
    void fileNotRoundTrip(const std::string& name, const char* codePage, const std::string& readBack) override {
        add("fileNotRoundTrip " + name + " " + codePage + " " + readBack);
    }
    void caseTwins(const std::string& first, const std::string& second) override {
        add("caseTwins " + first + " " + second);
    }
    void waitingForLock(const char* shownPath) override { add("waitingForLock " + std::string(shownPath)); }
    // Standard output that loses lines, when a test says so.
    bool outputLost = false;
    // The run asks this to learn whether the lines it wrote reached the user; with outputLost set
    // it is told they did not, and the second test expects the write to be refused.
    bool outputHeld() override { return !outputLost; }
    void packing(std::uint32_t count, const char* shownPath) override {
        add("packing " + std::to_string(count) + " " + shownPath);
    }
    void updating(std::uint32_t count, const char* shownPath) override {
        add("updating " + std::to_string(count) + " " + shownPath);
    }
    void deleting(std::uint32_t count, const char* shownPath) override {
        add("deleting " + std::to_string(count) + " " + shownPath);
    }
    // Packing, adding and replacing all go through copying, so beforeCopy fires for each of them;
    // deleting moves no data and only records its event.
    void filePacked(const std::string& name) override { copying("filePacked " + name, name); }
    void fileAdded(const std::string& name) override { copying("fileAdded " + name, name); }
    void fileReplaced(const std::string& name) override { copying("fileReplaced " + name, name); }
    void fileDeleted(const std::string& name) override { add("fileDeleted " + name); }
    void cantPackFile(const std::string& name, const char* reason) override {
        add("cantPackFile " + name + ": " + reason);
    }
    void cantReadArchive(const char* shownPath, const char* reason) override {
        add("cantReadArchive " + std::string(shownPath) + ": " + reason);
    }
    void cantWriteArchive(const char* shownPath, const char* reason) override {
        add("cantWriteArchive " + std::string(shownPath) + ": " + reason);
    }
    void written(const char* shownPath, std::uint64_t size) override {
        add("written " + std::string(shownPath) + " " + std::to_string(size));
    }
    void notWritten(const char* shownPath) override { add("notWritten " + std::string(shownPath)); }

private:
    void add(std::string event) { events.push_back(std::move(event)); }
    // The event is recorded before the hook runs, so a file the hook changes still shows its
    // packed, added or replaced line before the refusal that follows. An empty beforeCopy is
    // skipped.
    void copying(std::string event, const std::string& name) {
        add(std::move(event));
        if (beforeCopy) beforeCopy(name);
    }
};

// Builds a main-style argument list: the program name "kebpack" first, then args, then a null
// pointer that is not counted. For {"a.keb", "b.txt"}, argc is 3 and argv holds four pointers.
int runPack(const std::vector<std::string>& args, keb::PackReporter& reporter) {
    std::vector<std::string> arguments = {"kebpack"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings in arguments, so that vector must not grow or be
    // destroyed until keb::runPack returns. It lives until this function ends and is not changed
    // after this loop.
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    // Returns the tool's exit status unchanged; the tests here expect 2 whenever nothing is
    // written.
    return keb::runPack(static_cast<int>(arguments.size()), argv.data(), reporter);
}

}  // namespace

TEST(PackReporter, AFileThatChangesBeforeItIsCopiedIsRefusedAndNothingIsWritten) {
    // The refusal line that the b.txt cases expect once the file changes after it was measured.
    const std::string changed = std::string("cantPackFile b.txt: ") + keb::packmsg::kChanged;
    ArchiveBuilder old;
    old.add("a.txt", "old a");
    old.add("b.txt", "old b");
    // The existing archive for the cases that start with one. It holds entries a.txt and b.txt
    // with contents unlike the files on disk, so a replaced archive would show in the snapshot.
    const std::string oldArchive = old.build();

    struct Case {
        const char* what;
        bool archiveExists;  // a.keb holds `oldArchive` before the run
        std::vector<std::string> args;
        std::string change;  // what b.txt holds once its data is about to be copied
        std::vector<std::string> events;
    };
    // In each case the copy event comes before cantPackFile, because the hook rewrites the file
    // only after that event is recorded. The changes cover growing the file, shrinking it to one
    // byte and emptying it. The last case stores the name as "new\\b.txt" while the file on disk
    // is new/b.txt.
    const std::vector<Case> cases = {
        {"packed, grown", false, {"a.keb", "a.txt", "b.txt"}, "bbbb and more",
         {"banner", "packing 2 a.keb", "filePacked a.txt", "filePacked b.txt", changed, "notWritten a.keb"}},
        {"packed, shrunk", false, {"a.keb", "a.txt", "b.txt"}, "b",
         {"banner", "packing 2 a.keb", "filePacked a.txt", "filePacked b.txt", changed, "notWritten a.keb"}},
        {"packed over an archive, emptied", true, {"a.keb", "b.txt"}, "",
         {"banner", "packing 1 a.keb", "filePacked b.txt", changed, "notWritten a.keb"}},
        {"replaced by an update, grown", true, {"-u", "a.keb", "b.txt"}, "bbbb and more",
         {"banner", "updating 1 a.keb", "fileReplaced b.txt", changed, "notWritten a.keb"}},
        {"replaced by an update, shrunk", true, {"-u", "a.keb", "b.txt"}, "",
         {"banner", "updating 1 a.keb", "fileReplaced b.txt", changed, "notWritten a.keb"}},
        {"added by an update, grown", true, {"-u", "a.keb", "new\\b.txt"}, "bbbb and more",
         {"banner", "updating 1 a.keb", "fileAdded new\\b.txt", "cantPackFile new\\b.txt: " +
          std::string(keb::packmsg::kChanged), "notWritten a.keb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        writeFile("a.txt", "aaaa");
        writeFile("b.txt", "bbbb");
        // The directory and new/b.txt are made in every case, even where they are not packed, so
        // every snapshot has the same files apart from a.keb.
        fs::create_directory("new");
        writeFile("new/b.txt", "bbbb");
        if (c.archiveExists) writeFile("a.keb", oldArchive);
        // Taken after setup and before the run, so it includes a.keb only in the cases that start
        // with an archive.
        const auto before = snapshotTree(".");

        RecordingReporter reporter;
        // Matches on the stored name that the reporter is given, not on the disk path.
        // "new\\b.txt" therefore maps to the file new/b.txt, and a.txt is never touched.
        reporter.beforeCopy = [&](const std::string& name) {
            if (name == "b.txt") writeFile("b.txt", c.change);
            if (name == "new\\b.txt") writeFile("new/b.txt", c.change);
        };
        EXPECT_EQ(runPack(c.args, reporter), 2);
        EXPECT_EQ(reporter.events, c.events);

        // Only the changed file differs: the archive is as it was (or absent), nothing is left beside it.
        auto after = snapshotTree(".");
        // The last argument picks the file that was changed. It is "b.txt" in the first five
        // cases; "new\\b.txt" in the last case selects "new/b.txt".
        const std::string path = c.args.back() == "b.txt" ? "b.txt" : "new/b.txt";
        // The changed file must hold what the hook wrote, which shows the hook really ran before
        // the refusal.
        EXPECT_EQ(after[path], c.change);
        // Putting back the original contents lets the next comparison check everything else: the
        // archive unchanged or still absent, and no temporary file left beside it. before.at
        // throws if the path was missing before the run.
        after[path] = before.at(path);
        EXPECT_EQ(after, before);
    }
}

// Standard output that did not take the lines told so far is found out before the archive is
// replaced: the run ends "not written", and the target (or its absence) is as it was.
TEST(PackReporter, LinesThatDidNotReachTheUserLeaveTheTargetAsItWas) {
    // The refusal line expected in all three cases, each of which reaches the point of writing the
    // archive.
    const std::string lost = std::string("cantWriteArchive a.keb: ") + keb::packmsg::kOutputLost;
    struct Case {
        const char* what;
        bool archiveExists;
        std::vector<std::string> args;
        std::vector<std::string> events;
    };
    // The deletion case removes a.txt, which exists only inside the archive, so the expected event
    // names an entry rather than a file on disk.
    const std::vector<Case> cases = {
        {"a new archive", false, {"a.keb", "b.txt"}, {"banner", "packing 1 a.keb", "filePacked b.txt", lost, "notWritten a.keb"}},
        {"an update", true, {"-u", "a.keb", "b.txt"}, {"banner", "updating 1 a.keb", "fileReplaced b.txt", lost, "notWritten a.keb"}},
        {"a deletion", true, {"-d", "a.keb", "a.txt"}, {"banner", "deleting 1 a.keb", "fileDeleted a.txt", lost, "notWritten a.keb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        // Only b.txt exists on disk, with contents that differ from the archive's b.txt entry.
        writeFile("b.txt", "new b");
        ArchiveBuilder old;
        old.add("a.txt", "old a");
        old.add("b.txt", "old b");
        // In the "a new archive" case no a.keb is made, so the snapshot checks that the refused
        // run leaves none behind.
        if (c.archiveExists) writeFile("a.keb", old.build());
        const auto before = snapshotTree(".");
        RecordingReporter reporter;
        // Set before the run, so outputHeld reports lost output every time it is asked during this
        // run.
        reporter.outputLost = true;
        EXPECT_EQ(runPack(c.args, reporter), 2);
        EXPECT_EQ(reporter.events, c.events);
        // The whole tree is compared, covering the archive, b.txt and the absence of any leftover
        // file.
        EXPECT_EQ(snapshotTree("."), before);
    }
}
