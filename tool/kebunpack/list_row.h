// One row of the listing, "%-57s %8u %08X\n" written out by hand: the name, padded with spaces to 57
// columns; the size, right-aligned in 8; the position as 8 upper-case hexadecimal digits. A listing
// of many entries spends most of its time formatting rows, and the C library's printf costs about
// three times what these few copies do; the bytes are the same (tests/list_row_test.cpp holds them
// against printf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keb {

// Room for a row whose name is `nameSize` bytes long.
constexpr std::size_t listRowSize(std::size_t nameSize) { return (nameSize > 57 ? nameSize : 57) + 1 + 10 + 1 + 8 + 1; }

// Writes the row of the name of `nameSize` bytes to `out` (listRowSize(nameSize) bytes at least, no
// terminator); returns its length.
inline std::size_t formatListRow(char* out, const char* name, std::size_t nameSize, std::uint32_t size,
                                 std::uint32_t position) {
    char* p = out;
    std::memcpy(p, name, nameSize);
    p += nameSize;
    if (nameSize < 57) {
        std::memset(p, ' ', 57 - nameSize);
        p += 57 - nameSize;
    }
    *p++ = ' ';
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    for (std::size_t pad = count; pad < 8; ++pad) *p++ = ' ';
    while (count > 0) *p++ = digits[--count];
    *p++ = ' ';
    static const char kHex[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(position >> shift) & 0xF];
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

}  // namespace keb
