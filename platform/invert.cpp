// The vector routine for keb/platform/invert.h: AVX2 on x86 compilers that can target it one function
// at a time (GCC, Clang, MinGW), chosen when the processor and the system both support it; the
// portable words everywhere else.
#include "keb/platform/invert.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KEB_INVERT_WITH_AVX2 1
#else
#define KEB_INVERT_WITH_AVX2 0
#endif

namespace keb {
namespace platform {
namespace {

using InvertFunction = void (*)(unsigned char*, const unsigned char*, std::size_t);

#if KEB_INVERT_WITH_AVX2
// 128 bytes a step in four registers, all loaded before any is stored (so the step is the same in
// place); the tail goes to the words.
__attribute__((target("avx2"))) void copyInvertedAvx2(unsigned char* destination, const unsigned char* source,
                                                      std::size_t size) {
    const __m256i ones = _mm256_set1_epi32(-1);
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_xor_si256(a, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 32), _mm256_xor_si256(b, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 64), _mm256_xor_si256(c, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 96), _mm256_xor_si256(d, ones));
    }
    copyInvertedWords(destination + i, source + i, size - i);
}
#endif

InvertFunction chooseInversion() {
#if KEB_INVERT_WITH_AVX2
    // The compiler's check covers the system's side too: AVX2 counts only where the system saves
    // the vector registers across switches.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return copyInvertedAvx2;
#endif
    return copyInvertedWords;
}

}  // namespace

void copyInvertedWide(unsigned char* destination, const unsigned char* source, std::size_t size) {
    static const InvertFunction chosen = chooseInversion();
    chosen(destination, source, size);
}

}  // namespace platform
}  // namespace keb
