// Names of every length the format allows, below a deep working directory, and names in a code page
// other than the system's (--charset), with the built kebpack and kebunpack: each case compares the
// whole output, the exit status, the archive's bytes and the files on disk.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "testing/archive_builder.h"
#include "keb/platform/platform.h"
#include "pack_support.h"
#include "test_support.h"

using keb::ArchiveBuilder;
using keb_test::banner;
using keb_test::closing;
using keb_test::found;
using keb_test::kListHeader;
using keb_test::kPackBanner;
using keb_test::onStdout;
using keb_test::readFile;
using keb_test::ScopedWorkDir;
using keb_test::writeFile;
namespace fs = std::filesystem;

namespace {

using keb_test::kPackExe;
using keb_test::pack;
using keb_test::unpack;

// Every file below `root`, by its path relative to `root` in UTF-8 with '/' separators.
std::map<std::string, std::string> utf8Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const std::string relative = fs::relative(it->path(), root).generic_u8string();
        tree[relative] = readFile(it->path());
    }
    return tree;
}

void putUtf8(const fs::path& root, const std::string& name, const std::string& bytes) {
    const fs::path path = root / fs::u8path(name);
    fs::create_directories(path.parent_path());
    writeFile(path, bytes);
}

std::string extractOutput(const std::string& archive, const std::vector<std::string>& lines) {
    std::string out = banner() + found(static_cast<unsigned>(lines.size()), archive);
    for (const std::string& line : lines) out += line;
    return out + closing(archive);
}

std::string packOutput(const std::string& archive, const std::vector<std::string>& names, std::size_t size) {
    std::string out = kPackBanner + "\nPacking " + std::to_string(names.size()) + " files into '" + archive + "' file.\n";
    for (const std::string& name : names) out += "Packing file: " + name + "\n";
    return out + "\nKEB file '" + archive + "' is written: " + std::to_string(size) + " bytes.\n";
}

// A name of exactly `size` bytes: directories of 60 bytes (of `letter`, then the letters after it),
// then the file's own part.
std::string longName(std::size_t size, char letter) {
    std::string name;
    while (size - name.size() > 70) {
        name += std::string(60, letter++);
        name += '\\';
    }
    name += std::string(size - name.size() - 4, 'z');
    return name + ".bin";
}

}  // namespace

// On Windows, far past MAX_PATH (260): the working directory alone is some 200 characters long.
TEST(Names, EveryLengthTheFormatAllowsIsExtractedAndPackedBelowADeepWorkingDirectory) {
    ScopedWorkDir work;
    fs::path deep = work.path();
    for (int level = 0; level < 4; ++level) deep /= std::string(36, static_cast<char>('p' + level));
    fs::create_directories(deep);
    fs::current_path(deep);
    const std::pair<std::size_t, char> cases[] = {{300, 'a'}, {442, 'h'}, {511, 'o'}};
    for (const auto& c : cases) {
        const std::size_t size = c.first;
        SCOPED_TRACE(size);
        const std::string name = longName(size, c.second);
        ASSERT_EQ(name.size(), size);
        ArchiveBuilder writer;
        writer.add(name, "data of " + std::to_string(size));
        const std::string archive = writer.build();
        writeFile("long.keb", archive);

        const keb_test::RunResult extracted = unpack("e long.keb");
        EXPECT_EQ(extracted.status, 0);
        EXPECT_EQ(extracted.out, onStdout(extractOutput("long.keb", {"Extracting file: " + name + "\n"})));
        const keb_test::RunResult listed = unpack("t long.keb");
        EXPECT_EQ(listed.status, 0) << listed.out;

        // Packed again from what was extracted, it is the same archive, byte for byte.
        const keb_test::RunResult packed = pack("again.keb " + name.substr(0, name.find('\\')));
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(packed.out, onStdout(packOutput("again.keb", {name}, archive.size())));
        EXPECT_EQ(readFile("again.keb"), archive);

        const keb_test::RunResult replaced = unpack("e again.keb");
        EXPECT_EQ(replaced.status, 0) << replaced.out;
        fs::remove("again.keb");
    }
    fs::current_path(work.path());
}

