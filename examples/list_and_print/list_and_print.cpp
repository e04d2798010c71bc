// A user of the installed KEB library (find_package(keb), keb::keb):
//   list_and_print ARCHIVE          lists every entry: its name (escaped, so that no byte of it can
//                                   drive the terminal), a tab and its size
//   list_and_print ARCHIVE NAME     writes the data of the entry NAME to standard output, as raw bytes
#include <cstdio>
#include <cstring>

#include "keb/archive_reader.h"
#include "keb/names.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: list_and_print ARCHIVE [NAME]\n", stderr);
        return 2;
    }
    keb::ArchiveReader reader;
    keb::Status status = reader.open(argv[1]);
    if (status) status = reader.accept();
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", argv[1], status.message());
        return 2;
    }
    for (std::uint32_t index = 0; index < reader.entryCount(); ++index) {
        keb::DirectoryEntry entry;
        const keb::EntryStatus read = reader.readEntry(entry);
        if (read == keb::EntryStatus::NameTooLong) continue;  // skipped; the next record follows
        if (read != keb::EntryStatus::Ok) {                   // the directory ends here
            std::fprintf(stderr, "%s: the directory is damaged at entry %u\n", argv[1], index + 1);
            return 2;
        }
        if (argc == 2) {
            // A name is the archive's bytes: control bytes in it would drive the terminal.
            char shown[keb::escapedSize(keb::kMaxNameField)];
            keb::escapeName(reader.name(), shown);
            std::printf("%s\t%u\n", shown, static_cast<unsigned>(entry.size));
        } else if (std::strcmp(reader.name(), argv[2]) == 0) {
            // Standard output through the library's output file, which keeps every byte as it is.
            static keb::platform::OutputFile out;
            out.attach(keb::platform::standardOutputForData());
            char block[4096];
            reader.startEntry(entry);
            while (std::size_t got = reader.read(block, sizeof block)) out.write(block, got);
            if (!reader.dataStatus()) std::fprintf(stderr, "%s: %s\n", argv[2], reader.dataStatus().message());
            return out.detach() && reader.dataStatus() ? 0 : 1;
        }
    }
    if (argc == 2) return 0;
    std::fprintf(stderr, "%s: no such entry\n", argv[2]);
    return 1;
}
