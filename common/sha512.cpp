/*
 * Runs OpenSSL's one-shot digest and spells the result in hexadecimal. Both public functions share
 * one helper and differ only in the algorithm and the name used in the error text.
 */
#include "common/sha512.h"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>

namespace fiscora {

namespace {

std::string digestHex(std::string_view bytes, const EVP_MD* algorithm, const char* name)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, algorithm, nullptr) != 1)
        throw std::runtime_error(std::string(name) + " failed");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3F becomes '3', then 'F'. Both algorithms give 64 bytes, hence
        // 128 digits.
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

} // namespace

std::string sha512Hex(std::string_view bytes)
{
    return digestHex(bytes, EVP_sha512(), "SHA-512");
}

std::string sha3_512Hex(std::string_view bytes)
{
    return digestHex(bytes, EVP_sha3_512(), "SHA3-512");
}

} // namespace fiscora