// A tree of Cyrillic or Japanese names goes into the archive in the code page named and comes out
// with the same names and bytes. In CP932 the second byte of 表 and of ソ is 0x5C, the separator's
// byte: there it separates nothing.
TEST(Names, CharsetRoundTripsNamesThroughTheirCodePage) {
    struct File {
        std::string name;    // UTF-8, '\' separated
        std::string stored;  // in the code page
        std::string data;
    };
    struct Case {
        const char* charset;
        std::vector<File> files;  // in the order of their stored names
        const char* deleting;     // a NAME that chooses the first file
    };
    const std::vector<Case> cases = {
        {"CP1251",
         {{"tree\\Папка\\Ёж.dat", "tree\\\xCF\xE0\xEF\xEA\xE0\\\xA8\xE6.dat", "one"},
          {"tree\\Папка\\файл.txt", "tree\\\xCF\xE0\xEF\xEA\xE0\\\xF4\xE0\xE9\xEB.txt", "two"}},
         "tree/*/*.dat"},
        {"CP932",
         {{"tree\\表\\a.txt", "tree\\\x95\x5C\\a.txt", "three"},
          {"tree\\表示\\ソフト表.txt", "tree\\\x95\x5C\x8E\xA6\\\x83\x5C\x83\x74\x83\x67\x95\x5C.txt", "four"}},
         "tree/*/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        ScopedWorkDir work;
        ArchiveBuilder writer;
        std::vector<std::string> names;
        std::vector<std::string> extracting;
        std::map<std::string, std::string> tree;
        for (const File& file : c.files) {
            std::string path = file.name.substr(5);
            for (char& ch : path) {
                if (ch == '\\') ch = '/';
            }
            putUtf8("tree", path, file.data);
            tree[path] = file.data;
            writer.add(file.stored, file.data);
            names.push_back(file.name);
            extracting.push_back("Extracting file: " + file.name + "\n");
        }
        const std::string charset = std::string(" --charset ") + c.charset;
        const keb_test::RunResult packed = pack(charset + " names.keb tree");
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(packed.out, onStdout(packOutput("names.keb", names, writer.build().size())));
        EXPECT_EQ(readFile("names.keb"), writer.build());

        fs::remove_all("tree");
        const keb_test::RunResult extracted = unpack("e names.keb" + charset);
        EXPECT_EQ(extracted.status, 0);
        EXPECT_EQ(extracted.out, onStdout(extractOutput("names.keb", extracting)));
        EXPECT_EQ(utf8Tree("tree"), tree);

        // Edited in place: the files replace the entries of their names, and a NAME deletes one.
        ArchiveBuilder updated;
        std::string replacing;
        for (const File& file : c.files) {
            updated.add(file.stored, file.data + " again");
            replacing += "Replacing file: " + file.name + "\n";
            std::string path = file.name.substr(5);
            for (char& ch : path) {
                if (ch == '\\') ch = '/';
            }
            putUtf8("tree", path, file.data + " again");
        }
        const keb_test::RunResult update = pack(charset + " -u names.keb tree");
        EXPECT_EQ(update.status, 0);
        EXPECT_EQ(update.out, onStdout(kPackBanner + "\nUpdating 2 files in 'names.keb' file.\n" + replacing +
                                       "\nKEB file 'names.keb' is written: " +
                                       std::to_string(updated.build().size()) + " bytes.\n"));
        EXPECT_EQ(readFile("names.keb"), updated.build());

        ArchiveBuilder remaining;
        remaining.add(c.files[1].stored, c.files[1].data + " again");
        const keb_test::RunResult removed = pack(charset + " -d names.keb " + c.deleting);
        EXPECT_EQ(removed.status, 0);
        EXPECT_EQ(removed.out, onStdout(kPackBanner + "\nDeleting 1 files from 'names.keb' file.\nDeleting file: " +
                                        c.files[0].name + "\n\nKEB file 'names.keb' is written: " +
                                        std::to_string(remaining.build().size()) + " bytes.\n"));
        EXPECT_EQ(readFile("names.keb"), remaining.build());
    }
}

// What a code page cannot express is refused with one line that names the entry or file and the
// code page; an unknown code page stops the run before anything is touched.
TEST(Names, CharsetRefusalsNameTheEntryAndTheCodePage) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> entries;  // the archive's, when unpacking
        std::vector<std::string> files;                            // UTF-8 names below tree/, when packing
        std::string args;
        int status;
        std::string out;
        std::vector<std::string> written;  // what is on disk below the working directory afterwards
        std::string err = {};              // standard error (p and l --tsv put their text there)
    };
    const std::string found2 = banner() + found(2, "a.keb");
    const std::string notWritten = "\nKEB file 'b.keb' is not written.\n";
    const std::string unsuited =
        "can't hold names: it writes ASCII characters as other bytes, or shifts between character sets.\n";
    std::string tscii;
    std::string tsciiShown;
    for (int part = 0; part < 24; ++part) {
        tscii += (part > 0 ? "\\" : "") + std::string(20, '\x82');
        tsciiShown += part > 0 ? "\\\\" : "";
        for (int k = 0; k < 20; ++k) tsciiShown += "\\x82";
    }
    const std::string tooLong = "Skipping '" + tsciiShown + "': in code page 'TSCII' its name is longer than 1536 bytes.\n";
    const std::string okOffset = "00000254";
    std::vector<Case> cases = {
        {"unknown code page, kebunpack", {{"ok.txt", "1"}}, {}, "unpack e a.keb --charset NO-SUCH-PAGE", 2,
         banner() + "\nUnknown code page 'NO-SUCH-PAGE'.\n", {"a.keb"}},
        {"unknown code page, kebpack", {}, {"f.txt"}, "pack --charset NO-SUCH-PAGE b.keb tree", 2,
         kPackBanner + "Unknown code page 'NO-SUCH-PAGE'.\n", {"tree/f.txt"}},
        {"bytes invalid in the code page", {{"bad\x81.txt", "1"}, {"ok.txt", "2"}}, {}, "unpack e a.keb --charset CP932",
         1,
         found2 + "Skipping 'bad\\x81.txt': its name is not valid in code page 'CP932'.\nExtracting file: ok.txt\n" +
             closing("a.keb"),
         {"a.keb", "ok.txt"}},
        {"an overlong '..' in UTF-8", {{"\xC0\xAE\xC0\xAE\\up.txt", "1"}, {"ok.txt", "2"}}, {},
         "unpack t a.keb --charset UTF-8", 1,
         found2 + "Skipping '\\xC0\\xAE\\xC0\\xAE\\\\up.txt': its name is not valid in code page 'UTF-8'.\n"
                  "\nKEB file 'a.keb' has problems in 1 of 2 files.\n",
         {"a.keb"}},
        {"a control character made by the conversion", {{"x\x85y.txt", "1"}, {"ok.txt", "2"}}, {},
         "unpack l a.keb --charset ISO-8859-1", 1,
         found2 + kListHeader +
             "Skipping 'x\\x85y.txt': in code page 'ISO-8859-1' its name would hold a separator, dot or control "
             "character its bytes do not.\n" +
             "ok.txt                                                           1 00000064\n",
         {"a.keb"}},
        {"an entry to keep whose bytes are invalid in the code page", {{"bad\x81.txt", "1"}, {"ok.txt", "2"}},
         {"n.txt"}, "pack --charset CP932 -u a.keb tree", 2,
         kPackBanner + "Refusing to keep 'bad\\x81.txt': its name is not valid in code page 'CP932'.\n" +
             "\nKEB file 'a.keb' is not written.\n",
         {"a.keb", "tree/n.txt"}},
        {"a name the code page cannot hold", {}, {"a.txt", "日本/b.txt"}, "pack --charset CP1251 b.keb tree", 2,
         kPackBanner + "Refusing to pack 'tree\\日本': code page 'CP1251' cannot hold its name.\n" + notWritten,
         {"tree/a.txt", "tree/日本/b.txt"}},
        // Code pages that cannot hold names: ASCII as other bytes, zero bytes, or shift states.
        {"UTF-16LE, kebunpack", {{"ok.txt", "1"}}, {}, "unpack e a.keb --charset UTF-16LE", 2,
         banner() + "\nCode page 'UTF-16LE' " + unsuited, {"a.keb"}},
        {"UTF-16LE, kebpack", {}, {"a", "b"}, "pack --charset UTF-16LE b.keb tree", 2,
         kPackBanner + "Code page 'UTF-16LE' " + unsuited, {"tree/a", "tree/b"}},
        {"UTF-32, kebpack", {}, {"a"}, "pack --charset UTF-32 b.keb tree", 2,
         kPackBanner + "Code page 'UTF-32' " + unsuited, {"tree/a"}},
    };
    if (keb::platform::hostFileNaming() != keb::platform::FileNaming::Windows) {
        // Code pages that the C library converts and Windows does not know.
        const std::vector<Case> iconvCases = {
            {"UTF-7, kebpack", {}, {"+ZeVnLIqe.txt"}, "pack --charset UTF-7 b.keb tree", 2,
             kPackBanner + "Code page 'UTF-7' " + unsuited, {"tree/+ZeVnLIqe.txt"}},
            {"UCS-2, kebunpack", {{"ok.txt", "1"}}, {}, "unpack l a.keb --charset UCS-2", 2,
             banner() + "\nCode page 'UCS-2' " + unsuited, {"a.keb"}},
            {"ISO-2022-JP, kebunpack", {{"ok.txt", "1"}}, {}, "unpack t a.keb --charset ISO-2022-JP", 2,
             banner() + "\nCode page 'ISO-2022-JP' " + unsuited, {"a.keb"}},
            {"ISO-2022-KR, kebpack", {}, {"a"}, "pack --charset ISO-2022-KR b.keb tree", 2,
             kPackBanner + "Code page 'ISO-2022-KR' " + unsuited, {"tree/a"}},
            {"EBCDIC, kebunpack", {{"ok.txt", "1"}}, {}, "unpack l a.keb --charset IBM037", 2,
             banner() + "\nCode page 'IBM037' " + unsuited, {"a.keb"}},
            // In TSCII one byte becomes up to twelve bytes of UTF-8: 24 directories of 20 such bytes
            // would take some 5700 bytes. Every operation refuses the name as too long, never cuts it.
            {"a name too long in UTF-8, e", {{tscii, "1"}, {"ok.txt", "2"}}, {}, "unpack e a.keb --charset TSCII", 1,
             found2 + tooLong + "Extracting file: ok.txt\n" + closing("a.keb"),
             {"a.keb", "ok.txt"}},
            {"a name too long in UTF-8, t", {{tscii, "1"}, {"ok.txt", "2"}}, {}, "unpack t a.keb --charset TSCII", 1,
             found2 + tooLong + "\nKEB file 'a.keb' has problems in 1 of 2 files.\n", {"a.keb"}},
            {"a name too long in UTF-8, l", {{tscii, "1"}, {"ok.txt", "2"}}, {}, "unpack l a.keb --charset TSCII", 1,
             found2 + kListHeader + tooLong +
                 "ok.txt                                                           1 " + okOffset + "\n",
             {"a.keb"}},
            {"a name too long in UTF-8, l --tsv", {{tscii, "1"}, {"ok.txt", "2"}}, {},
             "unpack l a.keb --tsv --charset TSCII", 1,
             std::string("name\tsize\tposition\tinverted\nok.txt\t1\t") + std::to_string(std::stoul(okOffset, nullptr, 16)) +
                 "\t0\n",
             {"a.keb"}, found2 + tooLong},
            {"a name too long in UTF-8, p", {{tscii, "1"}, {"ok.txt", "2"}}, {}, "unpack p a.keb --charset TSCII", 1,
             "2", {"a.keb"}, found2 + tooLong},
        };
        cases.insert(cases.end(), iconvCases.begin(), iconvCases.end());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedWorkDir work;
        if (!c.entries.empty()) {
            ArchiveBuilder writer;
            for (const auto& entry : c.entries) writer.add(entry.first, entry.second);
            writeFile("a.keb", writer.build());
        }
        for (const std::string& file : c.files) putUtf8("tree", file, "x");
        const bool packing = c.args.compare(0, 5, "pack ") == 0;
        const keb_test::RunResult run = packing ? pack(c.args.substr(5)) : unpack(c.args.substr(7));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.args.find("unpack p ") == 0 ? c.out : onStdout(c.out));
        EXPECT_EQ(run.err, c.err);
        std::vector<std::string> written;
        for (const auto& file : utf8Tree(".")) written.push_back(file.first);
        EXPECT_EQ(written, c.written);
    }
}

