#include "archive/pack_template.h"

namespace keb {

bool openArchiveHead(PackReport& report, const char* typedPath, ArchiveReader& reader, ArchiveHead& head) {
    const OpenFailure failure = openArchive(reader, typedPath);
    if (failure != OpenFailure::None) {
        report.archiveNotRead(failure, typedPath, reader.error());
        return false;
    }
    reader.identity(head.identity);
    if (const Status read = reader.readHead(head.preamble, head.header); !read) {
        // The head lies within the file the reader has just accepted: only a failing read, or a
        // file cut short since, stops this.
        report.archiveNotRead(read.isIoError() ? OpenFailure::ReadFailed : OpenFailure::NotKeb, typedPath, read);
        return false;
    }
    return true;
}

bool readTemplate(PackReport& report, const char* typedPath, Template& result) {
    ArchiveReader reader;
    if (!openArchiveHead(report, typedPath, reader, result)) return false;
    const auto note = [&](std::uint32_t index, const DirectoryEntry& entry, EntryStatus status) {
        // A name too long to read is too long to pack: no file can match it.
        if (status == EntryStatus::NameTooLong) return;
        // Of two entries with one name, unpacking leaves the later one's file, so its fields count.
        TemplateEntry& kept = result.entries[reader.name()];
        kept.index = index;
        kept.inverted = entry.inverted;
        kept.reserved = entry.reserved;
    };
    return walkDirectory(report, reader, typedPath, note);
}

}  // namespace keb
