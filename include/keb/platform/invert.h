// Byte inversion (b -> 255 - b) of entry data: a word at a time, portable, for short runs; and with
// the widest vector instructions the processor has, chosen once when first asked, for long ones.
// Inverting a whole word inverts each of its bytes, whatever the byte order.
//
//   keb::platform::copyInvertedWide(out, in, size);   // out may be in itself, never partly over it
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keb {
namespace platform {

// Shorter runs (names above all, a few dozen bytes) stay inline, in words: for them the call through
// the chosen routine would cost about what the vectors save.
constexpr std::size_t kWideInversionMinimum = 512;

// Copies `size` bytes inverted; the destination may be the source itself, never partly overlapping it.
//
// Each step takes 64 bytes as eight separate words, all read before any is written: compilers turn
// that into a few vector loads, inversions and stores, with no check between source and destination
// and no carried state between the words. (A one-word loop left to the vectoriser came out at half
// the speed on x86-64, with an index it had no use for; the step here keeps up with the copies that
// the system makes into and out of the buffer.)
inline void copyInvertedWords(unsigned char* destination, const unsigned char* source, std::size_t size) {
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        std::uint64_t w0, w1, w2, w3, w4, w5, w6, w7;
        std::memcpy(&w0, source + i, 8);
        std::memcpy(&w1, source + i + 8, 8);
        std::memcpy(&w2, source + i + 16, 8);
        std::memcpy(&w3, source + i + 24, 8);
        std::memcpy(&w4, source + i + 32, 8);
        std::memcpy(&w5, source + i + 40, 8);
        std::memcpy(&w6, source + i + 48, 8);
        std::memcpy(&w7, source + i + 56, 8);
        w0 = ~w0;
        w1 = ~w1;
        w2 = ~w2;
        w3 = ~w3;
        w4 = ~w4;
        w5 = ~w5;
        w6 = ~w6;
        w7 = ~w7;
        std::memcpy(destination + i, &w0, 8);
        std::memcpy(destination + i + 8, &w1, 8);
        std::memcpy(destination + i + 16, &w2, 8);
        std::memcpy(destination + i + 24, &w3, 8);
        std::memcpy(destination + i + 32, &w4, 8);
        std::memcpy(destination + i + 40, &w5, 8);
        std::memcpy(destination + i + 48, &w6, 8);
        std::memcpy(destination + i + 56, &w7, 8);
    }
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, source + i, 8);
        word = ~word;
        std::memcpy(destination + i, &word, 8);
    }
    for (; i < size; ++i) destination[i] = static_cast<unsigned char>(~source[i]);
}

// The same, with 256-bit vectors where the processor and the system support them (x86 with AVX2,
// measured at twice the speed of the words on 64 KiB blocks in the processor's cache), otherwise
// copyInvertedWords.
void copyInvertedWide(unsigned char* destination, const unsigned char* source, std::size_t size);

}  // namespace platform
}  // namespace keb
