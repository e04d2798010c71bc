// Writes the fuzzers' seed corpus: small archives made with ArchiveBuilder, ordinary ones and the
// damaged and hostile kinds the tool must survive; and the inputs of the code page fuzzer, a code
// page's name, a line feed and a stored name. Usage: make_fuzz_seeds DIRECTORY CHARSET-DIRECTORY
#include <cstdint>
#include <cstdio>
#include <string>

#include "testing/archive_builder.h"

namespace {

using keb::ArchiveBuilder;
using keb::RawRecord;

std::string directory;
int failures = 0;

void save(const char* name, const std::string& bytes) {
    const std::string path = directory + "/" + name + ".keb";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::printf("can't write '%s'\n", path.c_str());
        ++failures;
    }
}

RawRecord named(const std::string& name, std::uint32_t size, std::uint32_t offset, std::uint32_t inverted) {
    RawRecord record;
    record.nameField = keb::encodeName(name);
    record.nameLength = static_cast<std::uint32_t>(record.nameField.size());
    record.size = size;
    record.offset = offset;
    record.inverted = inverted;
    return record;
}

std::string ordinary() {
    ArchiveBuilder writer;
    writer.setPreamble("seed archive\r\n");
    writer.add("readme.txt", "plain text\n");
    writer.add("maps\\one.bin", std::string("\x00\x01\x02\xFE\xFF map", 9), 1);
    writer.add("data\\tables\\stars.txt", std::string(1100, '*'), 2);
    writer.add("data\\tables\\empty.txt", "");
    return writer.build();
}

}  // namespace

// keb_fuzz_edit's inputs: a flags byte, the entries (name as indexes into a small alphabet, data,
// inverted, unused field), then the operands and the --exclude pattern; see fuzz_edit.cpp.
std::string editSeed(unsigned char flags, const std::string& rest) { return std::string(1, static_cast<char>(flags)) + rest; }

void saveEditSeeds() {
    using namespace std::string_literals;
    // Entries a\b ("old") and b ("x", inverted, unused field 7).
    const std::string entries = "\x02"s + "\x03\x00\x04\x01" + "\x03old" + "\x00\x00" + "\x01\x01" + "\x01x" + "\x01\x07";
    save("edit-update", editSeed(0x00, entries + "\x00" + "\x03\x00\x05\x01" + "\x02nw"));
    save("edit-update-two", editSeed(0x02, entries + "\x01" + "\x01\x02" + "\x01A" + "\x02\x01\x01" + "\x01y"));
    save("edit-delete", editSeed(0x01, entries + "\x00" + "\x03\x00\x05\x01"));
    save("edit-delete-excluded", editSeed(0x21, entries + "\x00" + "\x02\x00\x06" + "\x01\x00"));
    save("edit-update-cp932", editSeed(0x10, entries + "\x00" + "\x02\x00\xF0" + "\x01z"));
    save("edit-update-cp1252", editSeed(0x0C, entries + "\x00" + "\x01\x01" + "\x01q"));
}

