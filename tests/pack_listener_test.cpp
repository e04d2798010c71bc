// The library's packing and editing (keb/pack.h) in this process, with a listener that records each
// event and can act at the moment a file's data is about to be copied: so the files that change
// between being measured and being copied are made on every platform, and the run must refuse them
// and leave everything as it was. A listener that cancels leaves the target as it was too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keb/pack.h"
#include "testing/archive_builder.h"
#include "test_support.h"

using keb::ArchiveBuilder;
using keb::PackEvent;
using keb::PackEventKind;
using keb::PackReason;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

// Each event as one line: its kind (and reason), then the archive or the name it concerns.
class RecordingListener : public keb::PackListener {
public:
    // Called with the stored name when a file's data is about to be copied into the archive.
    std::function<void(const std::string&)> beforeCopy;
    std::vector<std::string> events;
    // Cancels the run once the archive is complete, when a test says so.
    bool cancelAtReplace = false;

    void event(const PackEvent& event) override {
        const std::string name(event.name);
        switch (event.kind) {
            case PackEventKind::Started: add("started " + std::to_string(event.count) + " " + event.archive); break;
            case PackEventKind::Added: copying("added " + name, name); break;
            case PackEventKind::Replaced: copying("replaced " + name, name); break;
            case PackEventKind::Deleted: add("deleted " + name); break;
            case PackEventKind::Replacing: replacing_ = true; break;
            case PackEventKind::Failed:
                if (event.reason == PackReason::FileChanged) add("changed " + name);
                if (event.reason == PackReason::Cancelled) add("cancelled " + std::string(event.archive));
                if (event.reason != PackReason::FileChanged && event.reason != PackReason::Cancelled) add("failed");
                break;
            case PackEventKind::Written: add("written " + std::string(event.archive)); break;
            case PackEventKind::NotWritten: add("notWritten " + std::string(event.archive)); break;
            default: add("other " + std::to_string(static_cast<int>(event.kind))); break;
        }
    }
    bool cancelled() override { return cancelAtReplace && replacing_; }

private:
    void add(std::string event) { events.push_back(std::move(event)); }
    void copying(std::string event, const std::string& name) {
        add(std::move(event));
        if (beforeCopy) beforeCopy(name);
    }
    bool replacing_ = false;
};

// A run as kebpack's command line would ask it: "pack", "update" or "delete" of `operands` into or
// from a.keb in the working directory.
keb::Status run(const std::string& operation, const std::vector<std::string>& operands, keb::PackListener& listener) {
    std::vector<const char*> pointers;
    for (const std::string& operand : operands) pointers.push_back(operand.c_str());
    if (operation == "pack") {
        keb::PackRequest request;
        request.archivePath = "a.keb";
        request.paths = pointers;
        return keb::packFiles(request, listener);
    }
    keb::EditRequest request;
    request.mode = operation == "update" ? keb::EditMode::Update : keb::EditMode::Delete;
    request.archivePath = "a.keb";
    request.operands = pointers;
    return keb::editArchive(request, listener);
}

}  // namespace

