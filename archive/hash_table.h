// A set of 64-bit keys, each with a 64-bit value, open-addressed and at most half full: the tables
// of paths seen in a run, kept as their hashes so that memory per path stays small and a lookup
// touches one line of memory. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keb {

// A set of 64-bit keys, each with a 64-bit value.
class HashTable64 {
public:
    // The value of `key`, or null.
    const std::uint64_t* find(std::uint64_t key) const;
    void set(std::uint64_t key, std::uint64_t value);
    // Forgets every key; the room stays.
    void clear();
    std::size_t size() const { return count_; }

private:
    void grow();

    // A key beside its value, so that a lookup in a table larger than the caches waits for one
    // line of memory, not two.
    struct Slot {
        std::uint64_t key;  // 0: empty slot (a key of 0 is stored as 1)
        std::uint64_t value;
    };
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace keb
