// Windows half of the platform layer: Win32 file handles with 64-bit positions. Every path goes to the
// wide-character ("W") calls, converted from the code page of the tool's names (the ANSI code page,
// or UTF-8 after usePathsInUtf8(true)) and made absolute with the \\?\ prefix, so that a
// path may be as long as the system allows (32 767 characters) rather than MAX_PATH (260). That
// prefix passes a path on unnormalised; GetFullPathNameW normalises it first, and entry names never
// hold what normalising would change (the name check refuses ".." parts, trailing dots and spaces,
// device names and colons). Backslashes need no rewriting. Files are opened sharing read, write and
// delete, so that kebunpack never locks other programs out of the archive or of what it writes.
#include "keb/ascii.h"
#include "keb/platform/platform.h"
#include "platform/console.h"
#include "platform/temporary_files.h"
#include "platform/temporary_name.h"
#include "platform/unfinished_record.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace keb::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The failure that the system error `error` means, in the system's own words.
Status systemError(DWORD error) {
    Status::Code code = Status::Code::IoError;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: code = Status::Code::NotFound; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: code = Status::Code::NoSpace; break;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED: code = Status::Code::Unsupported; break;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_NEGATIVE_SEEK: code = Status::Code::InvalidArgument; break;
        default: break;
    }
    char text[256];
    DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                sizeof text, nullptr);
    if (size == 0) {
        std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(error));
        return Status::error(code, text);
    }
    // System messages end in ".\r\n"; the caller's sentence brings its own full stop.
    while (size > 0 && (text[size - 1] == '\r' || text[size - 1] == '\n' || text[size - 1] == ' ')) --size;
    if (size > 0 && text[size - 1] == '.') --size;
    return Status::error(code, std::string(text, size));
}

// The failure of the call that has just failed, from the thread's last error. The helpers below
// that return bool leave the reason there, as the system's own calls do.
Status fail() { return systemError(GetLastError()); }

// The code page that the narrow paths given to this layer are in.
UINT pathCodePage = CP_ACP;

bool widen(const char* text, UINT codePage, std::wstring& wide) {
    const int size = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (size <= 0) return false;
    wide.assign(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, text, -1, &wide[0], size);
    wide.resize(static_cast<std::size_t>(size) - 1);
    return true;
}

// `wide` in `codePage`, with no best-fit replacement; `held` is cleared when a character had to
// be replaced by '?'.
std::string narrow(const wchar_t* wide, UINT codePage, bool& held) {
    BOOL usedDefault = FALSE;
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* used = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int size = WideCharToMultiByte(codePage, flags, wide, -1, nullptr, 0, nullptr, used);
    held = size > 0;
    if (size <= 0) return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, flags, wide, -1, &text[0], size, nullptr, used);
    text.resize(static_cast<std::size_t>(size) - 1);
    if (usedDefault) held = false;
    return text;
}

// A path given in full (C:\dir\con.keb, or \\server\share\x) normalised as the system does,
// but by its parts alone: the system takes a last part named after a device (CON, NUL, COM1, with
// any extension) for that device even in a full path, where only a prefix of \\?\ reaches the file
// of that name. Separators become '\\', empty and "." parts go, ".." takes the part before it away
// (never the drive or share), and trailing dots and spaces of each part are dropped, as the system
// drops them. False for a path that is not given in full.
bool fullPathByParts(const std::wstring& path, std::wstring& result) {
    std::wstring root;
    std::size_t at = 0;
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 3 && path[1] == L':' && separator(path[2]) &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
        root = L"\\\\?\\" + path.substr(0, 2) + L"\\";
        at = 3;
    } else if (path.size() > 2 && separator(path[0]) && separator(path[1]) && !separator(path[2]) &&
               path[2] != L'?' && path[2] != L'.') {
        // \\server\share\: both parts belong to the root.
        std::size_t end = 2;
        for (int part = 0; part < 2; ++part) {
            while (end < path.size() && !separator(path[end])) ++end;
            if (part == 0 && end < path.size()) ++end;
        }
        std::wstring share = path.substr(2, end - 2);
        for (wchar_t& c : share) c = separator(c) ? L'\\' : c;
        root = L"\\\\?\\UNC\\" + share + L"\\";
        at = end;
    } else {
        return false;
    }
    std::vector<std::wstring> parts;
    while (at <= path.size()) {
        std::size_t end = at;
        while (end < path.size() && !separator(path[end])) ++end;
        std::wstring part = path.substr(at, end - at);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != L".") {
            while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
            if (!part.empty()) parts.push_back(part);
        }
        at = end + 1;
    }
    result = root;
    for (std::size_t i = 0; i < parts.size(); ++i) result += (i == 0 ? L"" : L"\\") + parts[i];
    return true;
}

// The path as the wide calls take it: absolute (relative paths from the working directory),
// normalised, and prefixed with \\?\ (\\?\UNC\ for a share); a device path stays as it is.
bool widePath(const char* path, std::wstring& result) {
    std::wstring wide;
    if (!widen(path, pathCodePage, wide)) return false;
    if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) {
        result = wide;
        return true;
    }
    if (wide.empty()) wide = L".";
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (size == 0 || size >= full.size()) return false;
    full.resize(size);
    // A full path whose last part is a device's name reaches the file of that name, not the device
    // (a dropped con.keb); a path that names the device itself is \\.\CON, kept as it is above.
    if (full.compare(0, 4, L"\\\\.\\") == 0 && fullPathByParts(wide, result)) return true;
    if (full.compare(0, 4, L"\\\\.\\") == 0 || full.compare(0, 4, L"\\\\?\\") == 0) {
        result = full;
    } else if (full.compare(0, 2, L"\\\\") == 0) {
        result = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        result = L"\\\\?\\" + full;
    }
    return true;
}

// The calls of the system that take a path, taking it as the rest of this file has it.
HANDLE createFile(const char* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile) {
    std::wstring wide;
    if (!widePath(path, wide)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.c_str(), access, share, security, disposition, flags, templateFile);
}

BOOL makeDirectory(const char* path, LPSECURITY_ATTRIBUTES security) {
    std::wstring wide;
    return widePath(path, wide) && CreateDirectoryW(wide.c_str(), security);
}

