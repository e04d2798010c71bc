#include "keb/archive_writer.h"

#include <cstring>
#include <utility>

namespace keb {

void ArchiveWriter::setHeaderTemplate(const unsigned char* header44) { std::memcpy(header_, header44, kHeaderSize); }

void ArchiveWriter::add(PlannedEntry entry) { entries_.push_back(std::move(entry)); }

LayoutCheck ArchiveWriter::compute() {
    LayoutCheck check;
    offsets_.clear();
    dataEnd_ = 0;
    archiveSize_ = 0;
    if (static_cast<std::uint64_t>(entries_.size()) > kMaxEntryCount) {
        check.problem = LayoutProblem::TooManyEntries;
        check.entry = static_cast<std::size_t>(kMaxEntryCount);
        return check;
    }

    // Held in 64 bits: a directory of many long names can itself pass 4 GiB.
    std::uint64_t position = directoryBase();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name.size() > kMaxNameSize) {
            check.problem = LayoutProblem::NameTooLong;
            check.entry = i;
            return check;
        }
        position += kRecordFixedSize + entries_[i].name.size() + 1;
    }

    // The reader computes base + offset in 32 bits, so every entry's data, even an empty entry's
    // position, must lie below 4 GiB for it to be found again.
    offsets_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint64_t size = entries_[i].size;
        if (position >= kPositionLimit || size > kPositionLimit - position) {
            offsets_.clear();
            check.problem = LayoutProblem::BeyondOffsets;
            check.entry = i;
            return check;
        }
        offsets_.push_back(static_cast<std::uint32_t>(position - directoryBase()));
        position += size;
    }
    dataEnd_ = position;
    archiveSize_ = position < kScanSize ? kScanSize : position;
    return check;
}

bool ArchiveWriter::writeHead(ByteSink& sink) const {
    if (offsets_.size() != entries_.size()) return false;  // compute() has not accepted the entries
    if (!preamble_.empty() && !sink.write(preamble_.data(), preamble_.size())) return false;
    unsigned char header[kHeaderSize];
    encodeHeader(header_, static_cast<std::uint32_t>(entries_.size()), header);
    if (!sink.write(header, kHeaderSize)) return false;

    // The fixed part and the inverted name field with its inverted terminator, built together so
    // that each record reaches the sink in one piece.
    unsigned char record[kRecordFixedSize + kMaxNameField];
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const PlannedEntry& entry = entries_[i];
        DirectoryEntry fields;
        fields.nameLength = static_cast<std::uint32_t>(entry.name.size() + 1);
        fields.size = static_cast<std::uint32_t>(entry.size);
        fields.offset = offsets_[i];
        fields.inverted = entry.inverted;
        fields.reserved = entry.reserved;
        encodeRecord(fields, record);
        encodeNameField(entry.name.data(), entry.name.size(), record + kRecordNameOffset);
        if (!sink.write(record, kRecordNameOffset + fields.nameLength)) return false;
    }
    return true;
}

bool ArchiveWriter::writePadding(ByteSink& sink) const {
    static const unsigned char kZeros[kScanSize] = {};
    // The data ends at least 44 bytes into the file, so the padding is shorter than 512 bytes.
    const std::uint64_t padding = archiveSize_ - dataEnd_;
    return padding == 0 || sink.write(kZeros, static_cast<std::size_t>(padding));
}

}  // namespace keb

namespace keb {

void StreamedLayout::setHeaderTemplate(const unsigned char* header44) { std::memcpy(header_, header44, kHeaderSize); }

void StreamedLayout::count(std::size_t nameSize, std::uint64_t size) {
    if (check_.problem == LayoutProblem::None) {
        if (entries_ == kMaxEntryCount) {
            check_.problem = LayoutProblem::TooManyEntries;
            check_.entry = static_cast<std::size_t>(kMaxEntryCount);
        } else if (nameSize > kMaxNameSize) {
            check_.problem = LayoutProblem::NameTooLong;
            check_.entry = static_cast<std::size_t>(entries_);
        }
    }
    ++entries_;
    // Held in 64 bits: neither can pass 2^32 records of at most 532 bytes, or of 4 GiB each.
    directoryEnd_ += kRecordFixedSize + nameSize + 1;
    dataSize_ += size;
    lastSize_ = size;
}

LayoutCheck StreamedLayout::place() {
    placed_ = true;
    const std::uint64_t dataStart = preamble_.size() + kHeaderSize + directoryEnd_;
    nextData_ = dataStart;
    if (check_.problem != LayoutProblem::None) return check_;
    // Positions only grow, so every entry's data lies below 4 GiB exactly when the last entry's
    // starts there and all the data ends there (the reader adds offsets in 32 bits).
    const std::uint64_t end = dataStart + dataSize_;
    if (end > kPositionLimit || (entries_ > 0 && end - lastSize_ >= kPositionLimit)) {
        check_.problem = LayoutProblem::BeyondOffsets;
        check_.entry = 0;  // found by the caller through nextFits()
        return check_;
    }
    dataEnd_ = end;
    archiveSize_ = end < kScanSize ? kScanSize : end;
    return check_;
}

bool StreamedLayout::writeHead(ByteSink& sink) const {
    if (!placed_ || check_.problem != LayoutProblem::None) return false;
    if (!preamble_.empty() && !sink.write(preamble_.data(), preamble_.size())) return false;
    unsigned char header[kHeaderSize];
    encodeHeader(header_, static_cast<std::uint32_t>(entries_), header);
    return sink.write(header, kHeaderSize);
}

bool StreamedLayout::nextFits(std::uint64_t size) {
    const std::uint64_t position = nextData_;
    nextData_ += size;
    return position < kPositionLimit && size <= kPositionLimit - position;
}

bool StreamedLayout::writeRecord(ByteSink& sink, const PlannedEntry& entry) {
    const std::uint64_t base = preamble_.size() + kHeaderSize;
    const std::uint64_t position = nextData_;
    if (!placed_ || check_.problem != LayoutProblem::None || written_ == entries_ ||
        entry.name.size() > kMaxNameSize || !nextFits(entry.size)) {
        return false;
    }
    ++written_;
    unsigned char record[kRecordFixedSize + kMaxNameField];
    DirectoryEntry fields;
    fields.nameLength = static_cast<std::uint32_t>(entry.name.size() + 1);
    fields.size = static_cast<std::uint32_t>(entry.size);
    fields.offset = static_cast<std::uint32_t>(position - base);
    fields.inverted = entry.inverted;
    fields.reserved = entry.reserved;
    encodeRecord(fields, record);
    encodeNameField(entry.name.data(), entry.name.size(), record + kRecordNameOffset);
    return sink.write(record, kRecordNameOffset + fields.nameLength);
}

bool StreamedLayout::writePadding(ByteSink& sink) const {
    static const unsigned char kZeros[kScanSize] = {};
    // Only once every record is written, and the data counted has gone before.
    if (written_ != entries_ || nextData_ != dataEnd_) return false;
    const std::uint64_t padding = archiveSize_ - dataEnd_;
    return padding == 0 || sink.write(kZeros, static_cast<std::size_t>(padding));
}

}  // namespace keb
