// kebpack as a user runs it, with kebunpack to read back what it wrote: round trips of whole trees,
// the canonical layout, templates reproducing archives byte for byte, and every refusal with its
// exact message, exit status 2 and nothing left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "testing/archive_builder.h"
#include "keb/platform/platform.h"
#include "fake_disk.h"
#include "pack_support.h"
#include "test_support.h"

using keb::ArchiveBuilder;
using keb_test::FakeDisk;
using keb_test::kPackBanner;
using keb_test::onStdout;
using keb_test::pathFromNarrow;
using keb_test::put;
using keb_test::makeLink;
using keb_test::readFile;
using keb_test::ScopedWorkDir;
using keb_test::snapshotTree;
using keb_test::randomBytes;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

using keb_test::kPackExe;
using keb_test::pack;
using keb_test::unpack;

using ExeRun = keb_test::RunResult;



// Stored names use '\'; on disk they are paths below the working directory, 8-bit names spelled as
// kebpack and kebunpack spell them.
fs::path onDisk(const std::string& name) {
    std::string path = name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return pathFromNarrow(path);
}

void writeTree(const std::map<std::string, std::string>& files) {
    for (const auto& file : files) {
        const fs::path path = onDisk(file.first);
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        writeFile(path, file.second);
    }
}

// The archive that kebpack must produce for these files, in name order.
ArchiveBuilder expectedArchive(const std::map<std::string, std::string>& files, std::uint32_t inverted) {
    ArchiveBuilder writer;
    for (const auto& file : files) writer.add(file.first, file.second, inverted);
    return writer;
}

std::string packedOutput(const std::string& archive, const std::vector<std::string>& names, std::size_t size) {
    std::string out = "\nPacking " + std::to_string(names.size()) + " files into '" + archive + "' file.\n";
    for (const std::string& name : names) out += "Packing file: " + name + "\n";
    return out + keb_test::archiveWritten(archive, size);
}

std::vector<std::string> namesOf(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.first);
    return names;
}

std::string listing(const std::string& archive, const std::map<std::string, std::string>& files,
                    const ArchiveBuilder& writer) {
    std::string out = keb_test::banner() + keb_test::found(static_cast<unsigned>(files.size()), archive) +
                      keb_test::kListHeader;
    std::size_t index = 0;
    for (const auto& file : files) {
        out += keb_test::listRow(file.first, file.second.size(), writer.dataPosition(index++));
    }
    return out;
}

// What lies below `root`, without following links, and without reading large or unreadable files.
std::map<std::string, std::string> shallowSnapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "-> " + fs::read_symlink(it->path()).generic_string();
        } else if (fs::is_directory(status)) {
            tree[relative + "/"] = "";
        } else if (fs::file_size(it->path()) > (1u << 20) || !std::ifstream(it->path(), std::ios::binary)) {
            tree[relative] = "size " + std::to_string(fs::file_size(it->path()));
        } else {
            tree[relative] = readFile(it->path());
        }
    }
    return tree;
}

}  // namespace