DWORD attributesOf(const char* path) {
    std::wstring wide;
    return widePath(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

BOOL deleteFile(const char* path) {
    std::wstring wide;
    return widePath(path, wide) && DeleteFileW(wide.c_str());
}

BOOL moveFile(const char* from, const char* to, DWORD flags) {
    std::wstring wideFrom;
    std::wstring wideTo;
    return widePath(from, wideFrom) && widePath(to, wideTo) && MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags);
}

// `name` joined to the directory's path, as the system's path calls take it.
bool joinPath(const Directory& directory, const char* name, char* path, std::size_t size) {
    // "C:" and "C:\" take the name as they are.
    const std::size_t length = std::strlen(directory.path);
    const bool bare = length == 0 || std::strchr("\\/:", directory.path[length - 1]) != nullptr;
    const int made = bare ? std::snprintf(path, size, "%s%s", directory.path, name)
                          : std::snprintf(path, size, "%s\\%s", directory.path, name);
    if (made < 0 || static_cast<std::size_t>(made) >= size) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

constexpr std::size_t kPathRoom = 4096;

// A target's name as its temporary names are tagged: in UTF-8, so that a run with paths in the ANSI
// code page and one with paths in UTF-8 (usePathsInUtf8) tag one name alike.
std::string taggedName(const char* target) {
    std::wstring wide;
    bool held = true;
    return widen(target, pathCodePage, wide) ? narrow(wide.c_str(), CP_UTF8, held) : std::string(target);
}


HANDLE win(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle native(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

std::uint64_t fileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

Status openForWrite(const char* path, DWORD disposition, NativeHandle& handle) {
    const HANDLE file =
        createFile(path, GENERIC_WRITE, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail();
    handle = native(file);
    return Status();
}

// Opens whatever is at `path`, directories too (FILE_FLAG_BACKUP_SEMANTICS), asking for no access:
// only its attributes can be read, and it is not read, truncated or locked.
HANDLE openToExamine(const char* path) {
    return createFile(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

static_assert(sizeof(NativeHandle) == sizeof(HANDLE), "a HANDLE must fit NativeHandle exactly");

Status openForRead(const char* path, NativeHandle& handle) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    const HANDLE file = createFile(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail();
    // Device names (CON, NUL, COM1, ...) and pipes open too, but are no archive to seek in and read.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return systemError(ERROR_INVALID_HANDLE);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return systemError(ERROR_ACCESS_DENIED);  // what Windows itself answers for a directory
    }
    handle = native(file);
    return Status();
}

Status createForWrite(const char* path, NativeHandle& handle) { return openForWrite(path, CREATE_ALWAYS, handle); }

Transfer readSome(NativeHandle handle, void* buffer, std::size_t size) {
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    Transfer result;
    DWORD got = 0;
    if (!ReadFile(win(handle), buffer, want, &got, nullptr)) {
        const DWORD error = GetLastError();
        // The end of the file, or of a pipe whose writer has gone: no failure.
        if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) result.status = systemError(error);
        return result;
    }
    result.bytes = got;
    return result;
}

Status writeAll(NativeHandle handle, const void* buffer, std::size_t size) {
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(win(handle), bytes, want, &put, nullptr)) return fail();
        if (put == 0) return systemError(ERROR_WRITE_FAULT);
        bytes += put;
        size -= put;
    }
    return Status();
}

Status seekTo(NativeHandle handle, std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return systemError(ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(win(handle), distance, nullptr, FILE_BEGIN)) return fail();
    return Status();
}

Status fileLength(NativeHandle handle, std::uint64_t& length) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(win(handle), &size)) return fail();
    length = static_cast<std::uint64_t>(size.QuadPart);
    return Status();
}

Status handleOfDescriptor(int descriptor, NativeHandle& handle) {
    handle = kInvalidHandle;
    const intptr_t native = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    if (native == -1 || native == -2) return systemError(ERROR_INVALID_HANDLE);
    handle = static_cast<NativeHandle>(native);
    return Status();
}

Status closeHandle(NativeHandle handle) {
    if (!CloseHandle(win(handle))) return fail();
    return Status();
}

Status identityOfHandle(NativeHandle handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win(handle), &info)) return fail();
    identity.device = info.dwVolumeSerialNumber;
    identity.index = fileIndex(info);
    identity.links = info.nNumberOfLinks;
    return Status();
}

Status identityOfPath(const char* path, FileIdentity& identity) {
    const HANDLE file = openToExamine(path);
    if (file == INVALID_HANDLE_VALUE) return fail();
    Status known = identityOfHandle(native(file), identity);
    CloseHandle(file);
    return known;
}

void createDirectory(const char* path) { makeDirectory(path, nullptr); }

Status pathKind(const char* path, PathKind& kind) {
    // Opening the path follows links, as far as they lead, and a link that leads nowhere fails as a
    // missing file would; GetFileAttributesA would describe the link itself.
    const HANDLE file = openToExamine(path);
    if (file == INVALID_HANDLE_VALUE) return fail();
    Status known;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        kind = PathKind::Other;  // a device name (CON, NUL, COM1, ...) or a pipe
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info)) {
            kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
        } else {
            known = fail();
        }
    }
    CloseHandle(file);
    return known;
}

Status listDirectory(const char* path, std::vector<std::string>& names, std::vector<std::string>& unheld) {
    names.clear();
    unheld.clear();
    std::wstring pattern;
    if (!widePath(path, pattern)) return fail();
    // "C:\" takes the wildcard as it is.
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW item;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &item);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a drive's root directory can be empty of even "." and "..": nothing found in what is a
        // directory is no error.
        const DWORD attributes = attributesOf(path);
        if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Status();
        }
        return systemError(error);
    }
    do {
        if (std::wcscmp(item.cFileName, L".") == 0 || std::wcscmp(item.cFileName, L"..") == 0) continue;
        bool held = true;
        std::string name = narrow(item.cFileName, pathCodePage, held);
        if (held) {
            names.push_back(std::move(name));
        } else {
            // Shown in the ANSI code page, with '?' for what it cannot show either.
            BOOL usedDefault = FALSE;
            char shown[4 * MAX_PATH];
            const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, item.cFileName, -1, shown, sizeof shown,
                                                 nullptr, &usedDefault);
            unheld.emplace_back(size > 0 ? shown : "?");
        }
    } while (FindNextFileW(search, &item));
    const DWORD endError = GetLastError();
    FindClose(search);
    if (endError != ERROR_NO_MORE_FILES) {
        names.clear();
        unheld.clear();
        return systemError(endError);
    }
    return Status();
}

