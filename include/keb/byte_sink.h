// Where bytes go when the library hands them out: a streamed archive (ArchiveWriter) or an entry's
// decoded data (ArchiveReader::copyEntry). The library never touches the disk on its own account
// except for the archive it reads; the caller supplies the sink.
#pragma once

#include <cstddef>

namespace keb {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all `size` bytes, or returns false (the sink keeps its own reason).
    virtual bool write(const void* bytes, std::size_t size) = 0;
};

}  // namespace keb