TEST(PackListener, AFileThatChangesBeforeItIsCopiedIsRefusedAndNothingIsWritten) {
    ArchiveBuilder old;
    old.add("a.txt", "old a");
    old.add("b.txt", "old b");
    const std::string oldArchive = old.build();

    struct Case {
        const char* what;
        bool archiveExists;  // a.keb holds `oldArchive` before the run
        std::string operation;
        std::vector<std::string> operands;
        std::string change;  // what b.txt holds once its data is about to be copied
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"packed, grown", false, "pack", {"a.txt", "b.txt"}, "bbbb and more",
         {"started 2 a.keb", "added a.txt", "added b.txt", "changed b.txt", "notWritten a.keb"}},
        {"packed, shrunk", false, "pack", {"a.txt", "b.txt"}, "b",
         {"started 2 a.keb", "added a.txt", "added b.txt", "changed b.txt", "notWritten a.keb"}},
        {"packed over an archive, emptied", true, "pack", {"b.txt"}, "",
         {"started 1 a.keb", "added b.txt", "changed b.txt", "notWritten a.keb"}},
        {"replaced by an update, grown", true, "update", {"b.txt"}, "bbbb and more",
         {"started 1 a.keb", "replaced b.txt", "changed b.txt", "notWritten a.keb"}},
        {"replaced by an update, shrunk", true, "update", {"b.txt"}, "",
         {"started 1 a.keb", "replaced b.txt", "changed b.txt", "notWritten a.keb"}},
        {"added by an update, grown", true, "update", {"new\\b.txt"}, "bbbb and more",
         {"started 1 a.keb", "added new\\b.txt", "changed new\\b.txt", "notWritten a.keb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        writeFile("a.txt", "aaaa");
        writeFile("b.txt", "bbbb");
        fs::create_directory("new");
        writeFile("new/b.txt", "bbbb");
        if (c.archiveExists) writeFile("a.keb", oldArchive);
        const auto before = snapshotTree(".");

        RecordingListener listener;
        listener.beforeCopy = [&](const std::string& name) {
            if (name == "b.txt") writeFile("b.txt", c.change);
            if (name == "new\\b.txt") writeFile("new/b.txt", c.change);
        };
        const keb::Status status = run(c.operation, c.operands, listener);
        EXPECT_FALSE(status.isOk());
        EXPECT_EQ(listener.events, c.events);

        // Only the changed file differs: the archive is as it was (or absent), nothing is left beside it.
        auto after = snapshotTree(".");
        const std::string path = c.operands.back() == "b.txt" ? "b.txt" : "new/b.txt";
        EXPECT_EQ(after[path], c.change);
        after[path] = before.at(path);
        EXPECT_EQ(after, before);
    }
}

// A listener that cancels once the archive is complete (as kebpack does when standard output did not
// take the lines told so far) leaves the target, or its absence, as it was; a run it lets go writes.
TEST(PackListener, ACancelledRunLeavesTheTargetAsItWas) {
    struct Case {
        const char* what;
        bool archiveExists;
        std::string operation;
        std::vector<std::string> operands;
        bool cancel;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"a new archive", false, "pack", {"b.txt"}, true,
         {"started 1 a.keb", "added b.txt", "cancelled a.keb", "notWritten a.keb"}},
        {"an update", true, "update", {"b.txt"}, true,
         {"started 1 a.keb", "replaced b.txt", "cancelled a.keb", "notWritten a.keb"}},
        {"a deletion", true, "delete", {"a.txt"}, true,
         {"started 1 a.keb", "deleted a.txt", "cancelled a.keb", "notWritten a.keb"}},
        {"a deletion let go", true, "delete", {"a.txt"}, false, {"started 1 a.keb", "deleted a.txt", "written a.keb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        writeFile("b.txt", "new b");
        ArchiveBuilder old;
        old.add("a.txt", "old a");
        old.add("b.txt", "old b");
        if (c.archiveExists) writeFile("a.keb", old.build());
        const auto before = snapshotTree(".");
        RecordingListener listener;
        listener.cancelAtReplace = c.cancel;
        const keb::Status status = run(c.operation, c.operands, listener);
        EXPECT_EQ(listener.events, c.events);
        if (c.cancel) {
            EXPECT_EQ(status.code(), keb::Status::Code::Cancelled);
            EXPECT_EQ(snapshotTree("."), before);
        } else {
            EXPECT_TRUE(status.isOk());
            ArchiveBuilder kept;
            kept.add("b.txt", "old b");
            EXPECT_EQ(snapshotTree(".").at("a.keb"), kept.build());
        }
    }
}

// What a run that writes nothing returns and tells: the Status's code says whether it was refused or
// failed, and the event names the reason, for a caller that has no words of its own.
TEST(PackListener, ARunThatWritesNothingSaysWhyInItsStatusAndEvents) {
    struct Case {
        const char* what;
        std::string operation;
        std::vector<std::string> operands;
        const char* templatePath;
        PackEventKind kind;
        PackReason reason;
        keb::Status::Code code;
    };
    const std::vector<Case> cases = {
        {"the archive itself, given as a path", "pack", {"a.keb"}, nullptr, PackEventKind::Refused,
         PackReason::NamedArchive, keb::Status::Code::InvalidArgument},
        {"a path that is not there", "pack", {"missing.txt"}, nullptr, PackEventKind::Failed,
         PackReason::PathUnreadable, keb::Status::Code::NotFound},
        {"a template that is not there", "pack", {"b.txt"}, "none.keb", PackEventKind::Failed, PackReason::CantOpen,
         keb::Status::Code::NotFound},
        {"a template that is no archive", "pack", {"b.txt"}, "b.txt", PackEventKind::Failed, PackReason::NotKeb,
         keb::Status::Code::InvalidArgument},
        {"a NAME that selects nothing", "delete", {"zzz"}, nullptr, PackEventKind::Refused, PackReason::NoMatch,
         keb::Status::Code::InvalidArgument},
        {"an update from a missing file", "update", {"missing.txt"}, nullptr, PackEventKind::Failed,
         PackReason::PathUnreadable, keb::Status::Code::NotFound},
    };
    // Records the first refusal or failure.
    struct FirstProblem : keb::PackListener {
        bool seen = false;
        PackEventKind kind = PackEventKind::Written;
        PackReason reason = PackReason::None;
        void event(const PackEvent& event) override {
            if (seen || (event.kind != PackEventKind::Refused && event.kind != PackEventKind::Failed)) return;
            seen = true;
            kind = event.kind;
            reason = event.reason;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        writeFile("b.txt", "new b");
        ArchiveBuilder old;
        old.add("a.txt", "old a");
        writeFile("a.keb", old.build());
        const auto before = snapshotTree(".");
        FirstProblem listener;
        keb::Status status;
        if (c.templatePath != nullptr) {
            keb::PackRequest request;
            request.archivePath = "a.keb";
            request.paths = {c.operands[0].c_str()};
            request.templatePath = c.templatePath;
            status = keb::packFiles(request, listener);
        } else {
            status = run(c.operation, c.operands, listener);
        }
        EXPECT_EQ(status.code(), c.code);
        EXPECT_TRUE(listener.seen);
        EXPECT_EQ(listener.kind, c.kind);
        EXPECT_EQ(listener.reason, c.reason);
        EXPECT_EQ(snapshotTree("."), before);
    }
}