Status listDirectory(const char* path, std::vector<std::string>& names) {
    std::vector<std::string> unheld;
    return listDirectory(path, names, unheld);
}

PartResult openSubdirectory(const Directory&, const char*, const char* path, NativeHandle& handle, bool known) {
    // A directory that the caller knows is there is opened at once, and made only if it has gone.
    bool created = false;
    DWORD makeError = ERROR_ALREADY_EXISTS;
    const auto make = [&] {
        created = makeDirectory(path, nullptr) != 0;
        makeError = created ? ERROR_SUCCESS : GetLastError();
    };
    if (!known) make();
    // Opened as what the name itself is (a reparse point is not followed), and without sharing
    // deletion, so that the directory cannot be moved away and replaced by a junction while it is
    // held; its attributes, read from the handle, say whether it is a link of any kind.
    const auto open = [&] {
        return createFile(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    HANDLE directory = open();
    if (directory == INVALID_HANDLE_VALUE && known && GetLastError() == ERROR_FILE_NOT_FOUND) {
        make();
        directory = open();
    }
    if (directory == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Nothing there: why it could not be made is the reason to give, not that it is missing.
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && makeError != ERROR_SUCCESS &&
            makeError != ERROR_ALREADY_EXISTS) {
            return {PartOutcome::CannotMake, systemError(makeError)};
        }
        return {PartOutcome::Failed, systemError(error)};
    }
    // The attributes alone: GetFileInformationByHandle also asks for the volume's serial number,
    // which under Wine is a round trip through a driver process, a dozen requests for each directory.
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(directory, FileAttributeTagInfo, &info, sizeof info)) {
        Status failed = fail();
        CloseHandle(directory);
        return {PartOutcome::Failed, std::move(failed)};
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(directory);
        return {PartOutcome::Link, Status()};
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(directory);
        return {PartOutcome::Failed, systemError(ERROR_DIRECTORY)};
    }
    handle = native(directory);
    PartResult opened{PartOutcome::Opened, Status()};
    opened.created = created;
    return opened;
}

Status openDirectory(const char*, NativeHandle& handle) {
    handle = kInvalidHandle;
    return Status();
}

void closeDirectory(NativeHandle handle) {
    if (handle != kInvalidHandle) CloseHandle(win(handle));
}

namespace {

// Creates `name` in `directory` only if nothing at all is there, with `access`.
CreateResult createExclusively(const Directory& directory, const char* name, DWORD access, NativeHandle& file) {
    char path[kPathRoom];
    if (!joinPath(directory, name, path, sizeof path)) return {CreateOutcome::Failed, fail()};
    // CREATE_NEW fails for whatever is there, a link too, without opening it.
    const HANDLE created = createFile(path, access, kShareAll, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
        file = native(created);
        return {CreateOutcome::Created, Status()};
    }
    const DWORD error = GetLastError();
    // A directory or a read-only file answers "access denied" rather than "exists".
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        (error == ERROR_ACCESS_DENIED && attributesOf(path) != INVALID_FILE_ATTRIBUTES)) {
        return {CreateOutcome::Taken, Status()};
    }
    return {CreateOutcome::Failed, systemError(error)};
}

}  // namespace

CreateResult createIn(const Directory& directory, const char* name, NativeHandle& file) {
    return createExclusively(directory, name, GENERIC_WRITE, file);
}

CreateResult createUnfinishedIn(const Directory& directory, const char* name, NativeHandle& file) {
    NativeHandle made = kInvalidHandle;
    const CreateResult result = createExclusively(directory, name, GENERIC_WRITE | DELETE, made);
    if (result.outcome != CreateOutcome::Created) return result;
    const HANDLE created = win(made);
    // To be deleted when its handle closes, which the system does for a process however it ends:
    // finishFile takes that back once the file is whole.
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(created, FileDispositionInfo, &disposition, sizeof disposition)) {
        const DWORD error = GetLastError();
        CloseHandle(created);
        removeIn(directory, name);
        return {CreateOutcome::Failed, systemError(error)};
    }
    file = native(created);
    return {CreateOutcome::Created, Status()};
}

Status finishFile(NativeHandle file, unsigned) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = FALSE;
    if (!SetFileInformationByHandle(win(file), FileDispositionInfo, &disposition, sizeof disposition)) return fail();
    return Status();
}

Status examineIn(const Directory& directory, const char* name, const FileIdentity& file, Occupant& occupant) {
    char path[kPathRoom];
    if (!joinPath(directory, name, path, sizeof path)) return fail();
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        occupant = Occupant::Directory;
        return systemError(ERROR_ACCESS_DENIED);  // what Windows itself answers for a directory
    }
    FileIdentity there;
    occupant = identityOfPath(path, there) && sameFile(there, file) ? Occupant::TheFile : Occupant::Other;
    return Status();
}

