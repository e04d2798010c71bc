// Byte layout of a KEB archive, and the one place where it is encoded and decoded.
//
//   preamble        any bytes but 0x1A; the marker that ends it lies within the first 512 bytes
//   ArchiveHeader   44 bytes starting at the marker (its first byte is the marker itself)
//                     +0  marker 0x1A   +1..7 unused   +8 entryCount (u32)   +12..43 unused
//   directory       entryCount records, back to back, starting at the directory base
//                   (marker position + 44); each record is
//                     +0 nameLength  +4 size  +8 offset  +12 inverted  +16 unused   (all u32)
//                     +20 name field: nameLength bytes, byte-inverted, ending in an inverted 0
//   entry data      `size` bytes at directory base + offset, byte-inverted when `inverted` != 0
//
// Every integer is a 32-bit unsigned little-endian value; it is always decoded byte by byte so that
// neither the host's byte order nor structure padding can change its meaning. The reader, the
// streaming writer and the tests' builder all go through encodeHeader/decodeHeader and
// encodeRecord/decodeRecord below, so each offset is written down once, here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keb/platform/invert.h"

namespace keb {

constexpr unsigned char kMarker = 0x1A;
// The marker must stand within this many leading bytes, and no shorter file is an archive.
constexpr std::size_t kScanSize = 512;
constexpr std::size_t kHeaderSize = 44;
// Fields of the header, from the marker on.
constexpr std::size_t kHeaderMarkerOffset = 0;
constexpr std::size_t kEntryCountOffset = 8;
// Fields of a record, from its start; the name field follows the fixed part.
constexpr std::size_t kRecordNameLengthOffset = 0;
constexpr std::size_t kRecordSizeOffset = 4;
constexpr std::size_t kRecordDataOffsetOffset = 8;
constexpr std::size_t kRecordInvertedOffset = 12;
constexpr std::size_t kRecordReservedOffset = 16;
constexpr std::size_t kRecordFixedSize = 20;
constexpr std::size_t kRecordNameOffset = kRecordFixedSize;
// The longest name field the reader takes, its terminating zero included.
constexpr std::size_t kMaxNameField = 512;

struct ArchiveHeader {
    std::uint64_t markerPosition = 0;
    std::uint32_t entryCount = 0;
};

struct DirectoryEntry {
    std::uint32_t nameLength = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;    // relative to the directory base
    std::uint32_t inverted = 0;  // nonzero: data stored byte-inverted
    std::uint32_t reserved = 0;
    // Directory base + offset. The format keeps positions in 32 bits, so this sum wraps at 2^32
    // exactly as the format defines it; it is held in 64 bits so that seeking to a position between
    // 2 GiB and 4 GiB works on every platform.
    std::uint64_t dataPosition = 0;
};

inline std::uint32_t readU32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void writeU32(unsigned char* bytes, std::uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// The header's 44 bytes: `template44` (whose unused bytes are carried over as they are) with the
// marker and the entry count written over it.
inline void encodeHeader(const unsigned char* template44, std::uint32_t entryCount, unsigned char* header44) {
    std::memcpy(header44, template44, kHeaderSize);
    header44[kHeaderMarkerOffset] = kMarker;
    writeU32(header44 + kEntryCountOffset, entryCount);
}

// What a reader takes from the 44 header bytes found at `markerPosition`.
inline void decodeHeader(const unsigned char* header44, std::uint64_t markerPosition, ArchiveHeader& header) {
    header.markerPosition = markerPosition;
    header.entryCount = readU32(header44 + kEntryCountOffset);
}

// A record's fixed part (kRecordFixedSize bytes) from the stored fields of `entry`; its
// dataPosition is not stored.
inline void encodeRecord(const DirectoryEntry& entry, unsigned char* fixed20) {
    writeU32(fixed20 + kRecordNameLengthOffset, entry.nameLength);
    writeU32(fixed20 + kRecordSizeOffset, entry.size);
    writeU32(fixed20 + kRecordDataOffsetOffset, entry.offset);
    writeU32(fixed20 + kRecordInvertedOffset, entry.inverted);
    writeU32(fixed20 + kRecordReservedOffset, entry.reserved);
}

// The stored fields of a record's fixed part. dataPosition, which depends on where the directory
// begins, is left to the reader.
inline void decodeRecord(const unsigned char* fixed20, DirectoryEntry& entry) {
    entry.nameLength = readU32(fixed20 + kRecordNameLengthOffset);
    entry.size = readU32(fixed20 + kRecordSizeOffset);
    entry.offset = readU32(fixed20 + kRecordDataOffsetOffset);
    entry.inverted = readU32(fixed20 + kRecordInvertedOffset);
    entry.reserved = readU32(fixed20 + kRecordReservedOffset);
}

// Copies `size` bytes inverted: entry data is decoded this way on its way out of the archive's
// buffer, or in place (the destination may be the source itself, never partly overlapping it).
// Short runs (names, small entries) are inverted here, a word at a time; long ones by the
// platform's widest vector instructions (see keb/platform/invert.h).
inline void copyInverted(unsigned char* destination, const unsigned char* source, std::size_t size) {
    if (size >= platform::kWideInversionMinimum) {
        platform::copyInvertedWide(destination, source, size);
    } else {
        platform::copyInvertedWords(destination, source, size);
    }
}

// Byte inversion (b -> 255 - b) is its own inverse: it both encodes and decodes.
inline void invertBytes(unsigned char* bytes, std::size_t size) { copyInverted(bytes, bytes, size); }

// The stored name field of a name of `size` bytes: the name and a terminating zero, all inverted;
// size + 1 bytes.
inline void encodeNameField(const char* name, std::size_t size, unsigned char* field) {
    std::memcpy(field, name, size);
    field[size] = '\0';
    invertBytes(field, size + 1);
}

}  // namespace keb
