// Reading an existing archive for packing: the template whose fields a new archive takes, and the
// archive that an edit rewrites. Only its preamble, header and directory are read, through the
// reader's walk. Private to the library.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "archive/pack_report.h"
#include "keb/archive_open.h"
#include "keb/archive_reader.h"
#include "keb/format.h"
#include "keb/platform/platform.h"

namespace keb {

// What an existing archive that packing takes from (a template, or the archive being edited) lends
// to the one it writes: everything a reader leaves uninterpreted; and which file it is.
struct ArchiveHead {
    std::string preamble;
    unsigned char header[kHeaderSize] = {};
    platform::FileIdentity identity;
};

// Opens and accepts the archive at `typedPath` with `reader`, and reads its preamble and header into
// `head`, leaving the reader at the first record. Reports a failure and returns false.
bool openArchiveHead(PackReport& report, const char* typedPath, ArchiveReader& reader, ArchiveHead& head);

// Walks the directory of the archive that `reader` has accepted, handing each record to
// `visit(index, entry, status)`, with status Ok, or NameTooLong for a record whose name the reader
// could not take. A directory cut short, or a read error, ends the walk: it is reported and the
// result is false. The reader stays open, for a caller that goes on to copy entries' data.
template <typename Visit>
bool walkDirectory(PackReport& report, ArchiveReader& reader, const char* archivePath, Visit visit) {
    const std::uint32_t count = reader.entryCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        DirectoryEntry entry;
        const EntryStatus status = reader.readEntry(entry);
        if (endsWalk(status)) {
            report.walkEnded(status, archivePath, index, count, reader.error());
            return false;
        }
        visit(index, entry, status);
    }
    return true;
}

// What a template lends to each entry of the same name.
struct TemplateEntry {
    std::size_t index = 0;  // its place in the template's directory
    std::uint32_t inverted = 0;
    std::uint32_t reserved = 0;
};

struct Template : ArchiveHead {
    std::unordered_map<std::string, TemplateEntry> entries;  // by stored name
};

// Reads the template's preamble, header and directory (not its data). Reports failures and returns
// false.
bool readTemplate(PackReport& report, const char* typedPath, Template& result);

}  // namespace keb