Status createTemporaryIn(const Directory& directory, const char* target, char* name, NativeHandle& file) {
    DWORD error = ERROR_SUCCESS;
    // The tag's name converted once, not at every attempt.
    const std::string tagged = taggedName(target);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        nextTemporaryName(name, static_cast<unsigned long>(GetCurrentProcessId()), tagged.c_str());
        char path[kPathRoom];
        if (!joinPath(directory, name, path, sizeof path)) {
            error = GetLastError();
            break;
        }
        const HANDLE created = createFile(path, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            file = native(created);
            return Status();
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    name[0] = '\0';  // no file of this process has that name
    return systemError(error);
}

Status createUnnamedIn(const Directory&, NativeHandle&) { return systemError(ERROR_NOT_SUPPORTED); }

Status nameUnnamedIn(const Directory&, NativeHandle, const char*, char* name) {
    name[0] = '\0';
    return systemError(ERROR_NOT_SUPPORTED);
}

Status replaceIn(const Directory& directory, const char* from, const char* to) {
    char fromPath[kPathRoom];
    char toPath[kPathRoom];
    if (!joinPath(directory, from, fromPath, sizeof fromPath) || !joinPath(directory, to, toPath, sizeof toPath)) {
        return fail();
    }
    // Replaces a link at `to` itself, never the file it leads to.
    if (!moveFile(fromPath, toPath, MOVEFILE_REPLACE_EXISTING)) return fail();
    return Status();
}

Status removeIn(const Directory& directory, const char* name) {
    char path[kPathRoom];
    if (!joinPath(directory, name, path, sizeof path)) return fail();
    if (!deleteFile(path)) return fail();
    return Status();
}

std::string finalPathOf(const char* path) { return path; }

Status permissionsOf(const char*, unsigned&) { return systemError(ERROR_NOT_SUPPORTED); }

Status setPermissions(NativeHandle, unsigned) { return Status(); }

Status freeSpace(const char* path, std::uint64_t& bytes) {
    ULARGE_INTEGER available;
    std::wstring wide;
    if (!widePath(path, wide)) return fail();
    // A directory given with the \\?\ prefix is taken with a trailing separator.
    if (!wide.empty() && wide.back() != L'\\') wide += L'\\';
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return fail();
    bytes = available.QuadPart;
    return Status();
}

Status volumeSpace(const char* path, VolumeSpace& space) {
    Status known = freeSpace(path, space.freeBytes);
    if (!known) return known;
    // The cluster is the unit of allocation; the volume that holds the path names its root.
    std::wstring wide;
    wchar_t root[MAX_PATH + 1];
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    space.blockSize = 1;
    if (widePath(path, wide) && GetVolumePathNameW(wide.c_str(), root, MAX_PATH) &&
        GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        space.blockSize = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
        if (space.blockSize == 0) space.blockSize = 1;
    }
    // NTFS and FAT have no fixed number of files to run out of.
    space.filesCounted = false;
    return Status();
}

namespace {

// What stands at the whole path `path`, as standingIn tells it below a directory.
Standing standingAt(const char* path, std::uint64_t& size) {
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!widePath(path, wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return Standing::Nothing;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Standing::Other;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Standing::Directory;
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return Standing::File;
}

}  // namespace

bool namePartTooLong(const char* part, std::size_t size) {
    if (size <= 255) return false;
    const int units = MultiByteToWideChar(pathCodePage, 0, part, static_cast<int>(size), nullptr, 0);
    return units <= 0 || units > 255;
}

bool openClosedStandardStreams() {
    bool outputClosed = false;
    for (int stream = 0; stream <= 2; ++stream) {
        // -2: the C library's descriptor has no stream behind it (a program started with none).
        const intptr_t os = _get_osfhandle(stream);
        if (os != -1 && os != -2) continue;
        if (stream == 1) outputClosed = true;
        const int null = _open("NUL", stream == 0 ? _O_RDONLY : _O_WRONLY);
        if (null >= 0 && null != stream) {
            _dup2(null, stream);
            _close(null);
        }
    }
    return outputClosed;
}

bool standardOutputIsTerminal() {
    // Only a console has a console mode: a file, a pipe and NUL (a character device too) have none.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void toNativePath(char*) {}

char nativeSeparator() { return '\\'; }

FileNaming hostFileNaming() { return FileNaming::Windows; }

bool shellExpandsWildcards() { return false; }

namespace {

// The bytes of a range copy pass through here: one buffer for the process, so that memory does not
// grow with the data.
alignas(4096) unsigned char rangeBuffer[1 << 20];

}  // namespace

RangeResult copyRange(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size) {
    if (Status sought = seekTo(from, position); !sought) return {RangeCopy::ReadFailed, std::move(sought)};
    while (size > 0) {
        const std::size_t want = size < sizeof rangeBuffer ? static_cast<std::size_t>(size) : sizeof rangeBuffer;
        Transfer got = readSome(from, rangeBuffer, want);
        if (!got.status) return {RangeCopy::ReadFailed, std::move(got.status)};
        if (got.bytes == 0) return {RangeCopy::ShortRead, Status()};
        if (Status written = writeAll(to, rangeBuffer, got.bytes); !written) {
            return {RangeCopy::WriteFailed, std::move(written)};
        }
        size -= got.bytes;
    }
    return {RangeCopy::Done, Status()};
}

Status createDirectoryPath(const char* path) {
    std::string partial = path;
    // Each directory above the last one is requested first, shortest first; their failures matter
    // only if the last one then cannot be made, and the last such failure is then the cause to
    // report. A drive ("C:") and the server and share of a UNC path are not directories to make.
    DWORD parentError = ERROR_SUCCESS;
    for (std::size_t k = 1; k < partial.size(); ++k) {
        const bool separator = partial[k] == '\\' || partial[k] == '/';
        if (!separator || partial[k - 1] == '\\' || partial[k - 1] == '/' || partial[k - 1] == ':') continue;
        partial[k] = '\0';
        if (!makeDirectory(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            parentError = GetLastError();
        }
        partial[k] = '\\';
    }
    if (makeDirectory(path, nullptr)) return Status();
    const DWORD error = GetLastError();
    const DWORD attributes = attributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status();
    // A file stands at the path: that, not its existing, is the fault. Windows has no words of its
    // own for it; these are the ones POSIX systems use.
    if (attributes != INVALID_FILE_ATTRIBUTES) return Status::error(Status::Code::InvalidArgument, "Not a directory");
    return systemError(error == ERROR_PATH_NOT_FOUND && parentError != ERROR_SUCCESS ? parentError : error);
}

Status openDestinationDirectory(const char* path, NativeHandle& handle, std::string& fullPath) {
    // The absolute path, without the \\?\ prefix, so that every name joined to it is normalised
    // by widePath as a relative one was before.
    std::wstring wide;
    if (!widen(path[0] == '\0' ? "." : path, pathCodePage, wide)) return fail();
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return fail();
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (size == 0 || size >= full.size()) return fail();
    full.resize(size);
    bool held = false;
    std::string narrowed = narrow(full.c_str(), pathCodePage, held);
    if (!held) return systemError(ERROR_NO_UNICODE_TRANSLATION);
    // Held without FILE_SHARE_DELETE: the directory cannot be renamed, removed or replaced by a
    // junction while extraction writes below it, so the captured path keeps naming it.
    const HANDLE directory = createFile(narrowed.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return fail();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(directory, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(directory);
        return systemError(ERROR_DIRECTORY);
    }
    handle = native(directory);
    fullPath = std::move(narrowed);
    return Status();
}

Standing standingIn(const Directory& directory, const char* path, std::uint64_t& size) {
    char joined[kPathRoom];
    if (!joinPath(directory, path, joined, sizeof joined)) return Standing::Nothing;
    return standingAt(joined, size);
}

ReadBeneathResult openToReadBeneath(const Directory& root, const char* path, NativeHandle& file) {
    char joined[kPathRoom];
    if (!joinPath(root, path, joined, sizeof joined)) return {ReadBeneath::Failed, fail()};
    // Each leading part below the root, examined without following it: a reparse point (a symbolic
    // link, a junction) on the way refuses the file. The root's handle keeps the root itself where
    // it was.
    const std::size_t rootLength = std::strlen(joined) - std::strlen(path);
    for (std::size_t k = rootLength; joined[k] != '\0'; ++k) {
        if (joined[k] != '\\' && joined[k] != '/') continue;
        if (k == rootLength) continue;
        const char kept = joined[k];
        joined[k] = '\0';
        const DWORD attributes = attributesOf(joined);
        joined[k] = kept;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {ReadBeneath::Missing, Status()};
            return {ReadBeneath::Failed, systemError(error)};
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {ReadBeneath::Link, Status()};
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {ReadBeneath::NotFile, Status()};
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused, never what it leads
    // to; FILE_FLAG_BACKUP_SEMANTICS lets a directory open, to be refused as no file.
    const HANDLE opened = createFile(joined, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {ReadBeneath::Missing, Status()};
        return {ReadBeneath::Failed, systemError(error)};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened, &info)) {
        const DWORD error = GetLastError();
        CloseHandle(opened);
        return {ReadBeneath::Failed, systemError(error)};
    }
    ReadBeneath outcome = ReadBeneath::Opened;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        outcome = ReadBeneath::Link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(opened) != FILE_TYPE_DISK) {
        outcome = ReadBeneath::NotFile;
    }
    if (outcome != ReadBeneath::Opened) {
        CloseHandle(opened);
        return {outcome, Status()};
    }
    file = native(opened);
    return {ReadBeneath::Opened, Status()};
}

NativeHandle standardOutputForData() {
    // The data goes to the handle itself, past the C library; binary mode keeps anything else that
    // reaches standard output from having its line feeds turned into CR LF in between.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    return native(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::size_t consoleProcessCount() {
    // The count alone is wanted: a list of one entry is enough to be told it.
    DWORD processes[1];
    return GetConsoleProcessList(processes, 1);
}

// Windows copies entry data through the process, block by block.
Transfer copyInSystem(NativeHandle, std::uint64_t, NativeHandle, std::size_t) {
    Transfer result;
    result.status = systemError(ERROR_NOT_SUPPORTED);
    return result;
}

namespace {

// A code page's number from its name: "CP" or "WINDOWS-" and the number, or one of the usual names.
UINT codePageNumber(const char* name) {
    std::string key;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p != '-' && *p != '_') key += lowerAscii(*p);
    }
    struct Known {
        const char* name;
        UINT number;
    };
    static const Known kKnown[] = {
        {"utf8", CP_UTF8},   {"shiftjis", 932}, {"sjis", 932},      {"gbk", 936},       {"gb2312", 936},
        {"big5", 950},       {"euckr", 949},    {"koi8r", 20866},   {"koi8u", 21866},   {"ascii", 20127},
        {"usascii", 20127},  {"latin1", 28591}, {"iso88591", 28591}, {"iso88592", 28592}, {"iso88595", 28595},
        {"iso88597", 28597}, {"iso885915", 28605}, {"utf16", 1200}, {"utf16le", 1200}, {"utf16be", 1201},
        {"ucs2", 1200},      {"utf32", 12000},  {"utf32le", 12000}, {"utf32be", 12001}, {"utf7", 65000},
        {"iso2022jp", 50220}, {"iso2022kr", 50225}, {"hzgb2312", 52936}, {"hz", 52936},
    };
    for (const Known& known : kKnown) {
        if (key == known.name) return known.number;
    }
    const char* digits = nullptr;
    if (key.compare(0, 2, "cp") == 0) digits = key.c_str() + 2;
    if (key.compare(0, 7, "windows") == 0) digits = key.c_str() + 7;
    if (key.compare(0, 3, "ibm") == 0) digits = key.c_str() + 3;
    if (digits == nullptr || *digits == '\0' || std::strlen(digits) > 5) return 0;
    UINT number = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        number = number * 10 + static_cast<UINT>(*p - '0');
    }
    return number;
}

}  // namespace

namespace {

// Whether the code page `number` suits names (see CodeConverter::open). The code pages of UTF-16 and
// UTF-32 (1200, 1201, 12000, 12001), UTF-7 (65000) and the shifting ones (ISO-2022: 50220-50229,
// HZ: 52936) are known not to, whether or not the system converts them for programs like this one;
// any other must write every ASCII character as that very byte, both ways, and write a sample of
// other characters without control or zero bytes.
bool knownUnsuited(UINT number) {
    return number == 1200 || number == 1201 || number == 12000 || number == 12001 || number == 65000 ||
           (number >= 50220 && number <= 50229) || number == 52936;
}

bool suitsNames(UINT number) {
    for (unsigned c = 1; c < 0x80; ++c) {
        const char byte = static_cast<char>(c);
        wchar_t wide[4];
        if (MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, &byte, 1, wide, 4) != 1 || wide[0] != static_cast<wchar_t>(c)) {
            return false;
        }
        char text[8];
        const wchar_t character = static_cast<wchar_t>(c);
        if (WideCharToMultiByte(number, 0, &character, 1, text, sizeof text, nullptr, nullptr) != 1 || text[0] != byte) {
            return false;
        }
    }
    for (wchar_t point = 0xA0; point < 0xD800; point = static_cast<wchar_t>(point + 61)) {
        char text[16];
        BOOL usedDefault = FALSE;
        const bool utf8 = number == CP_UTF8;
        const int made = WideCharToMultiByte(number, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, &point, 1, text, sizeof text,
                                             nullptr, utf8 ? nullptr : &usedDefault);
        if (made <= 0 || usedDefault) continue;
        for (int k = 0; k < made; ++k) {
            if (static_cast<unsigned char>(text[k]) < 0x20) return false;
        }
    }
    return true;
}

}  // namespace

