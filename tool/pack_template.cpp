#include "tool/pack_template.h"

#include "keb/platform/file_stream.h"

namespace keb {

bool openArchiveHead(PackReporter& reporter, const char* typedPath, const char* shownPath, ArchiveReader& reader,
                     ArchiveHead& head) {
    const OpenFailure failure = openArchive(reader, typedPath);
    if (failure != OpenFailure::None) {
        reporter.archiveNotRead(failure, shownPath, reader.readError());
        return false;
    }
    reader.stream().identity(head.identity);
    // The preamble is shorter than 512 bytes and the header lies within the accepted file.
    head.preamble.resize(static_cast<std::size_t>(reader.header().markerPosition));
    platform::InputFile& stream = reader.stream();
    stream.seek(0);
    if (stream.read(&head.preamble[0], head.preamble.size()) != head.preamble.size() ||
        stream.read(head.header, kHeaderSize) != kHeaderSize) {
        if (stream.failed()) {
            reporter.archiveNotRead(OpenFailure::ReadFailed, shownPath, stream.status().message());
        } else {
            reporter.archiveNotRead(OpenFailure::NotKeb, shownPath, nullptr);
        }
        return false;
    }
    return true;
}

bool readTemplate(PackReporter& reporter, const char* typedPath, Template& result) {
    const std::string shown = shownName(typedPath);
    const char* path = shown.c_str();
    ArchiveReader reader;
    if (!openArchiveHead(reporter, typedPath, path, reader, result)) return false;
    const auto note = [&](std::uint32_t index, const DirectoryEntry& entry, EntryStatus status) {
        // A name too long to read is too long to pack: no file can match it.
        if (status == EntryStatus::NameTooLong) return;
        // Of two entries with one name, unpacking leaves the later one's file, so its fields count.
        TemplateEntry& kept = result.entries[reader.name()];
        kept.index = index;
        kept.inverted = entry.inverted;
        kept.reserved = entry.reserved;
    };
    return walkDirectory(reporter, reader, path, note);
}

}  // namespace keb
