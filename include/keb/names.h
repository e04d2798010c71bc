// Entry names: whether one may be created below a directory, and how to show one so that its bytes
// can neither drive a terminal nor break a line of tab-separated text. Pure functions: no disk
// access, no state, the same answers on every platform for the same rules.
//
//   if (checkEntryName(name, NameRules::Host) != NameVerdict::Safe) refuse(refusalReason(...));
//   char shown[escapedSize(kMaxLocalName)];
//   escapeName(name, shown);                           // for a terminal
//   escapeForTsv(name, shown);                         // for one field of a tab-separated line
//
// An entry name separates its parts with '\' or '/', both, on every platform.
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

// Which systems' rules a name must pass.
enum class NameRules {
    Posix,    // the rules every system shares
    Windows,  // those, and the Windows-only refusals: device names, parts ending in a dot or space
    Host,     // the rules of the system this runs on (Windows on Windows, Posix elsewhere)
    Both,     // a name that must be created on any system: Posix's refusal first, then Windows'
};

// Whether `name` (NUL-terminated) may be created below a directory under `rules`: Safe, or the
// first thing wrong with it. Never changes or "repairs" the name.
NameVerdict checkEntryName(const char* name, NameRules rules);
// The same with a flag: `windowsRules` is NameRules::Windows, otherwise NameRules::Posix.
inline NameVerdict checkEntryName(const char* name, bool windowsRules) {
    return checkEntryName(name, windowsRules ? NameRules::Windows : NameRules::Posix);
}

// Why a name was refused, as the end of a sentence ("the name climbs out of the current
// directory"). A static string; never null.
const char* refusalReason(NameVerdict verdict);

// Room that escapeName and escapeForTsv need for a name of `size` bytes, terminator included.
constexpr std::size_t escapedSize(std::size_t size) { return size * 4 + 1; }

// Copies `name` to `out` for a terminal: each control byte (0x01-0x1F, 0x7F) written as \xHH, and
// each C1 control character in UTF-8 (0xC2 0x80-0x9F) as \xC2\xHH. In a name that shows any such
// escape, a backslash is written as \\, so that every escape reads one way; a name without one
// keeps its backslashes. Other bytes are copied as they are. `out` holds escapedSize(strlen(name))
// bytes: no byte grows more than fourfold. Returns the length written, without the terminator.
// A name with nothing to escape costs one scan and one copy.
std::size_t escapeName(const char* name, char* out);
// escapeName into a string: a name, path or argument as a line may show it.
std::string shownName(const std::string& name);

// Copies `name` to `out` as one field of a tab-separated line: tab, line feed and backslash as \t,
// \n and \\, and every other byte outside printable ASCII as \xHH, as is '"' (which some readers of
// tab-separated text take for a quote). The field is plain ASCII, and undoing the escapes gives the
// exact bytes of the name back. `out` holds escapedSize(strlen(name)) bytes. Returns the length
// written, without the terminator.
std::size_t escapeForTsv(const char* name, char* out);

// `size` raw bytes of a name that are not text (not valid in a code page, say) as a line may show
// them: every byte outside printable ASCII as \xHH, and then, where an escape is shown, each
// backslash as \\. Zero bytes are shown too.
std::string shownBytes(const char* name, std::size_t size);

// Writes the escape \xHH of `byte` at `out` (four bytes, no terminator); returns the end. The one
// spelling of a byte in every escape above.
char* writeHexEscape(unsigned char byte, char* out);

}  // namespace keb