// The code page of the text that reaches a console through writeConsolesInUnicode (below).
void setConsoleTextCodePage(UINT codePage);

CodeConverter::~CodeConverter() { close(); }

CodeConverter::CodeConverter(CodeConverter&& other) noexcept : toUtf8_(other.toUtf8_), fromUtf8_(other.fromUtf8_) {
    other.toUtf8_ = other.fromUtf8_ = kClosed;
}

CodeConverter& CodeConverter::operator=(CodeConverter&& other) noexcept {
    if (this != &other) {
        toUtf8_ = other.toUtf8_;
        fromUtf8_ = other.fromUtf8_;
        other.toUtf8_ = other.fromUtf8_ = kClosed;
    }
    return *this;
}

// A code page's number holds nothing of the system's to let go of.
void CodeConverter::close() { toUtf8_ = fromUtf8_ = kClosed; }

CodePageChoice CodeConverter::open(const char* name) {
    close();
    if (name == nullptr) return CodePageChoice::Unknown;
    const UINT number = codePageNumber(name);
    if (number != 0 && knownUnsuited(number)) return CodePageChoice::Unsuited;
    if (number == 0 || !IsValidCodePage(number)) return CodePageChoice::Unknown;
    if (!suitsNames(number)) return CodePageChoice::Unsuited;
    toUtf8_ = static_cast<std::intptr_t>(number);
    return CodePageChoice::Chosen;
}

