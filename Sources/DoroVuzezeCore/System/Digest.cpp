/*
 * Wraps an OpenSSL digest context that is set up on construction, fed by any number of updates and
 * read once by finish. The helpers hash a text in one call and spell bytes as lowercase
 * hexadecimal.
 */
#include "System/Digest.hpp"

#include <openssl/evp.h>

#include <new>

#include "System/ASCII.hpp"
#include "System/Base64.hpp"

namespace dorovuzeze {

Digest::Digest(Algorithm algorithm) : context_(EVP_MD_CTX_new()) {
    const EVP_MD* type = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_md5();
    if (!context_ || EVP_DigestInit_ex(context_, type, nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(context_);
        throw std::bad_alloc();
    }
}

Digest::~Digest() { EVP_MD_CTX_free(context_); }

void Digest::update(const void* data, std::size_t length) {
    if (EVP_DigestUpdate(context_, data, length) != 1) throw std::bad_alloc();
}

Bytes Digest::finish() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, value, &length) != 1) throw std::bad_alloc();
    // Only the bytes written are returned: 32 for SHA-256, 16 for MD5.
    return Bytes(value, value + length);
}

Bytes sha256(std::string_view data) {
    Digest digest(Digest::Algorithm::sha256);
    digest.update(data);
    return digest.finish();
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) ascii::appendHex(out, byte);
    return out;
}

}  // namespace dorovuzeze
