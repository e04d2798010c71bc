// SHA-256 through OpenSSL's libcrypto, which picks the processor's SHA instructions where it has them.
#include "keb/platform/sha256.h"

#include <openssl/evp.h>

namespace keb {
namespace platform {

Sha256::Sha256() { start(); }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Sha256::start() {
    if (state_ == nullptr) state_ = EVP_MD_CTX_new();
    failed_ = state_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) != 1;
}

void Sha256::add(const void* data, std::size_t size) {
    if (failed_ || size == 0) return;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) failed_ = true;
}

bool Sha256::finish(unsigned char* digest) {
    unsigned int length = 0;
    bool done = !failed_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest, &length) == 1 &&
                length == kDigestSize;
    start();
    return done;
}

}  // namespace platform
}  // namespace keb
