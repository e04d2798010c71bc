// The listing's rows, written by hand, against the C library's printf of the same format.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool/kebunpack/list_row.h"
#include "tool/kebunpack/messages.h"

// Each case is formatted twice, once by snprintf with the message's kListRow format and once by
// formatListRow, and the two results must match byte for byte.
TEST(ListRow, SameBytesAsPrintf) {
    struct Case {
        std::string name;
        std::uint32_t size;
        std::uint32_t position;
    };
    // Names of 56, 57 and 58 bytes sit either side of the 57-column name width. Sizes of 9 and 10
    // digits overflow the 8-digit column. The positions 0x7FFFFFFF, 0x80000000 and 0xFFFFFFFF
    // check hex output across the sign bit.
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"a.txt", 1, 0x2C},
        {std::string(56, 'n'), 12345678, 0x7FFFFFFF},
        {std::string(57, 'n'), 99999999, 0x80000000u},
        {std::string(58, 'n'), 100000000, 0xFFFFFFFFu},
        {"maps\\one.bin", 4294967295u, 0x0000ABCD},
        {std::string(2000, 'x'), 10, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        std::vector<char> expected(c.name.size() + 100);
        const int size = std::snprintf(expected.data(), expected.size(), keb::msg::kListRow, c.name.c_str(), c.size,
                                       static_cast<unsigned>(c.position));
        // listRowSize gives the buffer size, and only the made bytes are compared.
        std::vector<char> row(keb::listRowSize(c.name.size()));
        const std::size_t made = keb::formatListRow(row.data(), c.name.c_str(), c.name.size(), c.size, c.position);
        EXPECT_EQ(std::string(row.data(), made), std::string(expected.data(), static_cast<std::size_t>(size)));
    }
}
