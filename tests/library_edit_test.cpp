// The edit plan (keb/edit.h) as a front end uses it: operations applied in the order called, each
// result compared byte for byte with the archive that the writer builds for the entries expected;
// refusals and failures leave the archive byte for byte as it was, with nothing beside it; one
// rename per commit; the events told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "keb/edit.h"
#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "testing/archive_builder.h"

namespace {

// One entry as the writer lays it out: the name already in stored form, with '\' between parts,
// its data, and the inverted flag and unused field passed straight to ArchiveBuilder::add. Both
// fields default to zero, so expectations for entries the plan adds can give just a name and data.
struct Entry {
    std::string name;
    std::string data;
    std::uint32_t inverted = 0;
    std::uint32_t reserved = 0;
};

const std::string kPreamble = "Saved game 3\r\n";

// Builds, byte for byte, the archive the writer makes for these entries. The same function seeds
// the scratch archive and gives the expected result, so any difference the plan makes in layout,
// order or fields fails the comparison. Edits are expected with withHead true: the old archive's
// preamble and header must come through unchanged. Created archives are expected with withHead
// false.
std::string archiveOf(const std::vector<Entry>& entries, bool withHead = true) {
    keb::ArchiveBuilder writer;
    if (withHead) {
        unsigned char header[keb::kHeaderSize];
        // A fixed pattern no archive would carry by accident: byte i is 0x40 + 3i, so 0x40, 0x43,
        // 0x46 and so on, the cast keeping the low 8 bits once the sum passes 255.
        for (std::size_t i = 0; i < keb::kHeaderSize; ++i) header[i] = static_cast<unsigned char>(0x40 + i * 3);
        writer.setPreamble(kPreamble);
        writer.setHeaderTemplate(header);
    }
    for (const Entry& e : entries) writer.add(e.name, e.data, e.inverted, e.reserved);
    return writer.build();
}

// Repeatable pseudo-random data from a linear congruential step. Each byte is bits 16 to 23 of the
// state, because the cast keeps the low 8 bits of x >> 16. The same size and seed always give the
// same string, which is what lets an expected entry be rebuilt for comparison. For seed 1 the
// state starts at 2654435762.
std::string bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// The archive every edit starts from. The second and third entries carry a nonzero inverted flag
// and nonzero unused fields, so a replacement can be checked to keep them.
const std::vector<Entry> kOld = {
    {"readme.txt", "read me\n", 0, 0},
    {"maps\\one.bin", bytes(1500, 1), 1, 7},
    {"maps\\two.bin", bytes(700, 2), 0, 0xDEADBEEF},
};

// Every event as a line: kind, reason and name.
struct Recorder : keb::PackListener {
    // The kinds table is indexed by the integer value of PackEventKind, so its order has to follow
    // that enum. A line reads, for example, "refused #N missing.txt", or "started 3" where the
    // number is the event's count.
    void event(const keb::PackEvent& e) override {
        static const char* const kinds[] = {"skipped", "refused", "failed",   "twins",     "waiting", "started",
                                            "added",   "replaced", "deleted", "replacing", "written", "not written"};
        std::string line = kinds[static_cast<int>(e.kind)];
        if (e.reason != keb::PackReason::None) line += " #" + std::to_string(static_cast<int>(e.reason));
        if (!e.name.empty()) line += " " + std::string(e.name);
        if (e.kind == keb::PackEventKind::Started) line += " " + std::to_string(e.count);
        lines.push_back(line);
    }
    // With cancelAt at -1 the && stops before asked++, so nothing is counted and nothing cancels.
    // With cancelAt 0 the very first query already returns true; with cancelAt k, the (k+1)th and
    // every later query do.
    bool cancelled() override { return cancelAt >= 0 && asked++ >= cancelAt; }
    std::vector<std::string> lines;
    int cancelAt = -1;
    int asked = 0;
};

// The system's disk, counting the renames over a target.
struct CountingDisk : keb::platform::SystemDisk {
    // Counts each replacement over a target, then leaves the real rename to the system disk.
    keb::Status replaceIn(const keb::platform::Directory& directory, const char* from, const char* to) override {
        ++renames;
        return SystemDisk::replaceIn(directory, from, to);
    }
    int renames = 0;
};

using Steps = std::function<void(keb::EditPlan&)>;

// Each case starts from a fresh copy of kOld, runs its steps and commits. The whole scratch
// directory must then hold only a.keb, equal to archiveOf(expected), so no leftover file escapes
// notice. Every commit, whatever its steps, must rename exactly once.
TEST(EditPlan, OperationsApplyInTheOrderCalled) {
    struct Case {
        const char* what;
        Steps steps;
        std::vector<Entry> expected;
    };
    const std::string big = bytes(3000, 9);
    const std::vector<Case> cases = {
        {"a new entry follows the old ones; '/' separates",
         [](keb::EditPlan& p) { p.addBytes("sound/boom.wav", "boom", 4); },
         {kOld[0], kOld[1], kOld[2], {"sound\\boom.wav", "boom"}}},
        {"a replaced entry keeps its place, its inverted flag and its unused field",
         [](keb::EditPlan& p) { p.addBytes("maps/./one.bin", "new", 3); },
         {kOld[0], {"maps\\one.bin", "new", 1, 7}, kOld[2]}},
        {"new entries in byte order of their names, whatever the order of the calls",
         [](keb::EditPlan& p) {
             p.addBytes("z.txt", "z", 1);
             p.addBytes("b.txt", "b", 1);
         },
         {kOld[0], kOld[1], kOld[2], {"b.txt", "b"}, {"z.txt", "z"}}},
        {"added then removed: gone", [](keb::EditPlan& p) {
             p.addBytes("x.txt", "x", 1);
             p.remove("x.txt");
         },
         kOld},
        {"removed then added: there, as a new entry", [](keb::EditPlan& p) {
             p.remove("readme.txt");
             p.addBytes("readme.txt", "again", 5);
         },
         {kOld[1], kOld[2], {"readme.txt", "again"}}},
        {"replaced then removed: gone", [](keb::EditPlan& p) {
             p.addBytes("readme.txt", "changed", 7);
             p.remove("readme.txt");
         },
         {kOld[1], kOld[2]}},
        {"added twice: the last data", [](keb::EditPlan& p) {
             p.addBytes("readme.txt", "first", 5);
             p.addBytes("readme.txt", "second", 6);
         },
         {{"readme.txt", "second"}, kOld[1], kOld[2]}},
        {"removed by place", [](keb::EditPlan& p) { p.removeAt(1); }, {kOld[0], kOld[2]}},
        {"removed by a NAME pattern", [](keb::EditPlan& p) { p.removeMatching({"maps\\*.bin"}); }, {kOld[0]}},
        {"a pattern after an add removes the new entry too", [](keb::EditPlan& p) {
             p.addBytes("maps/three.bin", "3", 1);
             p.removeMatching({"maps"});
         },
         {kOld[0]}},
        {"a pattern before an add leaves it", [](keb::EditPlan& p) {
             p.removeMatching({"maps"});
             p.addBytes("maps/three.bin", "3", 1);
         },
         {kOld[0], {"maps\\three.bin", "3"}}},
        {"remove takes that name only, not a pattern", [](keb::EditPlan& p) {
             p.addBytes("a*.txt", "star", 4);
             p.addBytes("abc.txt", "abc", 3);
             p.remove("a*.txt");
         },
         {kOld[0], kOld[1], kOld[2], {"abc.txt", "abc"}}},
        {"data from a reader", [&big](keb::EditPlan& p) {
             std::size_t at = 0;
             // The reader hands out at most 100 bytes per call, fewer at the end. For 3000 bytes
             // that is 30 calls of 100. The position is captured by value in a mutable lambda, so
             // each copy of the reader keeps its own count.
             p.addReader("big.bin", big.size(), [&big, at](void* buffer, std::size_t size, std::size_t& got) mutable {
                 got = std::min<std::size_t>(size < 100 ? size : 100, big.size() - at);
                 big.copy(static_cast<char*>(buffer), got, at);
                 at += got;
                 return keb::Status();
             });
         },
         {kOld[0], kOld[1], kOld[2], {"big.bin", big}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keb_test::Scratch scratch;
        scratch.write("a.keb", archiveOf(kOld));
        Recorder recorder;
        CountingDisk disk;
        // The false means the archive is edited, not made anew. Compare CreateMakesTheArchiveAnew,
        // which passes true.
        keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder, false, disk);
        c.steps(plan);
        const keb::Status status = plan.commit();
        EXPECT_TRUE(status.isOk()) << status.message();
        EXPECT_EQ(disk.renames, 1);
        EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", archiveOf(c.expected)}}));
    }
}

// Three operations give "started 3". Then comes one event per operation, named as stored, and last
// the replacement of the archive and its outcome.
TEST(EditPlan, EventsOfOneCommit) {
    keb_test::Scratch scratch;
    scratch.write("a.keb", archiveOf(kOld));
    Recorder recorder;
    keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder);
    plan.remove("maps\\two.bin");
    plan.addBytes("readme.txt", "new", 3);
    plan.addBytes("new.txt", "n", 1);
    ASSERT_TRUE(plan.commit().isOk());
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"started 3", "deleted maps\\two.bin", "replaced readme.txt",
                                                        "added new.txt", "replacing", "written"}));
}

