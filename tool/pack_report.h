// What kebpack's ways of writing an archive (packing files, and editing an archive) say alike: the
// refusals of a layout the format cannot hold, and the last line of a run that wrote nothing; and the
// sink through which a layout's header and directory reach the output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "keb/archive_writer.h"
#include "keb/archive_reader.h"
#include "keb/platform/file_stream.h"
#include "keb/platform/platform.h"

namespace keb {

// What an existing archive that kebpack takes from (a template, or the archive being edited) lends
// to the one it writes: everything a reader leaves uninterpreted; and which file it is.
struct ArchiveHead {
    std::string preamble;
    unsigned char header[kHeaderSize] = {};
    platform::FileIdentity identity;
};

// Opens and accepts the archive at `typedPath` with `reader`, and reads its preamble and header into
// `head`, leaving the reader at the first record. Reports a failure with kebunpack's own messages,
// the path shown as `shownPath`, and returns false.
bool openArchiveHead(std::FILE* out, const char* typedPath, const char* shownPath, ArchiveReader& reader,
                     ArchiveHead& head);

// Reports a walk status that ends the walk (a directory cut short at entry `index`, or a read error)
// with kebunpack's own messages. Returns whether the walk ends.
bool walkEnds(std::FILE* out, EntryStatus status, const ArchiveReader& reader, const char* shownPath,
              std::uint32_t index);

std::string decimal(std::uint64_t value);

// Reports the problem that `check` found in `layout`, if any. Returns whether there was none.
bool reportLayout(std::FILE* out, const LayoutCheck& check, const ArchiveWriter& layout);

// Says that the archive (shown as `shownPath`) was not written. Returns the exit status for that.
int notWritten(std::FILE* out, const char* shownPath);

// A layout's bytes into an output file.
class OutputSink : public ByteSink {
public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    bool write(const void* bytes, std::size_t size) override { return file_.write(bytes, size); }

private:
    platform::OutputFile& file_;
};

}  // namespace keb
