// Micro-benchmark of the per-block work of extraction: moving 1024-byte blocks out of one 128 KiB
// window of the archive stream, plain or inverted, through a function pointer as InputFile::read
// calls it; and inverting a whole block in place, as a large read straight into the output's buffer
// is decoded on POSIX systems. Built only where Google Benchmark is installed:
//   cmake --build build/default --target decode_bench && build/default/bench/decode_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "keb/format.h"
#include "keb/platform/file_stream.h"

namespace {

using Copy = keb::platform::InputFile::CopyFunction;

void plainCopy(unsigned char* out, const unsigned char* in, std::size_t size) { std::memcpy(out, in, size); }

// What extraction did before: copy the block, then invert it in place.
void copyThenInvert(unsigned char* out, const unsigned char* in, std::size_t size) {
    std::memcpy(out, in, size);
    keb::invertBytes(out, size);
}

void run(benchmark::State& state, Copy copy) {
    std::vector<unsigned char> source(keb::platform::InputFile::kBufferSize, 0x5A);
    std::vector<unsigned char> target(source.size());
    std::size_t block = 1024;
    benchmark::DoNotOptimize(copy);
    benchmark::DoNotOptimize(block);
    for (auto _ : state) {
        for (std::size_t at = 0; at < source.size(); at += block) copy(&target[at], &source[at], block);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}

// One platform block read straight into the output's buffer and decoded where it lies.
void InvertBlockInPlace(benchmark::State& state) {
    std::vector<unsigned char> block(keb::platform::kDataBlockSize, 0x5A);
    keb::platform::InputFile::CopyFunction copy = keb::copyInverted;
    benchmark::DoNotOptimize(copy);
    for (auto _ : state) {
        copy(block.data(), block.data(), block.size());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block.size()));
}

void PlainMemcpy(benchmark::State& state) { run(state, plainCopy); }
void CopyThenInvertInPlace(benchmark::State& state) { run(state, copyThenInvert); }
void CopyInverted(benchmark::State& state) { run(state, keb::copyInverted); }

}  // namespace

BENCHMARK(PlainMemcpy);
BENCHMARK(CopyThenInvertInPlace);
BENCHMARK(CopyInverted);
BENCHMARK(InvertBlockInPlace);
BENCHMARK_MAIN();
