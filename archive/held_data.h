// The data that an edit plan holds for its entries until it is committed: bytes a caller handed
// over, and files taken at the call. The first few MiB stay in memory; the rest goes into one file
// beside the archive that has no name (platform::createHoldingFileIn), so that nothing of it
// outlives the plan, even a process killed, and a plan of gigabytes takes a few MiB of memory.
// Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "keb/status.h"

namespace keb {

class HeldData {
public:
    // Data beyond this many bytes goes into the file.
    static constexpr std::size_t kMemoryLimit = 8 * 1024 * 1024;

    // Where held data lies: in memory, or in the file, from `offset`.
    struct Place {
        std::uint64_t offset = 0;
        bool inFile = false;
    };

    // The file, if one is needed, is made in `directory` (as the platform spells it; "" is the
    // working directory) with a temporary name of the archive `target` there, through `disk`.
    HeldData(platform::Disk& disk, std::string directory, std::string target)
        : disk_(disk), directoryPath_(std::move(directory)), target_(std::move(target)) {}
    ~HeldData();
    HeldData(const HeldData&) = delete;
    HeldData& operator=(const HeldData&) = delete;

    // Holds a copy of `size` bytes.
    Status append(const void* data, std::size_t size, Place& place);
    // Holds a copy of the whole file at `path` as it is now; its size in `size`.
    Status appendFile(const char* path, Place& place, std::uint64_t& size);
    // Holds what `read` gives until it gives nothing, `size` bytes if it keeps its word: it is asked
    // for at most one byte more, so that a source that is longer stops at `size` + 1. What it gave in
    // `got`; a failure of `read` is returned.
    Status appendReader(const std::function<Status(void*, std::size_t, std::size_t&)>& read, std::uint64_t size,
                        Place& place, std::uint64_t& got);
    // Up to `size` bytes of what is held at `place`, from `from` bytes into it.
    Status read(const Place& place, std::uint64_t from, void* buffer, std::size_t size, std::size_t& got);
    // Lets everything go.
    void clear();

private:
    // Holds what `read` gives until it gives nothing (or, `bounded`, more than `expected`), in memory
    // when `expected` bytes fit there; what it gave in `got`.
    Status appendStream(const std::function<Status(void*, std::size_t, std::size_t&)>& read, std::uint64_t expected,
                        bool bounded, Place& place, std::uint64_t& got);
    Status openFile();
    Status writeFile(const void* data, std::size_t size);

    platform::Disk& disk_;
    std::string directoryPath_;
    std::string target_;
    std::string memory_;
    platform::Directory directory_;
    platform::NativeHandle file_ = platform::kInvalidHandle;
    std::uint64_t fileSize_ = 0;
};

}  // namespace keb
