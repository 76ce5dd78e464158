#pragma once
// Message digests over OpenSSL, fed incrementally.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "System/Base64.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace dorovuzeze {

class Digest {
public:
    enum class Algorithm { sha256, md5 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t length);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest of everything fed so far; the object is spent afterwards.
    Bytes finish();

private:
    EVP_MD_CTX* context_;
};

Bytes sha256(std::string_view data);
// Lower-case hexadecimal digits of the bytes.
std::string hexLower(std::span<const std::uint8_t> bytes);

}  // namespace dorovuzeze
