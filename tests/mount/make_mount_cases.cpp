// Writes the archives that scripts/check_mount.sh mounts, each made by the fixture builder:
//   make_mount_cases DIR
//   DIR/conflicts.keb  names replaced by later entries, conflicts between files and directories,
//                      both separators, "." and empty parts, inverted and empty entries
//   DIR/cp1252.keb     names stored in code page 1252
//   DIR/big.keb        a 48 MiB entry stored inverted and one stored plain
//   DIR/past.keb       an entry whose data runs past the end of the file, after one of its name
//   DIR/cut.keb        a directory that ends before its entry count says
//   DIR/bad.keb        600 bytes with no marker: not an archive
#include <cstdio>
#include <string>

#include "testing/archive_builder.h"

namespace {

bool save(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return file != nullptr && std::fclose(file) == 0 && ok;
}

std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_mount_cases DIR\n", stdout);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    keb::ArchiveBuilder conflicts;
    conflicts.add("same.txt", "first\n");
    conflicts.add("dir\\same.txt", "one\n");
    conflicts.add("same.txt", "second, longer\n");
    conflicts.add("dir/same.txt", "two\n", 1);
    conflicts.add("file", "a file\n");
    conflicts.add("file\\under", "under a file\n");
    conflicts.add("made\\child", "makes a directory\n");
    conflicts.add("made", "a directory's name\n");
    conflicts.add("a\\.\\b\\\\c.bin", pattern(70000, 1), 1);
    conflicts.add("empty", "");
    conflicts.add("deep\\1\\2\\3\\4\\5\\6\\7\\8\\leaf", "deep\n");
    conflicts.add("..\\outside", "refused\n");
    ok = ok && save(dir + "/conflicts.keb", conflicts.build());

    keb::ArchiveBuilder cp1252;
    cp1252.add("caf\xE9\\men\xFA.txt", "in code page 1252\n");
    cp1252.add("plain.txt", "ASCII\n");
    ok = ok && save(dir + "/cp1252.keb", cp1252.build());

    keb::ArchiveBuilder big;
    big.add("big-inverted.bin", pattern(48u << 20, 2), 1);
    big.add("big-plain.bin", pattern(48u << 20, 3));
    ok = ok && save(dir + "/big.keb", big.build());

    keb::ArchiveBuilder past;
    past.add("same", "kept\n");
    past.add("other", "shown\n");
    keb::RawRecord record;
    record.nameField = keb::encodeName("same");
    record.nameLength = static_cast<std::uint32_t>(record.nameField.size());
    record.size = 4096;
    record.offset = 0;
    past.addRaw(record);
    ok = ok && save(dir + "/past.keb", past.build());

    // No padding: the bytes after the one record are its data, too few for a second record.
    keb::ArchiveBuilder cut;
    cut.setPreamble(std::string(480, 'K'));
    cut.setMinimumSize(0);
    cut.add("before.txt", "before the cut\n");
    cut.setEntryCount(1000);
    ok = ok && save(dir + "/cut.keb", cut.build());

    ok = ok && save(dir + "/bad.keb", std::string(600, 'x'));
    if (!ok) {
        std::printf("can't write the archives in '%s'\n", dir.c_str());
        return 1;
    }
    return 0;
}
