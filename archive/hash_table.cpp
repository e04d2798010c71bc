/*
 * Keys live in a power-of-two vector of slots and are probed linearly from their low bits. set
 * grows the vector before it would pass half full, so every probe in find meets an empty slot and
 * stops.
 */
#include "archive/hash_table.h"

namespace keb {

const std::uint64_t* HashTable64::find(std::uint64_t key) const {
    if (slots_.empty()) return nullptr;
    // Key 0 marks an empty slot, so it is folded into 1, as set does; keys 0 and 1 therefore share
    // one entry.
    if (key == 0) key = 1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(key) & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot].key == key) return &slots_[slot].value;
        if (slots_[slot].key == 0) return nullptr;
    }
}

void HashTable64::set(std::uint64_t key, std::uint64_t value) {
    if (key == 0) key = 1;
    // Example: with 64 slots holding 32 keys, a 33rd key gives 66 > 64, so the slots double to 128
    // first.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(key) & mask;
    while (slots_[slot].key != 0 && slots_[slot].key != key) slot = (slot + 1) & mask;
    if (slots_[slot].key == 0) ++count_;
    slots_[slot] = {key, value};
}

void HashTable64::grow() {
    std::vector<Slot> slots(slots_.empty() ? 64 : slots_.size() * 2, Slot{0, 0});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
        if (old.key == 0) continue;
        std::size_t slot = static_cast<std::size_t>(old.key) & mask;
        while (slots[slot].key != 0) slot = (slot + 1) & mask;
        slots[slot] = old;
    }
    slots_.swap(slots);
}

void HashTable64::clear() {
    for (Slot& slot : slots_) slot = Slot{0, 0};
    count_ = 0;
}

}  // namespace keb
