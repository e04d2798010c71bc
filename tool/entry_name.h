// Decides whether an entry's name may be created under the working directory, and shows names so
// that their bytes cannot drive a terminal. Pure functions: no disk access, the same answers on
// every platform for the same rules.
#pragma once

#include <cstddef>
#include <string>

namespace keb {

// Both '\' and '/' separate the parts of a name, as stored and as typed, on every platform.
constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

enum class NameVerdict {
    Safe,
    Empty,
    ControlCharacter,    // 0x01-0x1F or 0x7F anywhere
    Absolute,            // leading '\' or '/' (also UNC and \\?\ forms)
    Colon,               // a drive prefix, or a Windows stream
    ParentDirectory,     // a ".." part
    TrailingDotOrSpace,  // Windows drops these, so "..." or ".. " would climb too
    DeviceName,          // CON, NUL, COM1, ... on Windows, with or without extension
    NoFileName,          // the last part is empty or "." ("f\", "e\.", "."): no file to create
};

// Both '\' and '/' separate parts here, on every platform. `windowsRules` adds the Windows-only
// refusals (device names, parts ending in a dot or space).
NameVerdict checkEntryName(const char* name, bool windowsRules);

// Why a name was refused, as the end of a sentence ("it climbs out of the current directory").
const char* refusalReason(NameVerdict verdict);

// Room that escapeName needs for a name of `size` bytes.
constexpr std::size_t escapedSize(std::size_t size) { return size * 4 + 1; }

// Copies `name` to `out`, each control byte (0x01-0x1F, 0x7F) written as \xHH, and each C1 control
// character in UTF-8 (0xC2 0x80-0x9F) as \xC2\xHH. In a name that shows any such escape, a
// backslash is written as \\, so that every escape reads one way; a name without one keeps its
// backslashes. Other bytes are copied as they are. `out` holds escapedSize(strlen(name)) bytes: no
// byte grows more than fourfold. Returns the length written, without the terminator.
std::size_t escapeName(const char* name, char* out);
// The separator of this platform's paths: '\\' on Windows, '/' elsewhere.
char nativeSeparator();
// A name, path or argument as a line may show it: control bytes escaped as \xHH.
std::string shownName(const std::string& name);

}  // namespace keb
