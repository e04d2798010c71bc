// Fuzzes the buffered streams of platform/file_stream.* against a plain in-memory model: the walk and
// extraction rely on InputFile's lazy seeks and refills returning exactly the file's bytes, and on
// OutputFile writing exactly what it was given, whatever the sizes and positions.
//
// Input: 3 bytes give the test file's length (up to 256 KiB, so that reads cross the 64 KiB buffer
// several times); the file's bytes come from a fixed pattern. The rest is a list of operations of 5
// bytes each: one byte picks the operation, four give its argument. The operations: seek, read, tell,
// write a piece of the pattern, and copy an entry's bytes into the output (copyData, plain or
// inverted, in blocks of any size, after whatever the output holds).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "keb/format.h"
#include "keb/platform/file_stream.h"

namespace {

using keb_fuzz::finding;

constexpr std::size_t kMaxFile = 256 * 1024;
// Reads and seeks reach a little past the end of the file.
constexpr std::uint64_t kReach = kMaxFile + 80 * 1024;

struct Scratch {
    std::string directory = keb_fuzz::makeScratchDirectory("keb-fuzz-stream");
    std::string input = directory + "/input.bin";
    std::string output = directory + "/output.bin";
    std::vector<std::uint8_t> content = std::vector<std::uint8_t>(kMaxFile);
    std::vector<std::uint8_t> got = std::vector<std::uint8_t>(kReach);
    std::vector<std::uint8_t> written;
    std::vector<char> check = std::vector<char>(kReach * 2);
    keb::platform::InputFile in;
    keb::platform::OutputFile out;
};

Scratch* scratch = nullptr;

std::uint8_t patternByte(std::size_t i) { return static_cast<std::uint8_t>((i * 131u) ^ (i >> 8) ^ (i >> 16)); }

std::uint32_t argument(const std::uint8_t* op) {
    return static_cast<std::uint32_t>(op[1]) | static_cast<std::uint32_t>(op[2]) << 8 |
           static_cast<std::uint32_t>(op[3]) << 16 | static_cast<std::uint32_t>(op[4]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        for (std::size_t i = 0; i < kMaxFile; ++i) scratch->content[i] = patternByte(i);
        std::atexit([] { keb_fuzz::removeTree(scratch->directory); });
    }
    if (size < 3) return 0;
    const std::size_t fileSize = (data[0] | data[1] << 8 | data[2] << 16) % (kMaxFile + 1);
    keb_fuzz::writeWholeFile(scratch->input, scratch->content.data(), fileSize);
    data += 3;
    size -= 3;

    keb::platform::InputFile& in = scratch->in;
    if (!in.open(scratch->input.c_str())) finding("cannot open the input file");
    std::uint64_t length = 0;
    if (!in.length(length) || length != fileSize) finding("wrong file length");
    if (!scratch->out.create(scratch->output.c_str())) finding("cannot create the output file");
    scratch->written.clear();

    std::uint64_t position = 0;  // the model: where the input stream stands
    for (; size >= 5; data += 5, size -= 5) {
        const std::uint32_t value = argument(data);
        switch (data[0] % 5) {
            case 0: {  // seek
                position = value % kReach;
                in.seek(position);
                break;
            }
            case 1: {  // read
                const std::size_t want = value % kReach;
                const std::size_t expected = position < fileSize ? std::min<std::uint64_t>(want, fileSize - position) : 0;
                const std::size_t read = in.read(scratch->got.data(), want);
                if (read != expected) finding("read returned the wrong count");
                if (read > 0 && std::memcmp(scratch->got.data(), scratch->content.data() + position, read) != 0) {
                    finding("read returned the wrong bytes");
                }
                position += read;
                break;
            }
            case 2: {  // tell
                if (in.tell() != position) finding("tell disagrees with the position");
                break;
            }
            case 3: {  // write a piece of the pattern to the output
                const std::size_t from = (value >> 20) % kMaxFile;
                std::size_t count = (value & 0xFFFFF) % (128 * 1024);
                if (count > kMaxFile - from) count = kMaxFile - from;
                if (!scratch->out.write(scratch->content.data() + from, count)) finding("write failed");
                scratch->written.insert(scratch->written.end(), scratch->content.data() + from,
                                        scratch->content.data() + from + count);
                break;
            }
            case 4: {  // copy an entry's bytes from where the input stands, plain or inverted
                const std::uint64_t count = value & 0x3FFFF;
                const std::size_t block =
                    1 + static_cast<std::size_t>((value >> 18) & 0x3FFF) * 37 % keb::platform::OutputFile::kBufferSize;
                const bool inverted = (data[0] & 0x80) != 0;
                const std::uint64_t held = position < fileSize ? std::min<std::uint64_t>(count, fileSize - position) : 0;
                std::uint64_t copied = 0;
                const keb::platform::CopyOutcome outcome = keb::platform::copyData(
                    in, scratch->out, count, block,
                    inverted ? keb::copyInverted : keb::platform::InputFile::copyBytes, copied);
                const keb::platform::CopyOutcome expected =
                    held == count ? keb::platform::CopyOutcome::Done : keb::platform::CopyOutcome::ShortRead;
                if (outcome != expected) finding("copyData ended with the wrong outcome");
                if (copied != held) finding("copyData copied the wrong count");
                const std::size_t at = scratch->written.size();
                scratch->written.insert(scratch->written.end(), scratch->content.data() + position,
                                        scratch->content.data() + position + held);
                if (inverted) keb::invertBytes(scratch->written.data() + at, static_cast<std::size_t>(held));
                position += held;
                break;
            }
        }
    }
    if (in.tell() != position) finding("tell disagrees with the position");
    in.close();
    if (!scratch->out.close()) finding("closing the output failed");
    if (scratch->written.size() > scratch->check.size()) scratch->check.resize(scratch->written.size() + 1);
    const long back = keb_fuzz::readWholeFile(scratch->output, scratch->check.data(), scratch->check.size());
    if (back != static_cast<long>(scratch->written.size()) ||
        (back > 0 && std::memcmp(scratch->check.data(), scratch->written.data(), scratch->written.size()) != 0)) {
        finding("the output file does not hold what was written");
    }
    return 0;
}