TEST(Pack, RoundTripsATreeThroughKebunpackAndRepacksItToTheSameBytes) {
    const std::map<std::string, std::string> files = {
        {"in\\Upper.txt", "sorts before every lower-case name"},
        {"in\\big.bin", randomBytes(70000, 1)},  // more than one 64 KiB block
        {"in\\empty.txt", ""},
        {"in\\k1023.bin", randomBytes(1023, 2)},
        {"in\\k1024.bin", randomBytes(1024, 3)},
        {"in\\k1025.bin", randomBytes(1025, 4)},
        // Byte order of whole names: '.' (0x2E) sorts before '\' (0x5C), so nested.txt comes before
        // the files in nested, unlike in a walk that sorts each directory's names.
        {"in\\nested.txt", "beside the directory"},
        {"in\\nested\\deeper\\deepest\\leaf.txt", "leaf\n"},
        {"in\\nested\\side.txt", std::string("\x1A\x00\xFF", 3)},
        {"in\\\xE9t\xE9 d\xFF\\\xC4\xD6.bin", randomBytes(300, 5)},
    };
    for (const std::uint32_t inverted : {0u, 1u}) {
        SCOPED_TRACE(inverted != 0 ? "inverted" : "plain");
        const std::string flag = inverted != 0 ? " -i" : "";
        ScopedWorkDir dir;
        writeTree(files);
        const ArchiveBuilder writer = expectedArchive(files, inverted);
        const std::string expected = writer.build();

        const ExeRun packed = pack("a.keb in" + flag);
        EXPECT_EQ(packed.out, onStdout(kPackBanner + packedOutput("a.keb", namesOf(files), expected.size())));
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(readFile("a.keb"), expected);

        const ExeRun listed = unpack("l a.keb");
        EXPECT_EQ(listed.out, onStdout(listing("a.keb", files, writer)));
        EXPECT_EQ(listed.status, 0);

        fs::create_directory("out");
        fs::current_path("out");
        const ExeRun extracted = unpack("e ../a.keb");
        EXPECT_EQ(extracted.status, 0);
        // Packing the unpacked tree again gives the same archive: the layout depends on nothing but
        // the names, the contents and the options.
        const ExeRun repacked = pack("../b.keb in" + flag);
        EXPECT_EQ(repacked.status, 0);
        fs::current_path("..");
        EXPECT_EQ(snapshotTree("out/in"), snapshotTree("in"));
        EXPECT_EQ(snapshotTree("out").size(), snapshotTree("in").size() + 1);  // only "in/" besides
        EXPECT_EQ(readFile("b.keb"), expected);
    }
}

TEST(Pack, TemplateReproducesAnArchiveByteForByte) {
    unsigned char header[keb::kHeaderSize];
    for (std::size_t i = 0; i < keb::kHeaderSize; ++i) header[i] = static_cast<unsigned char>(0x5A + i * 11);
    struct Entry {
        std::string name;
        std::string data;
        std::uint32_t inverted;
        std::uint32_t reserved;
    };
    // Not in name order, with inverted flags other than 1 and odd reserved fields: nothing that a
    // plain repack would give.
    const std::vector<Entry> entries = {
        {"zeta.txt", "listed first", 2, 0xDEADBEEF},
        {"maps\\one.bin", randomBytes(1025, 6), 1, 7},
        {"Alpha.dat", "", 0, 0x12345678},
        {"maps\\sub\\x.bin", randomBytes(1024, 7), 0, 1},
    };
    auto build = [&](const std::vector<Entry>& list) {
        ArchiveBuilder writer;
        writer.setPreamble("Archive 2.1\r\n\x7F\xFE");
        writer.setHeaderTemplate(header);
        for (const Entry& e : list) writer.add(e.name, e.data, e.inverted, e.reserved);
        return writer.build();
    };
    const std::string original = build(entries);
    ScopedWorkDir dir;
    writeFile("orig.keb", original);
    fs::create_directory("work");
    fs::current_path("work");
    ASSERT_EQ(unpack("e ../orig.keb").status, 0);

    const ExeRun repacked = pack("../re.keb --template ../orig.keb .");
    const std::vector<std::string> inTemplateOrder = {"zeta.txt", "maps\\one.bin", "Alpha.dat", "maps\\sub\\x.bin"};
    EXPECT_EQ(repacked.out, onStdout(kPackBanner + packedOutput("../re.keb", inTemplateOrder, original.size())));
    EXPECT_EQ(repacked.status, 0);
    EXPECT_EQ(readFile("../re.keb"), original);

    // The template may be the archive being replaced.
    EXPECT_EQ(pack("../orig.keb --template=../orig.keb .").status, 0);
    EXPECT_EQ(readFile("../orig.keb"), original);

    // An edited file changes only its own data; a new file follows the template's entries.
    writeFile("maps/one.bin", "shorter now");
    writeFile("new.txt", "new");
    std::vector<Entry> edited = entries;
    edited[1].data = "shorter now";
    edited.push_back({"new.txt", "new", 1, 0});
    EXPECT_EQ(pack("-i ../edited.keb --template ../orig.keb .").status, 0);
    EXPECT_EQ(readFile("../edited.keb"), build(edited));
}

