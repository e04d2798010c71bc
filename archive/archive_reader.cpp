#include "keb/archive_reader.h"

#include <cstring>
#include <utility>

namespace keb {

Status ArchiveReader::open(const char* path) {
    forget();
    error_ = stream_.open(path);
    return error_;
}

void ArchiveReader::open(platform::ReadSource& source) {
    forget();
    stream_.open(source);
}

void ArchiveReader::forget() {
    header_ = ArchiveHeader();
    directoryBase_ = 0;
    fileLength_ = 0;
    nextRecord_ = 0;
    nameSize_ = 0;
    name_[0] = '\0';
    error_ = Status::ok();
    dataLeft_ = 0;
    dataStatus_ = Status::ok();
}

Status ArchiveReader::reject(Status status) {
    // A read that failed is reported as such, whatever the bytes would have been.
    if (stream_.failed()) status = stream_.status();
    close();
    error_ = status;
    return status;
}

Status ArchiveReader::accept() {
    unsigned char* scan = reinterpret_cast<unsigned char*>(name_);
    if (Status measured = stream_.length(fileLength_); !measured) return reject(std::move(measured));
    if (fileLength_ < kScanSize) {
        return reject(Status::error(Status::Code::NotArchive, "Shorter than 512 bytes"));
    }
    stream_.seek(0);
    if (stream_.read(scan, kScanSize) != kScanSize) return reject(Status::endOfFile());
    // Only the first 0x1A counts; any later one is ordinary data.
    const void* marker = std::memchr(scan, kMarker, kScanSize);
    if (marker == nullptr) {
        return reject(Status::error(Status::Code::NotArchive, "No marker in the first 512 bytes"));
    }
    const std::uint64_t markerPosition = static_cast<std::uint64_t>(static_cast<const unsigned char*>(marker) - scan);

    // A marker too close to the end of a short file leaves no room for the whole header: such a
    // file is not accepted, and its header must not be made up from whatever the buffer held.
    unsigned char header[kHeaderSize];
    stream_.seek(markerPosition);
    if (stream_.read(header, kHeaderSize) != kHeaderSize) {
        return reject(Status::endOfFile("The header runs past the end of the file"));
    }
    decodeHeader(header, markerPosition, header_);
    directoryBase_ = markerPosition + kHeaderSize;
    nextRecord_ = directoryBase_;
    name_[0] = '\0';
    return Status::ok();
}

Status ArchiveReader::readHead(std::string& preamble, unsigned char* header44) {
    // The preamble is shorter than 512 bytes and the header lies within the accepted file, unless
    // the file has changed since.
    preamble.resize(static_cast<std::size_t>(header_.markerPosition));
    stream_.seek(0);
    if (stream_.read(&preamble[0], preamble.size()) != preamble.size() ||
        stream_.read(header44, kHeaderSize) != kHeaderSize) {
        return stream_.failed() ? stream_.status() : Status::endOfFile();
    }
    return Status::ok();
}

EntryStatus ArchiveReader::cutShort() {
    // Only a file that really ends early is truncated; a read that failed is reported as such.
    if (!stream_.failed()) return EntryStatus::DirectoryTruncated;
    error_ = stream_.status();
    return EntryStatus::ReadFailed;
}

EntryStatus ArchiveReader::readEntry(DirectoryEntry& entry) {
    nameSize_ = 0;
    name_[0] = '\0';
    stream_.seek(nextRecord_);

    unsigned char fixed[kRecordFixedSize];
    if (stream_.read(fixed, kRecordFixedSize) != kRecordFixedSize) return cutShort();
    decodeRecord(fixed, entry);
    // The format computes the data position in 32 bits: base + offset wraps at 2^32.
    entry.dataPosition = static_cast<std::uint32_t>(static_cast<std::uint32_t>(directoryBase_) + entry.offset);

    const std::uint64_t nameStart = nextRecord_ + kRecordNameOffset;
    nextRecord_ = nameStart + entry.nameLength;
    if (entry.nameLength > kMaxNameField) {
        // Too long for the name buffer: step over the field rather than overflow into memory.
        if (nextRecord_ > fileLength_) return EntryStatus::DirectoryTruncated;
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

void ArchiveReader::clearFailure() {
    stream_.clearFailure();
    error_ = Status::ok();
    dataStatus_ = Status::ok();
}

void ArchiveReader::startEntry(const DirectoryEntry& entry) {
    dataPosition_ = entry.dataPosition;
    dataLeft_ = entry.size;
    decode_ = entry.inverted != 0 ? copyInverted : platform::InputFile::copyBytes;
    dataStatus_ = Status::ok();
}

Status ArchiveReader::shortData() const {
    if (stream_.failed()) return stream_.status();
    return Status::endOfFile("The file ends inside the entry's data");
}

std::size_t ArchiveReader::read(void* buffer, std::size_t size) {
    if (dataLeft_ == 0 || size == 0) return 0;
    if (size > dataLeft_) size = static_cast<std::size_t>(dataLeft_);
    stream_.seek(dataPosition_);
    const std::size_t got = stream_.read(buffer, size, decode_);
    dataPosition_ += got;
    dataLeft_ -= got;
    if (got < size) {
        // Nothing more can be given: the entry ends here, short.
        dataLeft_ = 0;
        dataStatus_ = shortData();
    }
    return got;
}

Status ArchiveReader::copyEntry(const DirectoryEntry& entry, ByteSink& sink, std::uint64_t& copied) {
    copied = 0;
    startEntry(entry);
    unsigned char block[16 * 1024];
    while (const std::size_t got = read(block, sizeof block)) {
        if (!sink.write(block, got)) return Status::ioError("The data could not be written");
        copied += got;
    }
    return dataStatus_;
}

platform::CopyOutcome ArchiveReader::copyEntry(const DirectoryEntry& entry, platform::OutputFile& output,
                                               std::size_t block, std::uint64_t& copied) {
    startEntry(entry);
    stream_.seek(entry.dataPosition);
    const platform::CopyOutcome outcome = platform::copyData(stream_, output, entry.size, block, decode_, copied);
    dataLeft_ = 0;
    if (outcome == platform::CopyOutcome::ShortRead || outcome == platform::CopyOutcome::ReadFailed) {
        dataStatus_ = shortData();
    }
    return outcome;
}

}  // namespace keb