// For each failing plan, checks the status code and the last refused or failed event. The run must
// end with "not written", and the directory must hold the old archive and nothing else.
TEST(EditPlan, RefusalsAndFailuresLeaveTheArchiveAsItWas) {
    struct Case {
        const char* what;
        Steps steps;
        keb::Status::Code code;
        std::string lastProblem;  // the last refused or failed event
    };
    const std::vector<Case> cases = {
        {"a name that matches nothing", [](keb::EditPlan& p) {
             p.addBytes("x.txt", "x", 1);
             p.remove("missing.txt");
         },
         keb::Status::Code::InvalidArgument, "refused #" + std::to_string(static_cast<int>(keb::PackReason::NoMatch)) +
                                                 " missing.txt"},
        {"a place past the last entry", [](keb::EditPlan& p) { p.removeAt(3); }, keb::Status::Code::InvalidArgument,
         "refused #" + std::to_string(static_cast<int>(keb::PackReason::NoEntryAt))},
        {"a name removed twice", [](keb::EditPlan& p) {
             p.remove("readme.txt");
             p.remove("readme.txt");
         },
         keb::Status::Code::InvalidArgument, "refused #" + std::to_string(static_cast<int>(keb::PackReason::NoMatch)) +
                                                 " readme.txt"},
        {"a reader that fails in the middle", [](keb::EditPlan& p) {
             int calls = 0;
             // The first two calls give 100 bytes each. The third returns an I/O error, so the
             // failure comes partway through the 1000 bytes promised.
             p.addReader("r.bin", 1000, [calls](void* buffer, std::size_t size, std::size_t& got) mutable {
                 if (++calls > 2) return keb::Status::ioError("the source went away");
                 got = std::min<std::size_t>(size, 100);
                 std::memset(buffer, 'r', got);
                 return keb::Status();
             });
         },
         keb::Status::Code::IoError, "failed #" + std::to_string(static_cast<int>(keb::PackReason::CopyFailed)) +
                                         " r.bin"},
        {"a reader that gives less than it said", [](keb::EditPlan& p) {
             // Reports success but no bytes against the 10 promised. This must end as FileChanged
             // rather than as a wait for more data.
             p.addReader("r.bin", 10, [](void*, std::size_t, std::size_t& got) {
                 got = 0;
                 return keb::Status();
             });
         },
         keb::Status::Code::InvalidArgument,
         "failed #" + std::to_string(static_cast<int>(keb::PackReason::FileChanged)) + " r.bin"},
        {"a reader that gives more than it said", [](keb::EditPlan& p) {
             p.addReader("r.bin", 10, [](void* buffer, std::size_t size, std::size_t& got) {
                 // Fills the whole buffer offered, which is more than the 10 bytes the reader
                 // declared.
                 got = size;
                 std::memset(buffer, 'm', got);
                 return keb::Status();
             });
         },
         keb::Status::Code::InvalidArgument,
         "failed #" + std::to_string(static_cast<int>(keb::PackReason::FileChanged)) + " r.bin"},
        {"a file read at the commit that has gone", [](keb::EditPlan& p) {
             p.addFile("gone.txt", "no such file here", keb::FileTaken::AtCommit);
         },
         keb::Status::Code::NotFound,
         "failed #" + std::to_string(static_cast<int>(keb::PackReason::FileUnreadable)) + " gone.txt"},
        {"cancelled before the data", [](keb::EditPlan& p) { p.addBytes("x.txt", "x", 1); },
         keb::Status::Code::Cancelled, "failed #" + std::to_string(static_cast<int>(keb::PackReason::Cancelled))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keb_test::Scratch scratch;
        const std::string before = archiveOf(kOld);
        scratch.write("a.keb", before);
        Recorder recorder;
        // Only the cancellation case asks for it, and it cancels at the first query, before any
        // entry's data.
        if (c.code == keb::Status::Code::Cancelled) recorder.cancelAt = 0;
        keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder);
        c.steps(plan);
        const keb::Status status = plan.commit();
        EXPECT_EQ(status.code(), c.code) << status.message();
        std::string last;
        for (const std::string& line : recorder.lines) {
            // rfind with a start of 0 matches only at the beginning, so this keeps the last line
            // that starts with "refused" or "failed".
            if (line.rfind("refused", 0) == 0 || line.rfind("failed", 0) == 0) last = line;
        }
        EXPECT_EQ(last, c.lastProblem);
        ASSERT_FALSE(recorder.lines.empty());
        EXPECT_EQ(recorder.lines.back(), "not written");
        EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", before}}));
    }
}

