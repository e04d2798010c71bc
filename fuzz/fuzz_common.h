// Shared by the fuzz targets: a scratch directory per process, whole-file writes, and a check of
// what the tool printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace keb_fuzz {

// Stops the run as a finding: libFuzzer saves the input that led here.
[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "keb fuzz finding: %s\n", what);
    std::abort();
}

// A fresh directory under $TMPDIR (or /tmp), created once per process.
inline std::string makeScratchDirectory(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) finding("cannot create the scratch directory");
    return pattern;
}

namespace detail {
inline int removeOne(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
}  // namespace detail

// Removes `path` and everything below it, without following symbolic links.
inline void removeTree(const std::string& path) {
    ::nftw(path.c_str(), detail::removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

inline void writeWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) finding("cannot write a scratch file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0) finding("cannot write a scratch file");
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

// Reads up to `capacity` bytes of a file; -1 when it cannot be opened.
inline long readWholeFile(const std::string& path, char* buffer, std::size_t capacity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < capacity) {
        const ssize_t got = ::read(fd, buffer + done, capacity - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return static_cast<long>(done);
}

// The tool's output goes to a fixed in-memory buffer, so that it can be checked without a file.
class OutputCapture {
public:
    OutputCapture() {
        file_ = fmemopen(buffer_, sizeof buffer_, "w");
        if (file_ == nullptr) finding("cannot open the output capture");
    }
    std::FILE* start() {
        std::rewind(file_);
        return file_;
    }
    // Whatever names the archive holds, the tool never prints a control byte other than the line
    // feeds and the tab of its own messages, nor a C1 control character in UTF-8 (0xC2 0x80-0x9F):
    // a name must not be able to drive the terminal.
    void check() {
        std::fflush(file_);
        long size = std::ftell(file_);
        if (size < 0) finding("cannot measure the output");
        if (static_cast<std::size_t>(size) > sizeof buffer_) size = sizeof buffer_;
        for (long i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer_[i]);
            if (((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)) finding("a control byte was printed");
            if (c == 0xC2 && i + 1 < size && static_cast<unsigned char>(buffer_[i + 1]) < 0xA0 &&
                static_cast<unsigned char>(buffer_[i + 1]) >= 0x80) {
                finding("a C1 control character was printed");
            }
        }
    }

    // What the tool printed (after check()), for a finding's report.
    std::string text() {
        std::fflush(file_);
        const long size = std::ftell(file_);
        return std::string(buffer_, size > 0 ? static_cast<std::size_t>(size) : 0);
    }

private:
    char buffer_[1 << 20];
    std::FILE* file_ = nullptr;
};

inline void checkStatus(int status) {
    if (status < 0 || status > 2) finding("exit status outside 0-2");
}

}  // namespace keb_fuzz
