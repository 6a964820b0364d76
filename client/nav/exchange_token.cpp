/*
 * Turns the texts of a token exchange reply into a TExchangeToken. receivedExchangeToken is the
 * entry that ties the steps together: it decrypts the token, clears it if the shape is wrong, and
 * parses both validity times. Failures are not thrown or reported here but show as an empty token
 * or kZeroTime, so callers have to test for these.
 */
#include "client/nav/exchange_token.h"

#include <array>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "common/base64.h"
#include "common/text_codec.h"

namespace fiscora::client::nav {
namespace {

constexpr std::size_t kBlockSize = 16;
// Serves both as the limit on what is decrypted and as the exact length a valid token must have.
constexpr std::size_t kTokenLength = 48;

struct CipherContextDeleter
{
    // Frees the context on every return path, including the early ones after a failed OpenSSL
    // call.
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The key bytes zero-extended to the AES key size their length selects, and that cipher.
std::pair<std::string, const EVP_CIPHER*> aesKey(std::string_view exchangeKey)
{
    // Cutting to 32 bytes first means the resizes below can only extend the key. A 20-byte key,
    // for example, gets four zero bytes and selects AES-192.
    std::string key(exchangeKey.substr(0, 32));
    if (key.size() <= 16) {
        key.resize(16, '\0');
        return {key, EVP_aes_128_ecb()};
    }
    if (key.size() <= 24) {
        key.resize(24, '\0');
        return {key, EVP_aes_192_ecb()};
    }
    key.resize(32, '\0');
    return {key, EVP_aes_256_ecb()};
}

} // namespace

std::string DecryptExchangeToken(std::string_view encodedToken, std::string_view exchangeKey)
{
    const std::string cipherText = base64DecodeLenient(encodedToken);
    // Integer division rounds down to whole blocks: 60 bytes are capped to 48, 40 give 32, and 10
    // give 0, which returns empty.
    const std::size_t length = std::min(cipherText.size(), kTokenLength) / kBlockSize * kBlockSize;
    if (length == 0)
        return {};

    const auto [key, cipher] = aesKey(exchangeKey);
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_DecryptInit_ex(
               context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr)
               != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return {};

    // Leaves one spare block, the room OpenSSL asks for in a decrypt output buffer; the resize
    // below trims to the bytes written.
    std::string plain(length + kBlockSize, '\0');
    int written = 0;
    if (EVP_DecryptUpdate(context.get(),
                          reinterpret_cast<unsigned char*>(plain.data()),
                          &written,
                          reinterpret_cast<const unsigned char*>(cipherText.data()),
                          static_cast<int>(length))
        != 1)
        return {};
    plain.resize(static_cast<std::size_t>(written));
    return plain;
}

bool IsExchangeTokenValid(std::string_view token)
{
    // The length is tested first, so the index accesses are reached only when those positions
    // exist.
    return token.size() == kTokenLength && token[8] == '-' && token[13] == '-' && token[18] == '-'
           && token[23] == '-';
}

UtcTime ParseNavTimestamp(std::string_view text)
{
    const CivilTime civil{decimalDigitsAt(text, 0, 4),
                          decimalDigitsAt(text, 5, 2),
                          decimalDigitsAt(text, 8, 2),
                          decimalDigitsAt(text, 11, 2),
                          decimalDigitsAt(text, 14, 2),
                          decimalDigitsAt(text, 17, 2),
                          decimalDigitsAt(text, 20, 3)};
    // A negative part marks text that was not a number. Whether the date exists, such as 30
    // February, is left to fromCivilUtc.
    if (civil.year < 1 || civil.month < 0 || civil.day < 0 || civil.hour < 0 || civil.minute < 0
        || civil.second < 0 || civil.millisecond < 0)
        return kZeroTime;
    return fromCivilUtc(civil).value_or(kZeroTime);
}

TExchangeToken receivedExchangeToken(std::string encodedToken,
                                     std::string_view validFrom,
                                     std::string_view validTo,
                                     std::string_view exchangeKey)
{
    TExchangeToken received;
    // Must come before the move below, which gives the encoded text away.
    received.Token = DecryptExchangeToken(encodedToken, exchangeKey);
    if (!IsExchangeTokenValid(received.Token))
        received.Token.clear();
    received.EncodedToken = std::move(encodedToken);
    received.ValidFrom = ParseNavTimestamp(validFrom);
    received.ValidTo = ParseNavTimestamp(validTo);
    return received;
}

} // namespace fiscora::client::nav
