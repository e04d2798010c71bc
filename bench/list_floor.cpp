// The floor of a listing: writes bytes that are in memory already to standard output, as a listing
// that cost nothing to format would. bench/run.sh gives it the listing that kebunpack printed, so
// that both write the same bytes; the file is read whole with one read before the first write, and
// written in blocks of 64 KiB.
//
//   list_floor FILE > /dev/null
//
// POSIX only, like bench/run.sh.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: list_floor FILE\n", stderr);
        return 2;
    }
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || ::fstat(file, &info) != 0) {
        std::fprintf(stderr, "list_floor: can't open '%s': %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    if (::read(file, &text[0], text.size()) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "list_floor: can't read '%s'\n", argv[1]);
        return 2;
    }
    ::close(file);
    constexpr std::size_t kBlock = 64 * 1024;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t take = text.size() - at < kBlock ? text.size() - at : kBlock;
        const ssize_t put = ::write(STDOUT_FILENO, text.data() + at, take);
        if (put <= 0) {
            std::fprintf(stderr, "list_floor: can't write: %s\n", std::strerror(errno));
            return 1;
        }
        at += static_cast<std::size_t>(put);
    }
    return 0;
}
