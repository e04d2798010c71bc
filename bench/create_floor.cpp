// The floor of extracting many small files: makes the files that a manifest names (written by
// make_bench_data beside the archive) under the working directory, with nothing but the system calls
// that cannot be avoided: one mkdir per directory, and per file one open that creates it, its writes
// and one close.
//
//   create_floor MANIFEST            (lines "d PATH" and "f SIZE PATH", paths with '/')
//   create_floor MANIFEST ARCHIVE
//   create_floor -2 MANIFEST
//   create_floor -2c MANIFEST
//
// With the manifest alone, each file's bytes come from memory (a fixed pattern, already in the
// processor's cache): the cost of the calls and nothing else. With the archive too, they are its
// bytes, read from it as any extractor must: the entries' data lies at the archive's end in the
// manifest's order, and is read in blocks of 128 KiB, each file written from the block that holds
// it. What the second costs beyond the first is the least that reading the data adds; its files are
// the archive's, so the bench can compare them with the tree.
//
// With -2, the same calls from memory on two threads: the directories first, then every other file
// on each thread. kebunpack writes small files on two threads where the processor has two, so this
// is the floor a single thread cannot go below but two can. With -2c, the files are dealt in two
// contiguous halves instead, one to each thread: where the files come directory by directory, the
// two threads then work in different directories most of the time, which is faster there (two
// creates in one directory take turns at its lock); the floor of two threads is the faster of the two.
//
// The manifest is read whole with one read before the first call. POSIX only, like bench/run.sh.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The archive's data, read in order in blocks of 128 KiB.
struct DataSource {
    int file = -1;
    std::uint64_t left = 0;  // bytes of the data not yet read
    static constexpr std::size_t kBlock = 128 * 1024;
    alignas(4096) char block[kBlock];
    std::size_t at = 0;
    std::size_t fill = 0;

    // The next `size` bytes (at most what is left of the block, and at least one): sets `take`.
    const char* next(std::size_t size, std::size_t& take) {
        if (at == fill) {
            const std::size_t want = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
            const ssize_t got = want == 0 ? 0 : ::read(file, block, want);
            if (got <= 0) return nullptr;
            at = 0;
            fill = static_cast<std::size_t>(got);
            left -= fill;
        }
        take = fill - at < size ? fill - at : size;
        const char* bytes = block + at;
        at += take;
        return bytes;
    }
};

DataSource source;

char pattern[1 << 16];

struct FileToMake {
    const char* path;
    std::size_t size;
};

// Makes one file of `size` bytes at `path`, from the archive's data when it is read, from the
// pattern otherwise; returns how many calls failed.
int makeFile(const char* path, std::size_t size) {
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return 1;
    int failures = 0;
    while (size > 0) {
        std::size_t take = size < sizeof pattern ? size : sizeof pattern;
        const char* bytes = pattern;
        if (source.file >= 0 && (bytes = source.next(size, take)) == nullptr) {
            ++failures;
            break;
        }
        if (::write(file, bytes, take) != static_cast<ssize_t>(take)) {
            ++failures;
            break;
        }
        size -= take;
    }
    if (::close(file) != 0) ++failures;
    return failures;
}

// Makes the files [first, end) of `files`, every `step`-th; returns how many calls failed.
int makeFiles(const std::vector<FileToMake>& files, std::size_t first, std::size_t end, std::size_t step) {
    int failures = 0;
    for (std::size_t k = first; k < end; k += step) failures += makeFile(files[k].path, files[k].size);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const bool halves = argc == 3 && std::strcmp(argv[1], "-2c") == 0;
    const bool twoThreads = halves || (argc == 3 && std::strcmp(argv[1], "-2") == 0);
    if (twoThreads) {
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::puts("usage: create_floor MANIFEST [ARCHIVE] | create_floor -2 MANIFEST | create_floor -2c MANIFEST");
        return 2;
    }
    const int manifest = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (manifest < 0 || ::fstat(manifest, &info) != 0) {
        std::printf("create_floor: can't open '%s': %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    if (::read(manifest, &text[0], text.size()) != static_cast<ssize_t>(text.size())) {
        std::printf("create_floor: can't read '%s'\n", argv[1]);
        return 2;
    }
    ::close(manifest);
    if (argc == 3) {
        // The data is the sum of the files' sizes, at the archive's end.
        std::uint64_t total = 0;
        for (const char* line = text.c_str(); *line != '\0';) {
            if (line[0] == 'f') total += std::strtoull(line + 2, nullptr, 10);
            const char* end = std::strchr(line, '\n');
            if (end == nullptr) break;
            line = end + 1;
        }
        source.file = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        struct stat archive;
        if (source.file < 0 || ::fstat(source.file, &archive) != 0 || static_cast<std::uint64_t>(archive.st_size) < total ||
            ::lseek(source.file, static_cast<off_t>(archive.st_size - static_cast<off_t>(total)), SEEK_SET) < 0) {
            std::printf("create_floor: can't read the data of '%s'\n", argv[2]);
            return 2;
        }
        source.left = total;
    }

    for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<char>(i * 131u);
    int failures = 0;
    std::vector<FileToMake> files;  // with -2: made once every directory is
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        text[end] = '\0';
        char* line = &text[at];
        at = end + 1;
        if (line[0] == 'd') {
            if (::mkdir(line + 2, 0777) != 0) ++failures;
        } else if (line[0] == 'f') {
            char* path = nullptr;
            std::size_t size = std::strtoul(line + 2, &path, 10);
            if (twoThreads) {
                files.push_back({path + 1, size});
                continue;
            }
            failures += makeFile(path + 1, size);
        }
    }
    if (twoThreads) {
        int helperFailures = 0;
        const std::size_t half = (files.size() + 1) / 2;
        std::thread helper([&] {
            helperFailures = halves ? makeFiles(files, half, files.size(), 1) : makeFiles(files, 1, files.size(), 2);
        });
        failures += halves ? makeFiles(files, 0, half, 1) : makeFiles(files, 0, files.size(), 2);
        helper.join();
        failures += helperFailures;
    }
    if (failures != 0) std::printf("create_floor: %d calls failed\n", failures);
    return failures == 0 ? 0 : 1;
}