CharacterOutcome CodeConverter::toUtf8(const char* in, std::size_t size, std::string& out) const {
    if (toUtf8_ == kClosed) return CharacterOutcome::Invalid;
    const UINT codePage = static_cast<UINT>(toUtf8_);
    wchar_t wide[8];
    const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in, static_cast<int>(size), wide, 8);
    if (count <= 0) return CharacterOutcome::Invalid;
    char text[32];
    const int made = WideCharToMultiByte(CP_UTF8, 0, wide, count, text, sizeof text, nullptr, nullptr);
    if (made <= 0) return CharacterOutcome::Invalid;
    out.append(text, static_cast<std::size_t>(made));
    return CharacterOutcome::Converted;
}

CharacterOutcome CodeConverter::fromUtf8(const char* in, std::size_t size, std::string& out) const {
    if (toUtf8_ == kClosed) return CharacterOutcome::Invalid;
    const UINT codePage = static_cast<UINT>(toUtf8_);
    wchar_t wide[8];
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, static_cast<int>(size), wide, 8);
    if (count <= 0) return CharacterOutcome::Invalid;
    char text[32];
    BOOL usedDefault = FALSE;
    const bool utf8 = codePage == CP_UTF8;
    const int made = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, count, text, sizeof text,
                                         nullptr, utf8 ? nullptr : &usedDefault);
    if (made <= 0 || usedDefault) return CharacterOutcome::Invalid;
    out.append(text, static_cast<std::size_t>(made));
    return CharacterOutcome::Converted;
}

void usePathsInUtf8(bool utf8) {
    pathCodePage = utf8 ? CP_UTF8 : CP_ACP;
    setConsoleTextCodePage(pathCodePage);
}

namespace {

// Set once programArguments has given the arguments in UTF-8.
bool argumentsAreUtf8 = false;

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    // The same arguments as the C library split them (its rules and CommandLineToArgvW's agree for
    // every argument but the program's path, which is left as argv has it).
    bool lost = false;
    std::vector<std::string> utf8;
    if (count == argc) {
        for (int i = 0; i < count; ++i) {
            BOOL defaulted = FALSE;
            const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, nullptr, 0, nullptr, &defaulted);
            if (size <= 0 || defaulted) lost = lost || i > 0;
            bool held = true;
            utf8.push_back(i == 0 ? arguments[0] : narrow(wide[i], CP_UTF8, held));
        }
    }
    LocalFree(wide);
    if (!lost) return arguments;
    argumentsAreUtf8 = true;
    return utf8;
}

bool argumentsInUtf8() { return argumentsAreUtf8; }

std::string pathArgument(const char* argument) {
    if (argumentsAreUtf8) return argument;
    if (pathCodePage != CP_UTF8) return argument;
    std::wstring wide;
    if (!widen(argument, CP_ACP, wide)) return argument;
    bool held = true;
    return narrow(wide.c_str(), CP_UTF8, held);
}

std::string defaultNameCodePage() { return "CP" + std::to_string(GetACP()); }

Transfer spliceInSystem(NativeHandle, std::uint64_t, NativeHandle, std::size_t) {
    Transfer result;
    result.status = systemError(ERROR_NOT_SUPPORTED);
    return result;
}

namespace {

// Text for a console goes through a pipe of the process's own: the C library writes into it as
// into any file, and a thread takes what arrives, whole characters at a time, converts it to UTF-16
// and writes it with WriteConsoleW, which shows every character whatever the console's code page.
// The bytes are in the ANSI code page, or in UTF-8 once a names' code page is chosen (the tools
// then print names converted to UTF-8).
std::atomic<UINT> consoleTextCodePage{CP_ACP};

struct ConsoleRelay {
    HANDLE pipe = nullptr;     // the reading end
    HANDLE console = nullptr;  // the console's own handle, kept as the standard handle too
    HANDLE thread = nullptr;
    std::FILE* stream = nullptr;
    int descriptor = -1;
};
ConsoleRelay relays[2];

// How many of the first `size` bytes make whole characters in `codePage`; the rest wait for the
// bytes that follow them.
std::size_t wholeCharacters(const char* bytes, std::size_t size, UINT codePage) {
    if (codePage == CP_UTF8) {
        std::size_t start = size;
        // Back to the first byte of the last character (at most 3 continuation bytes before it).
        while (start > 0 && size - start < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) --start;
        if (start == 0) return size;
        const unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return size - (start - 1) >= length ? size : start - 1;
    }
    std::size_t i = 0;
    while (i < size) {
        if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[i]))) {
            if (i + 1 >= size) return i;
            i += 2;
        } else {
            ++i;
        }
    }
    return size;
}

void writeWide(HANDLE console, const char* bytes, std::size_t size, UINT codePage) {
    if (size == 0) return;
    std::wstring wide(size, L'\0');
    const int count = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), &wide[0], static_cast<int>(size));
    for (int done = 0; done < count;) {
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(count - done), &written, nullptr) || written == 0) {
            return;
        }
        done += static_cast<int>(written);
    }
}

