#include "keb/archive_reader.h"

#include <cstring>

namespace keb {

Status ArchiveReader::open(const char* path) {
    header_ = ArchiveHeader();
    directoryBase_ = 0;
    fileLength_ = 0;
    nextRecord_ = 0;
    nameSize_ = 0;
    name_[0] = '\0';
    readError_[0] = '\0';
    return stream_.open(path);
}

bool ArchiveReader::reject() {
    if (stream_.failed()) {
        std::strncpy(readError_, stream_.status().message(), sizeof readError_ - 1);
        readError_[sizeof readError_ - 1] = '\0';
    }
    close();
    return false;
}

bool ArchiveReader::accept() {
    unsigned char* scan = reinterpret_cast<unsigned char*>(name_);
    if (!stream_.length(fileLength_) || fileLength_ < kScanSize) {
        close();
        return false;
    }
    stream_.seek(0);
    if (stream_.read(scan, kScanSize) != kScanSize) return reject();
    // Only the first 0x1A counts; any later one is ordinary data.
    const void* marker = std::memchr(scan, kMarker, kScanSize);
    if (marker == nullptr) {
        close();
        return false;
    }
    const std::uint64_t markerPosition = static_cast<std::uint64_t>(static_cast<const unsigned char*>(marker) - scan);

    // A marker too close to the end of a short file leaves no room for the whole header: such a
    // file is no archive, and its header must not be made up from whatever the buffer held.
    unsigned char header[kHeaderSize];
    stream_.seek(markerPosition);
    if (stream_.read(header, kHeaderSize) != kHeaderSize) return reject();
    header_.markerPosition = markerPosition;
    header_.entryCount = readU32(header + kEntryCountOffset);
    directoryBase_ = markerPosition + kHeaderSize;
    nextRecord_ = directoryBase_;
    name_[0] = '\0';
    return true;
}

EntryStatus ArchiveReader::cutShort() {
    // Only a file that really ends early is truncated; a read that failed is reported as such.
    if (!stream_.failed()) return EntryStatus::DirectoryTruncated;
    std::strncpy(readError_, stream_.status().message(), sizeof readError_ - 1);
    readError_[sizeof readError_ - 1] = '\0';
    return EntryStatus::ReadFailed;
}

EntryStatus ArchiveReader::readEntry(DirectoryEntry& entry) {
    nameSize_ = 0;
    name_[0] = '\0';
    stream_.seek(nextRecord_);

    unsigned char fixed[kRecordFixedSize];
    if (stream_.read(fixed, kRecordFixedSize) != kRecordFixedSize) return cutShort();
    entry.nameLength = readU32(fixed + 0);
    entry.size = readU32(fixed + 4);
    entry.offset = readU32(fixed + 8);
    entry.inverted = readU32(fixed + 12);
    entry.reserved = readU32(fixed + 16);
    // The format computes the data position in 32 bits: base + offset wraps at 2^32.
    entry.dataPosition = static_cast<std::uint32_t>(static_cast<std::uint32_t>(directoryBase_) + entry.offset);

    const std::uint64_t nameStart = nextRecord_ + kRecordFixedSize;
    nextRecord_ = nameStart + entry.nameLength;
    if (entry.nameLength > kMaxNameField) {
        // Too long for the name buffer: step over the field rather than overflow into memory.
        if (nextRecord_ > fileLength_) return EntryStatus::DirectoryTruncated;
        stream_.seek(nextRecord_);
        return EntryStatus::NameTooLong;
    }
    if (stream_.read(name_, entry.nameLength) != entry.nameLength) {
        name_[0] = '\0';
        return cutShort();
    }
    invertBytes(reinterpret_cast<unsigned char*>(name_), entry.nameLength);
    // A field without a terminating zero is a name of all its bytes, never completed from a
    // previous name.
    name_[entry.nameLength] = '\0';
    nameSize_ = std::strlen(name_);
    return EntryStatus::Ok;
}

}  // namespace keb
