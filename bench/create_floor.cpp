// The floor of extracting many small files: makes the files that a manifest names (written by
// make_bench_data beside the archive) under the working directory, from memory, with nothing but the
// system calls that cannot be avoided: one mkdir per directory, and per file one open that creates
// it, its writes and one close. The data is a fixed pattern, not the archive's: the floor is the
// cost of the calls, which does not depend on the bytes.
//
//   create_floor MANIFEST     (lines "d PATH" and "f SIZE PATH", paths with '/')
//
// The manifest is read whole with one read before the first call. POSIX only, like bench/run.sh.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::puts("usage: create_floor MANIFEST");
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

    static char pattern[1 << 16];
    for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<char>(i * 131u);
    int failures = 0;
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
            const int file = ::open(path + 1, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (file < 0) {
                ++failures;
                continue;
            }
            while (size > 0) {
                const std::size_t take = size < sizeof pattern ? size : sizeof pattern;
                if (::write(file, pattern, take) != static_cast<ssize_t>(take)) {
                    ++failures;
                    break;
                }
                size -= take;
            }
            if (::close(file) != 0) ++failures;
        }
    }
    if (failures != 0) std::printf("create_floor: %d calls failed\n", failures);
    return failures == 0 ? 0 : 1;
}