TEST(Pack, LeavesOutItsOwnArchivesAndEmptyDirectories) {
    ScopedWorkDir dir;
    writeFile("f.txt", "f");
    fs::create_directory("hollow");
    const std::map<std::string, std::string> files = {{"f.txt", "f"}};
    const std::string expected = expectedArchive(files, 0).build();

    ExeRun run = pack("out.keb .");
    EXPECT_EQ(run.out, onStdout(kPackBanner + "Skipping empty directory 'hollow': KEB files hold no directories.\n" +
                                    packedOutput("out.keb", {"f.txt"}, expected.size())));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("out.keb"), expected);

    // Now out.keb lies in the directory being packed; and the template is there too. A file named
    // twice is packed once.
    run = pack("out.keb --template out.keb . f.txt");
    EXPECT_EQ(run.out, onStdout(kPackBanner + "Skipping empty directory 'hollow': KEB files hold no directories.\n" +
                                    "Skipping 'out.keb': it is the KEB file being written.\n" +
                                    packedOutput("out.keb", {"f.txt"}, expected.size())));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("out.keb"), expected);

    // Unpacked beside its archive, the tree holds the template, which is not packed into the new one.
    fs::rename("out.keb", "old.keb");
    run = pack("new.keb --template old.keb .");
    EXPECT_EQ(run.out, onStdout(kPackBanner + "Skipping empty directory 'hollow': KEB files hold no directories.\n" +
                                    "Skipping 'old.keb': it is the template KEB file.\n" +
                                    packedOutput("new.keb", {"f.txt"}, expected.size())));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("new.keb"), expected);
}

TEST(Pack, FollowsLinksToFilesAndDirectories) {
    ScopedWorkDir dir;
    writeFile("f.txt", "f");
    fs::create_directory("sub");
    writeFile("sub/g.txt", "g");
    if (!makeLink("f.txt", "link.txt", false) || !makeLink("sub", "dirlink", true)) {
        GTEST_SKIP() << "this system does not let the test make links";
    }
    const std::map<std::string, std::string> files = {
        {"dirlink\\g.txt", "g"}, {"f.txt", "f"}, {"link.txt", "f"}, {"sub\\g.txt", "g"}};
    const std::string expected = expectedArchive(files, 0).build();
    const ExeRun run = pack("a.keb .");
    EXPECT_EQ(run.out, onStdout(kPackBanner + packedOutput("a.keb", namesOf(files), expected.size())));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("a.keb"), expected);
}

