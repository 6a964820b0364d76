/*
 * Checks the decryption of the exchange token, its shape test and the reading of service
 * timestamps. Test tokens are encrypted by the openssl command line tool, so DecryptExchangeToken
 * is compared with an independent implementation. Decryption itself does not reject a wrong key,
 * which is why its result is passed on to IsExchangeTokenValid. Timestamps are read by character
 * position, and a zero time stands for failure.
 */
#include <gtest/gtest.h>

#include "client/nav/exchange_token.h"
#include "common/base64.h"
#include "tests/client/nav/nav_test_support.h"

namespace fiscora::client::nav {
namespace {

using test::runCommand;

std::string hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast is needed because char may be signed: byte 0xE1 would otherwise be negative and
        // index outside the digit table, where it should give e and 1.
        out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return out;
}

// Encrypts with the openssl command (ECB, no padding) under the key bytes zero-extended to the
// cipher's key size, and returns the base64 text.
std::string opensslEncrypt(const std::filesystem::path& folder,
                           const std::string& plain,
                           std::string key,
                           const std::string& cipher,
                           std::size_t keySize)
{
    // For example the 9 bytes of short-key get 7 zero bytes to fill a 16-byte key.
    key.resize(keySize, '\0');
    fiscora::test::writeFile(folder / "plain.bin", plain);
    // With -nopad openssl accepts only whole 16-byte blocks, so the plain text length has to be a
    // multiple of 16.
    runCommand("openssl enc -" + cipher + " -nopad -K " + hex(key) + " -in '"
               + (folder / "plain.bin").string() + "' -out '" + (folder / "cipher.bin").string() + "'");
    return base64Encode(fiscora::test::readFile(folder / "cipher.bin"));
}

// 36 characters in UUID form plus 12 more make 48, exactly three cipher blocks.
constexpr const char* kToken = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5dXYZ012345678";

TEST(NavToken, DecryptsOpensslVectorsForEveryKeyLength)
{
    const fiscora::test::TempDir dir;

    const struct
    {
        std::string key;
        const char* cipher;
        std::size_t keySize;
    } cases[] = {
        {"0123456789ABCDEF", "aes-128-ecb", 16},                     // the usual 16-character key
        {"short-key", "aes-128-ecb", 16},                            // zero-extended to 16
        {"0123456789ABCDEFGHIJ", "aes-192-ecb", 24},                 // 17 to 24 bytes
        {"0123456789ABCDEFGHIJKLMNOP", "aes-256-ecb", 32},           // 25 to 32 bytes
        {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "aes-256-ecb", 32}, // bytes after the 32nd ignored
    };

    for (const auto& c : cases) {
        // openssl gets at most 32 key bytes, while DecryptExchangeToken below gets the whole key.
        // For the 36-character key this shows that its last 4 bytes have no effect.
        const std::string encoded =
            opensslEncrypt(dir.path(), kToken, c.key.substr(0, 32), c.cipher, c.keySize);
        const std::string token = DecryptExchangeToken(encoded, c.key);
        EXPECT_EQ(token, kToken) << c.key;
        EXPECT_TRUE(IsExchangeTokenValid(token));
    }
}

TEST(NavToken, DecodesLenientlyAndDecryptsOnlyTheFirst48Bytes)
{
    const fiscora::test::TempDir dir;
    // 64 encrypted bytes: the token and one more block that is never decrypted.
    const std::string encoded = opensslEncrypt(
        dir.path(), std::string(kToken) + "SIXTEEN-BYTES-XX", "0123456789ABCDEF", "aes-128-ecb", 16);
    std::string broken;
    // The 64 encrypted bytes make 88 base64 characters, so a break goes in after every tenth one,
    // eight in all.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        broken += encoded[i];
        if (i % 10 == 9)
            broken += "\r\n"; // line breaks and other stray characters are skipped
    }
    EXPECT_EQ(DecryptExchangeToken(broken, "0123456789ABCDEF"), kToken);

    // A padded value as other services send it: the first 48 bytes are taken, padding included.
    EXPECT_EQ(DecryptExchangeToken("TrkabsJOW9CQqx4IJa3Sgz7qzMrR4s/bzicrD/hSuXlT3dKFsAcjU9Pc9D4KCa91",
                                   "0123456789ABCDEF"),
              std::string("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5dXYZ0123456") + "\x02\x02");
}

TEST(NavToken, WrongKeyOrShortDataGivesNoValidToken)
{
    const fiscora::test::TempDir dir;
    const std::string encoded = opensslEncrypt(dir.path(), kToken, "0123456789ABCDEF", "aes-128-ecb", 16);
    const std::string wrong = DecryptExchangeToken(encoded, "FEDCBA9876543210");
    // Without a padding check a wrong key still yields 48 bytes, only meaningless ones, so it is
    // the shape test that has to refuse them.
    EXPECT_EQ(wrong.size(), 48u);
    EXPECT_FALSE(IsExchangeTokenValid(wrong));
    // 40 base64 characters decode to 30 bytes; the 14 left over after the first block are dropped,
    // not padded.
    EXPECT_EQ(DecryptExchangeToken(encoded.substr(0, 40), "0123456789ABCDEF").size(),
              16u); // 30 bytes: one block
    EXPECT_EQ(DecryptExchangeToken("", "0123456789ABCDEF"), "");
}

TEST(NavToken, ShapeCheck)
{
    const std::string good = kToken;
    EXPECT_TRUE(IsExchangeTokenValid(good));
    // The positions of the four hyphens; replacing any one of them must be enough to fail the
    // check.
    for (const std::size_t position : {8u, 13u, 18u, 23u}) {
        std::string missing = good;
        missing[position] = 'X';
        EXPECT_FALSE(IsExchangeTokenValid(missing)) << position;
    }
    // Exactly 48 characters are required: 47 and 49 both fail.
    EXPECT_FALSE(IsExchangeTokenValid(good.substr(0, 47)));
    EXPECT_FALSE(IsExchangeTokenValid(good + "Z"));
    EXPECT_TRUE(
        IsExchangeTokenValid("xxxxxxxx-xxxx-xxxx-xxxx-" + std::string(24, '?'))); // nothing else matters
}

TEST(NavToken, ParseNavTimestampByPosition)
{
    const struct
    {
        const char* text;
        // No value means that parsing must fail. The 30th of February and hour 24 have digits in
        // all the right places, so the parser has to check the ranges as well.
        std::optional<CivilTime> expected;
    } cases[] = {
        {"2018-07-01T12:34:56.789Z", CivilTime{2018, 7, 1, 12, 34, 56, 789}},
        {"2018-07-01T12:34:56.789+01:00", CivilTime{2018, 7, 1, 12, 34, 56, 789}}, // read by position only
        {"2018/07/01 12.34.56,789", CivilTime{2018, 7, 1, 12, 34, 56, 789}},
        {"2018-07-01T12:34:56Z", std::nullopt}, // no milliseconds
        {"2018-02-30T12:34:56.789Z", std::nullopt},
        {"2018-07-01T24:00:00.000Z", std::nullopt},
        {"2018-0X-01T12:34:56.789Z", std::nullopt},
        {"", std::nullopt},
    };

    for (const auto& c : cases) {
        const UtcTime parsed = ParseNavTimestamp(c.text);
        // Expected times are converted as UTC, so the +01:00 case must give the same instant as
        // the one ending in Z.
        if (c.expected)
            EXPECT_EQ(parsed, *fromCivilUtc(*c.expected)) << c.text;
        else
            EXPECT_TRUE(isZero(parsed)) << c.text;
    }
}

} // namespace
} // namespace fiscora::client::nav
