// The floors of extraction on Windows, with nothing but the system calls that cannot be avoided, so
// that kebunpack.exe is measured against the same system (or Wine) doing the least it could:
//
//   win_floor copy FROM TO       copies the file FROM to the new file TO with ReadFile and WriteFile
//                                in blocks of 1 MiB (the floor of extracting large files)
//   win_floor create MANIFEST    makes the files and directories that MANIFEST names (written by
//                                make_bench_data: lines "d PATH" and "f SIZE PATH", '/' between
//                                parts) under the working directory, from memory: CreateDirectoryA
//                                per directory; CreateFileA, WriteFile and CloseHandle per file
//
// The data of `create` is a fixed pattern, not the archive's: the floor is the cost of the calls.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int copyFile(const char* from, const char* to) {
    const HANDLE in = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE out = CreateFileA(to, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        std::printf("win_floor: can't open '%s' or create '%s' (error %lu)\n", from, to, GetLastError());
        return 2;
    }
    static char block[1 << 20];
    while (true) {
        DWORD got = 0;
        if (!ReadFile(in, block, sizeof block, &got, nullptr)) return 1;
        if (got == 0) break;
        DWORD put = 0;
        if (!WriteFile(out, block, got, &put, nullptr) || put != got) return 1;
    }
    CloseHandle(in);
    return CloseHandle(out) ? 0 : 1;
}

int createFiles(const char* manifestPath) {
    const HANDLE manifest =
        CreateFileA(manifestPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    if (manifest == INVALID_HANDLE_VALUE || !GetFileSizeEx(manifest, &size)) {
        std::printf("win_floor: can't open '%s' (error %lu)\n", manifestPath, GetLastError());
        return 2;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!ReadFile(manifest, &text[0], static_cast<DWORD>(text.size()), &got, nullptr) || got != text.size()) return 2;
    CloseHandle(manifest);

    static char pattern[1 << 16];
    for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<char>(i * 131u);
    int failures = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        text[end] = '\0';
        char* line = &text[at];
        at = end + 1;
        for (char* p = line; *p != '\0'; ++p) {
            if (*p == '/') *p = '\\';
        }
        if (line[0] == 'd') {
            if (!CreateDirectoryA(line + 2, nullptr)) ++failures;
        } else if (line[0] == 'f') {
            char* path = nullptr;
            unsigned long left = std::strtoul(line + 2, &path, 10);
            const HANDLE file = CreateFileA(path + 1, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                ++failures;
                continue;
            }
            while (left > 0) {
                const DWORD take = left < sizeof pattern ? static_cast<DWORD>(left) : static_cast<DWORD>(sizeof pattern);
                DWORD put = 0;
                if (!WriteFile(file, pattern, take, &put, nullptr) || put != take) {
                    ++failures;
                    break;
                }
                left -= take;
            }
            if (!CloseHandle(file)) ++failures;
        }
    }
    if (failures != 0) std::printf("win_floor: %d calls failed\n", failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "copy") == 0) return copyFile(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "create") == 0) return createFiles(argv[2]);
    std::puts("usage: win_floor copy FROM TO | win_floor create MANIFEST");
    return 2;
}