TEST(Pack, RefusesWithExactMessagesAndLeavesNothingBehind) {
    const std::string program = fs::path(kPackExe).filename().string();
    const std::string usage = keb_test::packUsage(program);
    const std::string notWritten = keb_test::archiveNotWritten("a.keb");
    const bool windows = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows;
    auto systemReason = [](const char* path) {
        keb::platform::PathKind kind;
        const keb::Status status = keb::platform::pathKind(path, kind);
        EXPECT_FALSE(status);
        return std::string(status.message());
    };

    struct Case {
        const char* what;
        std::string args;
        // Makes the files and says what kebpack prints after its banner; false skips the case here.
        std::function<bool(std::string& expected)> setup;
    };
    const std::vector<Case> cases = {
        {"no arguments", "", [&](std::string& out) { return out = usage, true; }},
        {"no path to pack", "a.keb", [&](std::string& out) { return out = usage, true; }},
        {"template without its file", "a.keb in --template", [&](std::string& out) { return out = usage, true; }},
        {"unknown option", "-q a.keb in",
         [&](std::string& out) { return out = "Unknown option '-q'.\n" + usage, true; }},
        {"target is a directory", "a.keb f.txt",
         [&](std::string& out) {
             fs::create_directory("a.keb");
             put("f.txt", "f");
             return out = "Can't write KEB file 'a.keb': it is a directory.\n", true;
         }},
        {"missing template", "a.keb --template none.keb f.txt",
         [&](std::string& out) {
             put("f.txt", "f");
             return out = keb_test::cantOpen("none.keb"), true;
         }},
        {"paths holding control bytes", "\"a\x1B[2J.keb\" --template \"t\x07.keb\" f.txt",
         [&](std::string& out) {
             if (windows) return false;  // no such names there
             put("f.txt", "f");
             return out = keb_test::cantOpen("t\\x07.keb"), true;
         }},
        {"template that is no KEB file", "a.keb --template bad.keb f.txt",
         [&](std::string& out) {
             put("f.txt", "f");
             put("bad.keb", std::string(600, 'x'));
             return out = keb_test::notArchive("bad.keb"), true;
         }},
        {"template with a directory cut short", "a.keb --template cut.keb f.txt",
         [&](std::string& out) {
             put("f.txt", "f");
             ArchiveBuilder cut;
             cut.add("a", "");
             cut.setEntryCount(0xFFFFFFFF);
             // 512 bytes: the record ends at 66; 22 records of zeros follow, then 6 bytes.
             put("cut.keb", cut.build());
             return out = "Directory of KEB file 'cut.keb' is truncated at entry 24 of 4294967295.\n", true;
         }},
        {"missing path", "a.keb f.txt nope",
         [&](std::string& out) {
             put("f.txt", "f");
             return out = "Can't pack 'nope': " + systemReason("nope") + ".\n" + notWritten, true;
         }},
        {"the archive itself", "a.keb a.keb",
         [&](std::string& out) {
             put("a.keb", "an older archive, left as it is");
             return out = "Refusing to pack 'a.keb': it is the KEB file being written.\n" + notWritten, true;
         }},
        {"names of 511 and 512 bytes", "a.keb in",
         [&](std::string& out) {
             // Paths this long exceed Windows' MAX_PATH (260), which MinGW's std::filesystem, used
             // here to make them, cannot pass; the Names tests make such trees with kebunpack.
             if (windows) return false;
             // in\ (3) + 200 + \ (1) + 200 + \ (1) = 405 bytes before the file name.
             const std::string path = "in/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
             fs::create_directories(path);
             put(path + std::string(106, 'c'), "fits");
             put(path + std::string(107, 'd'), "one byte too long");
             out = "Refusing to pack 'in\\" + std::string(200, 'a') + "\\" + std::string(200, 'b') + "\\" +
                   std::string(107, 'd') + "': the name is longer than 511 bytes.\n" + notWritten;
             return true;
         }},
        {"a path that climbs out", "a.keb in/../in/f.txt",
         [&](std::string& out) {
             put("in/f.txt", "f");
             return out = "Refusing to pack 'in\\..\\in\\f.txt': the name climbs out of the current directory.\n" +
                          notWritten,
                    true;
         }},
        {"an absolute path", "a.keb {abs}",  // {abs}: the absolute path of f.txt
         [&](std::string& out) {
             put("f.txt", "f");
             std::string name = fs::absolute("f.txt").generic_string();
             for (char& c : name) {
                 if (c == '/') c = '\\';
             }
             // On Windows the absolute path starts with a drive, which is what is refused first.
             const std::string reason =
                 windows ? "the name holds a drive or stream colon" : "the name is an absolute path";
             return out = "Refusing to pack '" + name + "': " + reason + ".\n" + notWritten, true;
         }},
        {"names that some system could not unpack", "a.keb in",
         [&](std::string& out) {
             if (windows) return false;  // such files cannot be made here
             for (const char* name : {"in/ok.txt", "in/a:b", "in/back\\slash", "in/c\x01", "in/con.txt", "in/dot."}) {
                 put(fs::path(name), "x");
             }
             out = "Refusing to pack 'in\\a:b': the name holds a drive or stream colon.\n"
                   "Refusing to pack 'in\\back\\slash': a file or directory name in it holds a backslash.\n"
                   "Refusing to pack 'in\\\\c\\x01': the name holds control characters.\n"
                   "Refusing to pack 'in\\con.txt': the name is a device name.\n"
                   "Refusing to pack 'in\\dot.': a part of the name ends in a dot or space.\n" +
                   notWritten;
             return true;
         }},
        {"a link that leads nowhere", "a.keb in",
         [&](std::string& out) {
             put("in/f.txt", "f");
             if (!makeLink("nowhere", "in/gone", false)) return false;
             return out = "Can't pack 'in\\gone': " + systemReason("in/gone") + ".\n" + notWritten, true;
         }},
        {"a link back up the tree", "a.keb in",
         [&](std::string& out) {
             put("in/sub/f.txt", "f");
             if (!makeLink("..", "in/sub/up", true)) return false;
             return out = "Refusing to pack 'in\\sub\\up': it is a link back into a directory being packed.\n" +
                          notWritten,
                    true;
         }},
        {"an unreadable file", "a.keb in",
         [&](std::string& out) {
             put("in/f.txt", "f");
             put("in/secret.txt", "s");
             fs::permissions("in/secret.txt", fs::perms::none);
             keb::platform::NativeHandle handle;
             const keb::Status opened = keb::platform::openForRead("in/secret.txt", handle);
             if (opened) {
                 // Running as an administrator, who reads everything.
                 keb::platform::closeHandle(handle);
                 fs::permissions("in/secret.txt", fs::perms::owner_all);
                 return false;
             }
             out = "Can't pack 'in\\secret.txt': " + std::string(opened.message()) + ".\n" + notWritten;
             return true;
         }},
        {"a file that changes while it is packed", "a.keb version.txt",
         [&](std::string& out) {
             // The system reports this file as empty, yet reading it gives text: the data no longer
             // matches the size that the directory, written first, already holds. Only Linux has such
             // files (under Wine, /proc would be Linux's, seen through Wine's drive Z:).
             if (windows || !fs::exists("/proc/version") || !makeLink("/proc/version", "version.txt", false)) {
                 return false;
             }
             out = "\nPacking 1 files into 'a.keb' file.\nPacking file: version.txt\n"
                   "Can't pack 'version.txt': it changed while being packed.\n" +
                   notWritten;
             return true;
         }},
        {"data beyond 4 GiB", "a.keb big.bin",
         [&](std::string& out) {
             // Header 44 + record 20 + name field 8: the data may be 2^32 - 72 bytes long. The file
             // is sparse and never read: the layout is refused before any data is copied.
             std::ofstream("big.bin").close();
             fs::resize_file("big.bin", (std::uint64_t{1} << 32) - 71);
             return out = "Refusing to pack 'big.bin': its data would lie beyond the first 4 GiB of the KEB file.\n" +
                          notWritten,
                    true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        std::string expected;
        if (!c.setup(expected)) continue;
        std::string args = c.args;
        const std::size_t absolute = args.find("{abs}");
        if (absolute != std::string::npos) args.replace(absolute, 5, "\"" + fs::absolute("f.txt").string() + "\"");
        const auto before = shallowSnapshot(".");
        const ExeRun run = pack(args);
        EXPECT_EQ(run.out, onStdout(kPackBanner + expected));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(shallowSnapshot("."), before);
    }
}

// The archive replaces its target through a temporary file beside the file that is really written:
// what the target was (its permissions, a link) stays, and no temporary file is left or packed.
TEST(Pack, ReplacesItsTargetAndKeepsWhatItWas) {
    const bool posix = keb_test::posixFileSystem();
    const std::map<std::string, std::string> files = {{"in\\f.txt", "f"}};
    const std::string expected = expectedArchive(files, 0).build();
    const std::string longName = std::string(251, 'n') + ".keb";
    struct Case {
        const char* what;
        std::string target;
        // Prepares the directory; false skips the case here.
        std::function<bool()> setup;
        std::string skipped;  // lines before the packing lines
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"an archive readable by its owner only", "a.keb",
         [&] {
             if (!posix) return false;
             put("a.keb", "an older archive");
             fs::permissions("a.keb", fs::perms::owner_read | fs::perms::owner_write);
             return true;
         },
         "",
         [&] {
             EXPECT_EQ(fs::status("a.keb").permissions(), fs::perms::owner_read | fs::perms::owner_write);
             EXPECT_EQ(readFile("a.keb"), expected);
         }},
        {"a link to an archive", "a.keb",
         [&] {
             put("real/b.keb", "an older archive");
             return makeLink("real/b.keb", "a.keb", false);
         },
         "",
         [&] {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status("a.keb")));
             EXPECT_EQ(readFile("real/b.keb"), expected);
         }},
        {"a link that leads nowhere yet", "a.keb",
         [&] {
             fs::create_directory("real");
             return makeLink("real/new.keb", "a.keb", false);
         },
         "",
         [&] {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status("a.keb")));
             EXPECT_EQ(readFile("real/new.keb"), expected);
         }},
        {"a name of 255 bytes", longName, [&] { return posix; }, "",
         [&] { EXPECT_EQ(readFile(longName), expected); }},
        {"a temporary file that an interrupted run left", "a.keb",
         [&] {
             put("in/.keb-1f2e-3.tmp", "half an archive");
             return true;
         },
         "Skipping 'in\\.keb-1f2e-3.tmp': it is a temporary file left by an interrupted run.\n",
         [&] { EXPECT_EQ(readFile("a.keb"), expected); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        put("in/f.txt", "f");
        if (!c.setup()) continue;
        const ExeRun run = pack("\"" + c.target + "\" in");
        EXPECT_EQ(run.out, onStdout(kPackBanner + c.skipped + packedOutput(c.target, {"in\\f.txt"}, expected.size())));
        EXPECT_EQ(run.status, 0);
        c.check();
        for (const auto& item : fs::recursive_directory_iterator(".")) {
            const std::string name = item.path().filename().string();
            EXPECT_TRUE(name == ".keb-1f2e-3.tmp" || !keb::platform::isTemporaryName(name.c_str())) << name;
        }
    }
}