// Bad names are refused by addBytes itself, with InvalidArgument and a single event. The two adds
// before each case make "one" a file and "file" a folder, so adding one as the other's kind is a
// conflict. Every plan is discarded, so the shared archive must be unchanged at the end.
TEST(EditPlan, NamesRefusedAtTheCall) {
    struct Case {
        std::string name;
        keb::PackReason reason;
    };
    const std::vector<Case> cases = {
        {"..\\up.txt", keb::PackReason::UnsafeName},   {"/abs.txt", keb::PackReason::UnsafeName},
        {"dir\\CON.txt", keb::PackReason::UnsafeName}, {"", keb::PackReason::UnsafeName},
        {"dir/", keb::PackReason::UnsafeName},         {std::string(600, 'n'), keb::PackReason::NameTooLong},
        {std::string("a\0b", 3), keb::PackReason::UnsafeName},
        {"one\\deeper.txt", keb::PackReason::FileAndFolder},  // "one" is put as a file first
        {"file", keb::PackReason::FileAndFolder},             // "file\x.txt" is put first
    };
    keb_test::Scratch scratch;
    const std::string before = archiveOf(kOld);
    scratch.write("a.keb", before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder);
        ASSERT_TRUE(plan.addBytes("one", "1", 1).isOk());
        ASSERT_TRUE(plan.addBytes("file\\x.txt", "x", 1).isOk());
        const keb::Status status = plan.addBytes(c.name, "data", 4);
        EXPECT_EQ(status.code(), keb::Status::Code::InvalidArgument);
        ASSERT_EQ(recorder.lines.size(), 1u);
        EXPECT_EQ(recorder.lines[0].substr(0, recorder.lines[0].find(' ', 9)),
                  "refused #" + std::to_string(static_cast<int>(c.reason)));
        EXPECT_EQ(plan.size(), 2u);  // the refused operation is not in the plan
        plan.discard();
    }
    EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", before}}));
}