DWORD WINAPI relayToConsole(void* parameter) {
    const ConsoleRelay& relay = *static_cast<ConsoleRelay*>(parameter);
    char buffer[4096 + 4];
    std::size_t kept = 0;  // the start of a character whose other bytes have not come yet
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(relay.pipe, buffer + kept, 4096, &got, nullptr) || got == 0) break;
        const std::size_t size = kept + got;
        const UINT codePage = consoleTextCodePage.load();
        const std::size_t whole = wholeCharacters(buffer, size, codePage);
        writeWide(relay.console, buffer, whole, codePage);
        kept = size - whole;
        std::memmove(buffer, buffer + whole, kept);
    }
    writeWide(relay.console, buffer, kept, consoleTextCodePage.load());
    return 0;
}

// Puts the relay between `stream` (C library descriptor `descriptor`) and the console at standard
// handle `which`, when there is a console there.
void startRelay(ConsoleRelay& relay, std::FILE* stream, int descriptor, DWORD which) {
    const HANDLE standard = GetStdHandle(which);
    DWORD mode = 0;
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE || !GetConsoleMode(standard, &mode)) return;
    HANDLE console = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &console, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        CloseHandle(console);
        return;
    }
    const int pipeDescriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(writeEnd), _O_TEXT | _O_WRONLY);
    std::fflush(stream);
    if (pipeDescriptor < 0 || _dup2(pipeDescriptor, descriptor) != 0) {
        if (pipeDescriptor >= 0) {
            _close(pipeDescriptor);
        } else {
            CloseHandle(writeEnd);
        }
        CloseHandle(readEnd);
        CloseHandle(console);
        return;
    }
    _close(pipeDescriptor);
    // The C library made the pipe the standard handle; the console stays it, for every other use
    // (whether output is a terminal, the raw data of p).
    SetStdHandle(which, console);
    // Each write is shown as it is made, as a terminal shows lines.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    relay.pipe = readEnd;
    relay.console = console;
    relay.stream = stream;
    relay.descriptor = descriptor;
    relay.thread = CreateThread(nullptr, 0, relayToConsole, &relay, 0, nullptr);
    if (relay.thread == nullptr) {
        // Nothing would read the pipe: the console gets the bytes again, as before.
        _dup2(_open_osfhandle(reinterpret_cast<std::intptr_t>(console), _O_TEXT | _O_WRONLY), descriptor);
        CloseHandle(readEnd);
        relay.pipe = nullptr;
    }
}

}  // namespace

void setConsoleTextCodePage(UINT codePage) { consoleTextCodePage.store(codePage); }

void writeConsolesInUnicode() {
    startRelay(relays[0], stdout, 1, STD_OUTPUT_HANDLE);
    startRelay(relays[1], stderr, 2, STD_ERROR_HANDLE);
}

void finishConsoleWrites() {
    for (ConsoleRelay& relay : relays) {
        if (relay.thread == nullptr) continue;
        std::fflush(relay.stream);
        // Closing the pipe's writing end ends the thread once it has written everything.
        _close(relay.descriptor);
        WaitForSingleObject(relay.thread, INFINITE);
        CloseHandle(relay.thread);
        CloseHandle(relay.pipe);
        relay.thread = nullptr;
    }
}

}  // namespace keb::platform

namespace keb::platform {

// Windows keeps no permission bits: a temporary file gets the directory's inherited access rights,
// as any other.
Status createPrivateTemporaryIn(const Directory& directory, const char* target, char* name, NativeHandle& file) {
    return createTemporaryIn(directory, target, name, file);
}

Status createHoldingFileIn(const Directory& directory, const char* target, NativeHandle& file) {
    // Shared with no one, and deleted by the system when its last handle closes, however the
    // process ends.
    const std::string tagged = taggedName(target);
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[kTemporaryNameSize];
        nextTemporaryName(name, static_cast<unsigned long>(GetCurrentProcessId()), tagged.c_str());
        char path[kPathRoom];
        if (!joinPath(directory, name, path, sizeof path)) return systemError(GetLastError());
        const HANDLE created =
            createFile(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            file = native(created);
            return Status();
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return systemError(error);
}

Status newFilePermissions(unsigned&) { return systemError(ERROR_NOT_SUPPORTED); }

Status writeAccess(const char* path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return systemError(ERROR_ACCESS_DENIED);
    return Status();
}

Status lockFile(NativeHandle file, bool wait, bool& locked) {
    locked = false;
    // Locks on Windows keep others from reading what they cover: one byte at the largest offset,
    // where no file has data, is locked instead of the file's bytes.
    OVERLAPPED where = {};
    where.Offset = 0xFFFFFFFEu;
    where.OffsetHigh = 0x7FFFFFFFu;
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(win(file), flags, 0, 1, 0, &where)) {
        locked = true;
        return Status();
    }
    const DWORD error = GetLastError();
    if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) return Status();
    return systemError(error);
}

Status syncFile(NativeHandle file) {
    if (!FlushFileBuffers(win(file))) return fail();
    return Status();
}

Status syncDirectory(const Directory&) { return Status(); }

bool replacesOpenFiles() { return false; }

}  // namespace keb::platform

// --- Reaching an entry's directory in one call, and cleaning up after an ending signal ------------

namespace keb::platform {

// Windows resolves every path from the top anyway: extraction keeps the directories it holds
// instead (see openSubdirectory), which also keeps them from being moved.
CreateResult createBeneath(const Directory&, const char*, NativeHandle&) {
    return {CreateOutcome::Failed, systemError(ERROR_NOT_SUPPORTED)};
}

Status removeDirectoryIn(const Directory& parent, const char* name) {
    char path[kPathRoom];
    std::wstring wide;
    if (!joinPath(parent, name, path, sizeof path) || !widePath(path, wide)) return fail();
    // A junction or link there is removed as itself; a directory holding anything is not removed.
    if (!RemoveDirectoryW(wide.c_str())) return fail();
    return Status();
}

// Handles are not the scarce thing here that descriptors are on POSIX (a process may hold millions),
// and every path is resolved from the top: a directory not held costs an open and a close for each
// file that goes to it, which under Wine took an interleaved archive of 800 directories from 6 s to
// 29 s with 256 held.
std::size_t directoryHandleBudget() { return 2048; }

std::size_t smallFileWriters() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 1 ? 2 : 1;
}

void raiseOpenFileLimit() {}

bool namesCompareExactly(const Directory&) { return false; }

bool saysTooManyOpenFiles(const char* words) {
    return std::strcmp(words, systemError(ERROR_TOO_MANY_OPEN_FILES).message()) == 0;
}

