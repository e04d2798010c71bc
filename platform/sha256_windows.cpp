// SHA-256 through the CNG of Windows (bcrypt.dll): one algorithm provider for the process, opened
// at the first use, and a hash object per digest. (Reusable hash objects would spare the second,
// but only from Windows 8 on.)
#include "keb/platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

namespace keb {
namespace platform {
namespace {

BCRYPT_ALG_HANDLE sha256Provider() {
    // Opened once: the provider is the costly part, and it serves any number of hashes at once.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
            return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
        }
        return opened;
    }();
    return provider;
}

}  // namespace

Sha256::Sha256() { start(); }

Sha256::~Sha256() {
    if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256::start() {
    if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
    BCRYPT_ALG_HANDLE provider = sha256Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    failed_ = provider == nullptr ||
              BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0;
    state_ = failed_ ? nullptr : hash;
}

void Sha256::add(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (!failed_ && size > 0) {
        // The call takes a 32-bit length.
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(bytes), piece, 0) < 0) {
            failed_ = true;
        }
        bytes += piece;
        size -= piece;
    }
}

bool Sha256::finish(unsigned char* digest) {
    const bool done = !failed_ &&
                      BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest, kDigestSize, 0) >= 0;
    start();
    return done;
}

}  // namespace platform
}  // namespace keb
