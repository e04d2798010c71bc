// What kebpack's ways of writing an archive (packing files, and editing an archive) say alike: the
// refusals of a layout the format cannot hold, and the last line of a run that wrote nothing; and the
// sink through which a layout's header and directory reach the output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive_layout.h"
#include "platform/file_stream.h"

namespace keb {

std::string decimal(std::uint64_t value);

// Reports the problem that `check` found in `layout`, if any. Returns whether there was none.
bool reportLayout(std::FILE* out, const LayoutCheck& check, const ArchiveLayout& layout);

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
