// Letters of ASCII in one case, for the places where names, options and code pages are compared
// without regard to case. Only 'A'-'Z' change: every other byte, and so every byte of a multi-byte
// character, stays what it is. A header of its own, with nothing below it, so that every layer
// (the platform layer too) folds case the same way.
#pragma once

namespace keb {

// `c` with 'A'-'Z' made 'a'-'z'; any other byte as it is.
constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace keb