// Exit 2 means that the target is as it was: with standard output closed or full, the lines of the
// run never reach the user, and kebpack finds that out before the new archive takes the target's
// place. A new archive is then not made at all, an edited one is left untouched.
TEST(Pack, StandardOutputThatTakesNoLinesLeavesTheTargetAsItWas) {
    if (!keb_test::posixFileSystem()) GTEST_SKIP() << "needs a POSIX shell's redirections";
    const std::string old = expectedArchive({{"d\\x", "old"}}, 0).build();
    struct Case {
        const char* scenario;
        bool archiveThere;
        const char* args;
        const char* redirection;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"a new archive, output closed", false, "a.keb in", ">&-", "Can't write standard output: Bad file descriptor.\n"},
        {"a new archive, output full", false, "a.keb in", ">/dev/full",
         "Can't write standard output: No space left on device.\n"},
        {"an update, output closed", true, "-u a.keb d/x", ">&-", "Can't write standard output: Bad file descriptor.\n"},
        {"an update, output full", true, "-u a.keb d/x", ">/dev/full",
         "Can't write standard output: No space left on device.\n"},
        {"a deletion, output full", true, "-d a.keb d/x", ">/dev/full",
         "Can't write standard output: No space left on device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScopedWorkDir dir;
        put("in/f.txt", "f");
        put("d/x", "new");
        if (c.archiveThere) writeFile("a.keb", old);
        const auto before = snapshotTree(".");
        const int status =
            keb_test::runShell("\"" + kPackExe + "\" " + c.args + " " + c.redirection + " 2>err.txt");
        EXPECT_EQ(status, 2);
        EXPECT_EQ(readFile("err.txt"), c.err);
        fs::remove("err.txt");
        EXPECT_EQ(snapshotTree("."), before);
    }
}