// AtCall reads the file when addFile is called, so the source can be deleted before the commit.
// AtCommit reads it at the commit, so it gets the changed text. The new entries then follow the
// old ones in name order, later.txt before now.txt.
TEST(EditPlan, FilesTakenAtTheCallOrAtTheCommit) {
    keb_test::Scratch scratch;
    scratch.write("a.keb", archiveOf(kOld));
    scratch.write("in/now.txt", "as it was");
    scratch.write("in/later.txt", "first");
    Recorder recorder;
    keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder);
    ASSERT_TRUE(plan.addFile("now.txt", scratch.pathText("in/now.txt").c_str(), keb::FileTaken::AtCall).isOk());
    ASSERT_TRUE(plan.addFile("later.txt", scratch.pathText("in/later.txt").c_str(), keb::FileTaken::AtCommit).isOk());
    std::filesystem::remove(scratch.path("in/now.txt"));
    scratch.write("in/later.txt", "changed since");
    ASSERT_TRUE(plan.commit().isOk());
    EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{
                                    {"a.keb", archiveOf({kOld[0], kOld[1], kOld[2], {"later.txt", "changed since"},
                                                         {"now.txt", "as it was"}})},
                                    {"in/", ""},
                                    {"in/later.txt", "changed since"}}));
}