// On Windows, without --charset, names are read in the ANSI code page: a file whose name it cannot
// hold is refused in the same words, where the system's best fit would have named another file.
TEST(Names, WindowsRefusesNamesTheAnsiCodePageCannotHold) {
    if (keb::platform::hostFileNaming() != keb::platform::FileNaming::Windows) {
        GTEST_SKIP() << "names are bytes here, with no code page";
    }
    ScopedWorkDir work;
    putUtf8("tree", "a.txt", "x");
    putUtf8("tree", "日本/b.txt", "x");
    const keb_test::RunResult run = pack("b.keb tree");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, onStdout(kPackBanner + "Refusing to pack 'tree\\?" "?': code page '" +
                                keb::platform::defaultNameCodePage() + "' cannot hold its name.\n" +
                                "\nKEB file 'b.keb' is not written.\n"));
    EXPECT_FALSE(fs::exists("b.keb"));
}

// A separator is a 0x5C or 0x2F byte that is a character of its own, whatever a code page's table
// draws for it; and a character that a code page would store as such a byte is refused.
TEST(Names, SeparatorsAreTheBytesThatStandAlone) {
    ScopedWorkDir work;
    ArchiveBuilder writer;
    writer.add("dir\\x.txt", "x");
    writeFile("a.keb", writer.build());
    const keb_test::RunResult extracted = unpack("e a.keb --charset SHIFT_JIS");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(extracted.out, onStdout(extractOutput("a.keb", {"Extracting file: dir\\x.txt\n"})));
    EXPECT_EQ(readFile("dir/x.txt"), "x");

    // Some tables store the yen sign as 0x5C, which would be read back as a separator; others have
    // no byte for it at all.
    putUtf8("tree", "a¥b.txt", "y");
    const keb_test::RunResult packed = pack("--charset SHIFT_JIS b.keb tree");
    EXPECT_EQ(packed.status, 2);
    const std::string reason = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows
                                   ? "code page 'SHIFT_JIS' cannot hold its name"
                                   : "in code page 'SHIFT_JIS' its name would hold a separator, dot or control character";
    EXPECT_EQ(packed.out, onStdout(kPackBanner + "Refusing to pack 'tree\\a¥b.txt': " + reason + ".\n" +
                                   "\nKEB file 'b.keb' is not written.\n"));
    EXPECT_FALSE(fs::exists("b.keb"));
}
