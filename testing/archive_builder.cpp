/*
 * Assembles archive bytes in memory from items kept in the order they were added. add encodes the
 * name and inverts the data of a canonical item. addRaw keeps a caller's record as given, with no
 * data of its own. The position queries follow the same layout that build writes: records after
 * preamble and header, each fixed part plus its name field, then canonical data in item order.
 * build fills canonical offsets, pads, and finally lays placed bytes over the result.
 */
#include "testing/archive_builder.h"

#include <cstring>
#include <utility>

#include "keb/archive_writer.h"

namespace keb {

std::string invertedCopy(std::string bytes) {
    // Inverts the by-value copy in place, so the caller's string stays as it was.
    invertBytes(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size());
    return bytes;
}

std::string encodeName(const std::string& name) {
    // One byte more than the name for its terminating zero, which is inverted along with the rest.
    std::string field(name.size() + 1, '\0');
    encodeNameField(name.data(), name.size(), reinterpret_cast<unsigned char*>(&field[0]));
    return field;
}

void ArchiveBuilder::setHeaderTemplate(const unsigned char* header44) { std::memcpy(header_, header44, kHeaderSize); }

void ArchiveBuilder::setEntryCount(std::uint32_t count) {
    entryCountSet_ = true;
    entryCount_ = count;
}

std::size_t ArchiveBuilder::add(std::string name, std::string data, std::uint32_t inverted, std::uint32_t reserved) {
    Item item;
    item.record.nameField = encodeName(name);
    // The length counts that zero: "ab" gives 3.
    item.record.nameLength = static_cast<std::uint32_t>(item.record.nameField.size());
    item.record.size = static_cast<std::uint32_t>(data.size());
    item.record.inverted = inverted;
    item.record.reserved = reserved;
    // Any nonzero `inverted` stores the data inverted; the record keeps the caller's value.
    item.data = inverted != 0 ? invertedCopy(std::move(data)) : std::move(data);
    items_.push_back(std::move(item));
    return items_.size() - 1;
}

std::size_t ArchiveBuilder::addRaw(RawRecord record) {
    Item item;
    item.record = std::move(record);
    // Its offset is used as given, and it adds nothing to the data area.
    item.canonical = false;
    items_.push_back(std::move(item));
    return items_.size() - 1;
}

void ArchiveBuilder::placeData(std::uint64_t position, std::string bytes) {
    placed_.emplace_back(position, std::move(bytes));
}

std::uint64_t ArchiveBuilder::recordPosition(std::size_t index) const {
    std::uint64_t position = directoryBase();
    // An index past the last item is clamped, so recordPosition(items_.size()) is where the
    // directory ends.
    for (std::size_t i = 0; i < index && i < items_.size(); ++i) {
        position += kRecordFixedSize + items_[i].record.nameField.size();
    }
    return position;
}

std::uint64_t ArchiveBuilder::directoryEnd() const { return recordPosition(items_.size()); }

std::uint64_t ArchiveBuilder::dataPosition(std::size_t index) const {
    // Computed in 64 bits from the record's offset relative to directoryBase, without the 32-bit
    // wrap a reader applies.
    if (!items_[index].canonical) return directoryBase() + items_[index].record.offset;
    std::uint64_t position = directoryEnd();
    for (std::size_t i = 0; i < index; ++i) {
        // Only canonical items before this one take room in the data area.
        if (items_[i].canonical) position += items_[i].data.size();
    }
    return position;
}

std::string ArchiveBuilder::build() const {
    std::string out = preamble_;
    unsigned char header[kHeaderSize];
    // An entry count given with setEntryCount replaces the item count, which is how tests announce
    // more records than exist.
    encodeHeader(header_, entryCountSet_ ? entryCount_ : static_cast<std::uint32_t>(items_.size()), header);
    out.append(reinterpret_cast<const char*>(header), kHeaderSize);

    std::uint64_t dataAt = directoryEnd();
    for (const Item& item : items_) {
        RawRecord record = item.record;
        if (item.canonical) {
            // Offsets count from directoryBase, matching dataPosition, and are cut to 32 bits.
            record.offset = static_cast<std::uint32_t>(dataAt - directoryBase());
            dataAt += item.data.size();
        }
        DirectoryEntry fields;
        fields.nameLength = record.nameLength;
        fields.size = record.size;
        fields.offset = record.offset;
        fields.inverted = record.inverted;
        fields.reserved = record.reserved;
        unsigned char fixed[kRecordFixedSize];
        encodeRecord(fields, fixed);
        out.append(reinterpret_cast<const char*>(fixed), kRecordFixedSize);
        out += record.nameField;
    }
    for (const Item& item : items_) {
        if (item.canonical) out += item.data;
    }
    // Padding comes before placement, so placed bytes can land inside it.
    if (out.size() < minimumSize_) out.resize(minimumSize_, '\0');
    for (const auto& placed : placed_) {
        const std::size_t at = static_cast<std::size_t>(placed.first);
        // Placements are applied in order, growing the archive with zeros, and a later one
        // overwrites an earlier one.
        if (out.size() < at + placed.second.size()) out.resize(at + placed.second.size(), '\0');
        out.replace(at, placed.second.size(), placed.second);
    }
    return out;
}

}  // namespace keb