TEST(EditPlan, HeldDataBeyondMemoryLeavesNothingBehind) {
    // More than the plan keeps in memory: the rest goes into a file beside the archive that has no
    // name where the system makes such files (Linux), and elsewhere one of a temporary name that goes
    // with its handle; nothing is left after the plan.
    keb_test::Scratch scratch;
    scratch.write("a.keb", archiveOf(kOld));
    Recorder recorder;
    std::vector<Entry> expected = kOld;
    keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder);
    // Four entries of 3 MiB plus k bytes, with seeds 20 to 23, so each entry's data differs from
    // the others.
    for (unsigned k = 0; k < 4; ++k) {
        const std::string data = bytes(3 * 1024 * 1024 + k, 20 + k);
        const std::string name = "big" + std::to_string(k) + ".bin";
        ASSERT_TRUE(plan.addBytes(name, data.data(), data.size()).isOk());
        expected.push_back({name, data});
    }
    const auto during = scratch.tree("");
    for (const auto& item : during) {
        if (item.first != "a.keb") {
            EXPECT_TRUE(keb::platform::isTemporaryName(item.first.c_str())) << item.first;
        }
    }
    // At most the archive and one temporary file while the plan holds the data.
    EXPECT_LE(during.size(), 2u);
    const keb::Status status = plan.commit();
    ASSERT_TRUE(status.isOk()) << status.message() << " " << ::testing::PrintToString(recorder.lines);
    EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", archiveOf(expected)}}));
}

// With create set, whatever was at the path is ignored. The result is expected with no preamble or
// header template, even where an old archive with both was there.
TEST(EditPlan, CreateMakesTheArchiveAnew) {
    struct Case {
        const char* what;
        bool existing;
        Steps steps;
        std::vector<Entry> expected;
    };
    const std::vector<Case> cases = {
        {"nothing there, no operations: an archive of no entries", false, [](keb::EditPlan&) {}, {}},
        {"an archive there is replaced, not edited", true,
         [](keb::EditPlan& p) { p.addBytes("readme.txt", "only", 4); }, {{"readme.txt", "only"}}},
        {"entries in name order", false, [](keb::EditPlan& p) {
             p.addBytes("b", "2", 1);
             p.addBytes("a", "1", 1);
         },
         {{"a", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keb_test::Scratch scratch;
        if (c.existing) scratch.write("a.keb", archiveOf(kOld));
        Recorder recorder;
        keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder, true);
        c.steps(plan);
        ASSERT_TRUE(plan.commit().isOk());
        EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", archiveOf(c.expected, false)}}));
    }
}

// The code page set in the settings converts each UTF-8 name into its stored bytes when the
// operation is called. So "café" is stored with the single byte 0xE9, and a character CP1252
// cannot hold is refused at once. settings.inverted gives the new entry an inverted flag of 1.
TEST(EditPlan, InvertedNewEntriesAndACodePage) {
    keb_test::Scratch scratch;
    scratch.write("a.keb", archiveOf({}));
    keb::CodePage cp1252;
    ASSERT_EQ(keb::CodePage::open("CP1252", cp1252), keb::CodePageChoice::Chosen);
    keb::PackSettings settings;
    settings.inverted = true;
    // The settings hold a pointer, and cp1252 is declared before the plan, so it is still alive at
    // the commit.
    settings.codePage = &cp1252;
    Recorder recorder;
    keb::EditPlan plan(scratch.pathText("a.keb"), settings, recorder);
    ASSERT_TRUE(plan.addBytes("caf\xC3\xA9.txt", "x", 1).isOk());
    EXPECT_FALSE(plan.addBytes("\xE3\x81\x82.txt", "x", 1).isOk());  // not in the code page
    ASSERT_TRUE(plan.commit().isOk());
    EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", archiveOf({{"caf\xE9.txt", "x", 1}})}}));
}

// discard drops the pending operations, so the commit after it has nothing to do. No event at all
// is told, not even "started". An add after that, with the plan destroyed uncommitted, writes
// nothing either.
TEST(EditPlan, DiscardWritesNothing) {
    keb_test::Scratch scratch;
    const std::string before = archiveOf(kOld);
    scratch.write("a.keb", before);
    Recorder recorder;
    {
        keb::EditPlan plan(scratch.pathText("a.keb"), keb::PackSettings(), recorder);
        plan.addBytes("x", "x", 1);
        plan.remove("readme.txt");
        plan.discard();
        EXPECT_TRUE(plan.commit().isOk());  // nothing left to do
        plan.addBytes("y", "y", 1);          // dropped with the plan, never committed
    }
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_EQ(scratch.tree(""), (std::map<std::string, std::string>{{"a.keb", before}}));
}

}  // namespace
