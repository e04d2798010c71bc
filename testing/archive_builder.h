// Builds KEB archives in memory: the canonical layout from (name, data, inverted) items, and, for
// tests, deliberately odd layouts (explicit record fields and name fields, data at chosen places, a
// false entry count). Canonical layout: preamble, header, the records in order, then every entry's
// data in the same order, then zero padding up to the 512 bytes a reader requires.
// ArchiveWriter (keb/archive_writer.h) writes the same canonical bytes as a stream, for archives whose
// data is not to be held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keb/archive_writer.h"
#include "keb/format.h"

namespace keb {

// A directory record as it is stored, for layouts that the canonical writer would never produce.
struct RawRecord {
    std::uint32_t nameLength = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint32_t inverted = 0;
    std::uint32_t reserved = 0;
    std::string nameField;  // the stored (inverted) bytes; may be longer or shorter than nameLength
};

class ArchiveBuilder {
public:
    // Bytes before the marker. A reader only finds the marker if none of them is 0x1A and there are
    // at most 511 of them; the writer does not check, so tests can break either rule.
    void setPreamble(std::string bytes) { preamble_ = std::move(bytes); }
    // The 44 header bytes to start from (marker and entry count are always written over them), so
    // that the fields a reader ignores can be carried over from another archive.
    void setHeaderTemplate(const unsigned char* header44);
    // Writes this entry count instead of the number of records.
    void setEntryCount(std::uint32_t count);
    // Pads the archive with zeros to at least this many bytes (512 unless set; 0 for none).
    void setMinimumSize(std::size_t size) { minimumSize_ = size; }

    // An ordinary entry, laid out canonically. Returns its index.
    std::size_t add(std::string name, std::string data, std::uint32_t inverted = 0, std::uint32_t reserved = 0);
    // A record with every field given. Its data, if any, is placed with placeData.
    std::size_t addRaw(RawRecord record);
    // Puts `bytes` at an absolute position in the archive, growing it with zeros as needed. Applied
    // after the canonical layout, so it can also overwrite parts of it.
    void placeData(std::uint64_t position, std::string bytes);

    std::string build() const;

    // Where things lie in the archive that build() returns.
    std::uint64_t directoryBase() const { return preamble_.size() + kHeaderSize; }
    std::uint64_t recordPosition(std::size_t index) const;
    std::uint64_t dataPosition(std::size_t index) const;

private:
    struct Item {
        RawRecord record;
        std::string data;
        bool canonical = true;
    };

    std::uint64_t directoryEnd() const;

    std::string preamble_;
    unsigned char header_[kHeaderSize] = {};
    bool entryCountSet_ = false;
    std::uint32_t entryCount_ = 0;
    std::size_t minimumSize_ = kScanSize;
    std::vector<Item> items_;
    std::vector<std::pair<std::uint64_t, std::string>> placed_;
};

// The stored form of a name: its bytes and a terminating zero, all inverted.
std::string encodeName(const std::string& name);
std::string invertedCopy(std::string bytes);

// Collects a streamed archive in memory, for tests.
class StringSink : public ByteSink {
public:
    bool write(const void* bytes, std::size_t size) override {
        bytes_.append(static_cast<const char*>(bytes), size);
        return true;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace keb