// Code pages of each kind (single-byte, double-byte with 0x5C as a second byte, one byte to many
// characters, UTF-8, refused ones) with names that test their edges.
void saveCharsetSeeds(const std::string& charsetDirectory) {
    const char* const codePages[] = {"CP932",  "SHIFT_JIS", "TSCII",   "UTF-8",      "GB18030",     "BIG5-HKSCS",
                                     "CP1252", "ISO-8859-1", "EUC-JP", "UTF-16LE",   "UTF-7",       "ISO-2022-JP",
                                     "JOHAB",  "CP949",     "KOI8-R",  "ISO-8859-7", "IBM037",      "UTF-32"};
    const std::string names[] = {
        "maps\\one.bin",
        "\x95\x5C\\x.txt",                       // a double-byte character ending in 0x5C, then a separator
        std::string(20, '\x82') + "\\" + std::string(20, '\x82') + "\\" + std::string(200, '\xAA'),
        "x\xC2\x9B" "2J.txt",                     // a C1 control in UTF-8
        "\xC0\xAE\xC0\xAE\\up.txt",             // an overlong ".." in UTF-8
        "a\x85" "b:c.d\\e/f",
        "\x81\x30\x81\x30.txt",                  // a four-byte character of GB18030
        "\xE6\x97\xA5\xE6\x9C\xAC\\\xE8\xAA\x9E.txt",
    };
    int seed = 0;
    for (const char* codePage : codePages) {
        for (const std::string& name : names) {
            const std::string path = charsetDirectory + "/seed-" + std::to_string(seed++);
            const std::string bytes = std::string(codePage) + "\n" + name;
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
                std::printf("can't write '%s'\n", path.c_str());
                ++failures;
            }
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make_fuzz_seeds DIRECTORY CHARSET-DIRECTORY\n", stdout);
        return 2;
    }
    directory = argv[1];
    saveCharsetSeeds(argv[2]);

    save("ordinary", ordinary());
    saveEditSeeds();
    {
        ArchiveBuilder writer;
        save("empty", writer.build());
    }
    {
        // The marker at the last place it may stand, the header running past the 512 bytes.
        ArchiveBuilder writer;
        writer.setPreamble(std::string(511, 'p'));
        writer.add("late.txt", "late");
        save("marker-at-511", writer.build());
    }
    {
        // Names that climb out, are absolute, carry a drive or stream, or are device names.
        ArchiveBuilder writer;
        for (const char* name : {"..\\sentinel.txt", "../sentinel.txt", "a\\..\\..\\sentinel.txt", "\\abs.txt",
                                 "/abs.txt", "C:x.txt", "a:stream", "\\\\server\\share\\x", "\\\\?\\C:\\x",
                                 "..", "a/..", "CON", "nul.txt", "COM1", "lpt9.log", "dir\\", "dir\\.\\x",
                                 "trail. ", "ok\\file.txt"}) {
            writer.add(name, "hostile");
        }
        save("hostile-names", writer.build());
    }
    {
        // Entries that would overwrite the archive under other spellings (the extract fuzzer plants
        // same.keb as a hard link and alias.keb as a symbolic link to it), and one named after the
        // archive itself in the directory above.
        ArchiveBuilder writer;
        writer.add("same.keb", "overwritten");
        writer.add("alias.keb", "overwritten");
        writer.add(".\\same.keb", "overwritten");
        writer.add("..\\archive.keb", "overwritten");
        save("same-as-archive", writer.build());
    }
    {
        // Control bytes, an empty name, a field without its zero, one longer than 512 bytes.
        ArchiveBuilder writer;
        writer.add("\x1B[31mred\x1B[0m.txt", "color");
        writer.add("bell\x07\x7F.txt", "bell");
        writer.add("", "nameless");
        writer.addRaw({4, 0, 0, 0, 0, keb::invertedCopy("abcd")});
        writer.addRaw({600, 0, 0, 0, 0, std::string(600, '\x9E')});
        writer.addRaw({0, 0, 0, 0, 0, ""});
        writer.add("last.txt", "last");
        save("odd-names", writer.build());
    }
    {
        // Spellings of one path: "." and empty parts, both separators, a separator at the end, dots
        // and spaces at a part's end, and names that differ only in case (one path where case is
        // folded: a file and a directory of one name, or a file replaced).
        ArchiveBuilder writer;
        for (const char* name : {"a\\.\\b.txt", "c\\\\d.txt", ".\\e.txt", "k//l/./m.txt", "f.\\g.txt", "h \\i.txt",
                                 "j.txt ", "Case\\one.txt", "case\\two.txt", "Twin.txt", "twin.txt", "x\\", "both",
                                 "BOTH\\inner.txt", "dir2\\inner.txt", "DIR2", "A/B.txt"}) {
            writer.add(name, name);
        }
        save("path-spellings", writer.build());
    }
    {
        // A directory in the way of a file, and a file in the way of a directory.
        ArchiveBuilder writer;
        writer.add("a\\b.txt", "b");
        writer.add("a", "in the way");
        writer.add("f", "file");
        writer.add("f\\g.txt", "under a file");
        save("in-the-way", writer.build());
    }
    {
        // Directories interleaved, as some packers store them: each entry in another directory than
        // the one before, coming back to each, and on the way to the links that the extract fuzzer
        // plants below real directories (real\up, real\deeper\up) after their parents were made.
        ArchiveBuilder writer;
        for (int i = 0; i < 12; ++i) {
            const std::string top = "d" + std::to_string(i % 3);
            writer.add(top + "\\s" + std::to_string(i % 2) + "\\f" + std::to_string(i) + ".txt", "i");
            if (i % 4 == 1) writer.add("real\\deeper\\f" + std::to_string(i) + ".txt", "real");
            if (i % 4 == 3) writer.add("real\\up\\sentinel.txt", "through the link");
        }
        writer.add("real\\deeper\\up\\new.txt", "through the deeper link");
        writer.add("maps\\root\\sentinel.txt", "through the planted link");
        save("interleaved", writer.build());
    }
    for (std::uint32_t count : {2u, 1000u, 0xFFFFFFFFu}) {
        // Entry counts beyond the records: the zero padding reads as empty records, or the file
        // ends inside one.
        ArchiveBuilder writer;
        writer.add("a", "x");
        writer.setEntryCount(count);
        writer.setMinimumSize(0);
        writer.setPreamble(std::string(468, 'p'));
        save(("count-" + std::to_string(count)).c_str(), writer.build());
    }
    {
        // Data past the end of the file, and an offset that wraps at 2^32.
        ArchiveBuilder writer;
        writer.addRaw(named("short.bin", 3000, 0, 1));
        writer.addRaw(named("wrap.bin", 16, 0xFFFFFFF0u, 0));
        writer.placeData(writer.directoryBase(), std::string(400, 'd'));
        save("data-past-end", writer.build());
    }
    {
        // A directory cut inside a record's fixed part, and inside a name field.
        ArchiveBuilder writer;
        writer.setMinimumSize(0);
        writer.setPreamble(std::string(440, 'p'));
        writer.add("readme.txt", "x");
        writer.add("second.txt", "y");
        save("cut-fixed", writer.build().substr(0, static_cast<std::size_t>(writer.recordPosition(1) + 10)));
        ArchiveBuilder cut;
        cut.setMinimumSize(0);
        cut.setPreamble(std::string(470, 'p'));
        cut.addRaw({100, 0, 0, 0, 0, keb::encodeName("cut")});
        save("cut-name", cut.build());
    }
    return failures == 0 ? 0 : 1;
}
