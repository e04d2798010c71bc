// SHA-256 from the system's own well-kept implementation: OpenSSL's libcrypto on POSIX
// (sha256_posix.cpp), the CNG of Windows (sha256_windows.cpp). One pair of calls, add and finish,
// over bytes handed in blocks of any size, so that a caller hashes a file of any length in a
// bounded buffer.
//
//   keb::platform::Sha256 hash;
//   while (std::size_t got = read(buffer, sizeof buffer)) hash.add(buffer, got);
//   unsigned char digest[keb::platform::Sha256::kDigestSize];
//   if (!hash.finish(digest)) ...   // the system's hashing failed (it does not, short of memory)
#pragma once

#include <cstddef>

namespace keb {
namespace platform {

class Sha256 {
public:
    static constexpr std::size_t kDigestSize = 32;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Hashes `size` more bytes.
    void add(const void* data, std::size_t size);
    // The digest of every byte added since construction (or the last finish); the object then
    // starts over. False when the system's hashing failed at any point.
    bool finish(unsigned char* digest);

private:
    void start();

    void* state_ = nullptr;  // the system's hashing object
    bool failed_ = false;
};

}  // namespace platform
}  // namespace keb
