// Writes the sample archive shipped in examples/: a few files, one stored inverted, one in a
// subdirectory. Usage: make_sample OUTPUT.keb
#include <cstdio>
#include <string>

#include "testing/archive_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_sample OUTPUT.keb\n", stdout);
        return 2;
    }
    keb::ArchiveBuilder writer;
    writer.setPreamble("KEB sample archive\r\n");
    writer.add("readme.txt", "This archive was made by kebunpack's own archive writer.\n");
    writer.add("maps\\one.bin", std::string("\x00\x01\x02\x03\xFE\xFF map data\n", 17), 1);
    std::string table;
    for (int row = 0; row < 40; ++row) table += "row " + std::to_string(row) + ": " + std::string(row % 7 + 1, '*') + "\n";
    writer.add("data\\tables\\stars.txt", table);
    const std::string archive = writer.build();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(archive.data(), 1, archive.size(), file) != archive.size() ||
        std::fclose(file) != 0) {
        std::printf("can't write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