void growDescriptorTable(NativeHandle, std::size_t) {}

// No signal goes to a thread here: console control events come on a thread of their own.
void blockAllSignals() {}

namespace {

// The slot of the temporary file in flight (TemporaryInFlight), which the guard's handler reads on
// the thread that the system starts for a console event. Its state moves by atomic exchanges: the
// path is written only by the slot's holder while the state is Creating, and read by the handler
// only once it has moved the state from Named to Ending.
enum SlotState : int {
    kFree,
    kCreating,  // the holder is creating its file
    kNamed,     // slotPath is the file
    kEnding,    // the handler has removed the file, and the process is ending
};
std::atomic<int> slotState{kFree};
std::wstring slotPath;

BOOL WINAPI removeTemporaryInFlight(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    for (int state = slotState.load();;) {
        // The holder names its file at once: waited for, so that the file is not left behind.
        if (state == kCreating) {
            Sleep(1);
            state = slotState.load();
            continue;
        }
        if (state == kNamed) {
            if (!slotState.compare_exchange_weak(state, kEnding)) continue;
            // The file is open with FILE_SHARE_DELETE: it goes as its last handle closes, at the exit.
            DeleteFileW(slotPath.c_str());
        }
        break;
    }
    return FALSE;  // on to the default handler, which ends the process
}

// Whether the process numbered `process` has ended: no such process can be opened, or it has
// exited. One that runs as another user cannot be opened either (access denied): it is taken to run.
bool processEnded(unsigned long process) {
    const HANDLE opened = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (opened == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(opened, 0) == WAIT_OBJECT_0;
    CloseHandle(opened);
    return ended;
}

}  // namespace

void TemporaryInFlight::creating() {
    int free = kFree;
    slot_ = slotState.compare_exchange_strong(free, kCreating) ? 0 : -1;
}

void TemporaryInFlight::named(const Directory& directory, const char* name) {
    if (slot_ < 0) return;
    char path[kPathRoom];
    const bool made = name != nullptr && name[0] != '\0' && joinPath(directory, name, path, sizeof path) &&
                      widePath(path, slotPath);
    slotState.store(made ? kNamed : kFree);
    slot_ = made ? 0 : -1;
}

void TemporaryInFlight::clear() {
    if (slot_ < 0) return;
    slot_ = -1;
    int named = kNamed;
    slotState.compare_exchange_strong(named, kFree);
}

void removeTemporaryOnEndingSignals() { SetConsoleCtrlHandler(removeTemporaryInFlight, TRUE); }

namespace {

// Whether a name listed in a directory is a temporary file's (its name, in `name`, of the form that
// temporary files are given; the process and the tag it holds): never a link, junction or directory
// of that name, which is no file that was made so.
bool listedTemporary(const WIN32_FIND_DATAW& item, char (&name)[kTemporaryNameSize], unsigned long& process,
                     std::uint32_t& tag) {
    // Temporary names are ASCII: any other name is no temporary one.
    std::size_t size = 0;
    for (; item.cFileName[size] != L'\0' && item.cFileName[size] < 0x80 && size + 1 < sizeof name; ++size) {
        name[size] = static_cast<char>(item.cFileName[size]);
    }
    if (item.cFileName[size] != L'\0') return false;
    name[size] = '\0';
    if (!readTemporaryName(name, process, tag)) return false;
    return (item.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

bool replacementPendingIn(const Directory& directory, const char* target) {
    char pattern[kPathRoom];
    std::wstring wide;
    if (!joinPath(directory, ".keb-*.tmp", pattern, sizeof pattern) || !widePath(pattern, wide)) return false;
    WIN32_FIND_DATAW item;
    const HANDLE search = FindFirstFileW(wide.c_str(), &item);
    if (search == INVALID_HANDLE_VALUE) return false;
    const std::uint32_t wanted = temporaryTag(taggedName(target).c_str());
    bool pending = false;
    do {
        char name[kTemporaryNameSize];
        unsigned long process = 0;
        std::uint32_t tag = 0;
        if (!listedTemporary(item, name, process, tag) || tag != wanted) continue;
        if (!processEnded(process)) pending = true;
    } while (!pending && FindNextFileW(search, &item));
    FindClose(search);
    return pending;
}

std::size_t removeStaleTemporariesIn(const Directory& directory, const char* target) {
    char pattern[kPathRoom];
    std::wstring wide;
    if (!joinPath(directory, "*", pattern, sizeof pattern) || !widePath(pattern, wide)) return 0;
    WIN32_FIND_DATAW item;
    const HANDLE search = FindFirstFileW(wide.c_str(), &item);
    if (search == INVALID_HANDLE_VALUE) return 0;
    const std::uint32_t wanted = target != nullptr ? temporaryTag(taggedName(target).c_str()) : 0;
    const unsigned long self = static_cast<unsigned long>(GetCurrentProcessId());
    std::size_t removed = 0;
    do {
        char name[kTemporaryNameSize];
        unsigned long process = 0;
        std::uint32_t tag = 0;
        if (!listedTemporary(item, name, process, tag) || (target != nullptr && tag != wanted)) continue;
        if (process == self || !processEnded(process)) continue;
        char path[kPathRoom];
        if (!joinPath(directory, name, path, sizeof path)) continue;
        // Looked at and removed through one handle of the name itself (a link swapped in meanwhile
        // is opened as the link), and only a file with no other name.
        const HANDLE file = createFile(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1 &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
            ++removed;
        }
        CloseHandle(file);
    } while (FindNextFileW(search, &item));
    FindClose(search);
    return removed;
}

// --- The record of new files in flight ---------------------------------------------------------------

// An unfinished file is deleted when its handle closes, however the process ends (createUnfinishedIn):
// nothing to record, nothing to recover.
bool unfinishedFilesNeedARecord() { return false; }

Status createUnfinishedRecordIn(const Directory& root, char* name, NativeHandle& file, ChangeTime& made) {
    made = ChangeTime();
    return createTemporaryIn(root, recordTarget(), name, file);
}

bool changedAfter(NativeHandle, const ChangeTime&) { return false; }

Status emptyRecord(NativeHandle file) {
    if (Status moved = seekTo(file, 0); !moved) return moved;
    if (!SetEndOfFile(win(file))) return fail();
    return Status();
}

void recoverUnfinishedIn(const Directory&) {}

}  // namespace keb::platform