// On a disk that fails where the test says, on every system: the target keeps what it held, no
// temporary file stays behind, and the failure is reported with the disk's words.
TEST(Pack, AFailingDiskLeavesTheTargetAsItWas) {
    const std::string big = randomBytes(300000, 21);
    const std::string head = "\nPacking 2 files into 'a.keb' file.\nPacking file: in\\big.bin\n";
    const std::string notWritten = keb_test::archiveNotWritten("a.keb");
    struct Case {
        const char* scenario;
        std::function<void(FakeDisk&)> fail;
        std::string out;  // after the banner
    };
    const std::vector<Case> cases = {
        {"the volume fills", [](FakeDisk& disk) { disk.failWrite(1); },
         head + "Can't write KEB file 'a.keb': No space left on device.\n" + notWritten},
        {"closing the archive fails", [](FakeDisk& disk) { disk.failCloseOfWrittenFiles(); },
         head + "Packing file: in\\small.txt\nCan't write KEB file 'a.keb': Input/output error.\n" + notWritten},
        {"a file ends before its measured size", [](FakeDisk& disk) { disk.cutReadsAfter(1000); },
         head + "Can't pack 'in\\big.bin': it changed while being packed.\n" + notWritten},
        {"reading a file fails", [](FakeDisk& disk) { disk.failReadsAfter(1000); },
         head + "Can't pack 'in\\big.bin': Input/output error.\n" + notWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScopedWorkDir dir;
        fs::create_directory("in");
        writeFile("in/big.bin", big);
        writeFile("in/small.txt", "small");
        writeFile("a.keb", "the old archive");
        const auto before = snapshotTree(".");
        FakeDisk disk;
        c.fail(disk);
        const auto run = keb_test::runPackTool({"a.keb", "in"}, disk);
        EXPECT_EQ(run.out, kPackBanner + c.out);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(snapshotTree("."), before);
    }
}
