// Writes the sample archive shipped in examples/: a few files, one stored inverted, one in a
// subdirectory. Usage: make_sample OUTPUT.keb
//
// With --hostile, writes instead an archive whose names try to leave the directory they are
// extracted into (a parent part, an absolute name, a drive, a control byte, a directory part
// named `link` where scripts/check_library.sh puts a link), beside ordinary ones: extraction must
// refuse the same names whichever front end calls it. Usage: make_sample --hostile OUTPUT.keb
// With --repeated, an archive that holds one name twice with different data, beside another entry,
// which a writer never makes: the Python package's tests read which of the two a name gives.
#include <cstdio>
#include <string>

#include "testing/archive_builder.h"

int main(int argc, char** argv) {
    const bool hostile = argc == 3 && std::string(argv[1]) == "--hostile";
    const bool repeated = argc == 3 && std::string(argv[1]) == "--repeated";
    if (argc != 2 && !hostile && !repeated) {
        std::fputs("usage: make_sample [--hostile | --repeated] OUTPUT.keb\n", stdout);
        return 2;
    }
    const char* output = argv[argc - 1];
    keb::ArchiveBuilder writer;
    if (hostile) {
        writer.add("ok\\first.txt", "an ordinary file\n");
        writer.add("..\\up.txt", "outside\n");
        writer.add("\\absolute.txt", "outside\n");
        writer.add("/absolute.txt", "outside\n");
        writer.add("ok\\..\\..\\up.txt", "outside\n");
        writer.add("C:drive.txt", "a drive\n");
        writer.add("bell\x07.txt", "a control byte\n");
        writer.add("link\\through.txt", "through a link\n");
        writer.add("ok\\", "no file name\n");
        writer.add("ok\\inverted.bin", "stored inverted\n", 1);
        writer.add("aux.txt", "a device name on Windows\n");
        writer.add("last\\.\\file.txt", "a dot part\n");
    } else if (repeated) {
        writer.add("twice.txt", "the first\n");
        writer.add("other.txt", "between them\n");
        writer.add("twice.txt", "the second, which extraction keeps\n");
    } else {
        writer.setPreamble("KEB sample archive\r\n");
        writer.add("readme.txt", "This archive was made by kebunpack's own archive writer.\n");
        writer.add("maps\\one.bin", std::string("\x00\x01\x02\x03\xFE\xFF map data\n", 17), 1);
        std::string table;
        for (int row = 0; row < 40; ++row) table += "row " + std::to_string(row) + ": " + std::string(row % 7 + 1, '*') + "\n";
        writer.add("data\\tables\\stars.txt", table);
    }
    const std::string archive = writer.build();
    std::FILE* file = std::fopen(output, "wb");
    if (file == nullptr || std::fwrite(archive.data(), 1, archive.size(), file) != archive.size() ||
        std::fclose(file) != 0) {
        std::printf("can't write '%s'\n", output);
        return 1;
    }
    return 0;
}
