/*
 * Pins the checksum, hash, Base64 and text conversion helpers to known values and to their
 * behaviour on malformed input. The Base64 tests set a lenient decoder beside a strict one, and
 * the text tests convert between UTF-8 and Windows-1250 in both directions. The helpers are called
 * directly, with no fixture or shared state.
 */
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/crc32.h"
#include "common/sha512.h"
#include "common/text_codec.h"

namespace fiscora {
namespace {

// Hex and decimal forms show the same sum: CBF43926 is 3421780262, where a signed 32-bit reading
// would print -873187034.
TEST(Crc32, MatchesPublishedValuesAndKeepsLeadingZeros)
{
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32Hex("123456789"), "CBF43926");
    // A sum of zero shows the padding: eight digits, not one.
    EXPECT_EQ(crc32Hex(""), "00000000");
    // A value with a leading zero nibble: hex is still 8 digits.
    EXPECT_EQ(crc32Hex("a"), "E8B7BE43");
    EXPECT_EQ(crc32Hex("ab"), "9E83486D");
    EXPECT_EQ(crc32Hex("d"), "98DD4ACC");
    EXPECT_EQ(crc32Hex("The quick brown fox jumps over the lazy dog"), "414FA339");
    // Values of 2^31 and above are written as unsigned decimals.
    EXPECT_EQ(crc32Decimal("123456789"), "3421780262");
}

TEST(Sha512, UpperCaseHexOfPublishedVectors)
{
    EXPECT_EQ(sha512Hex("password"),
              "B109F3BBBC244EB82441917ED06D618B9008DD09B3BEFD1B5E07394C706A8BB980B1D7785E5976EC049B46DF5F13"
              "26AF5A2EA6D103FD07C95385FFAB0CACBC86");
    EXPECT_EQ(sha512Hex("").size(), 128u);
    EXPECT_EQ(sha512Hex("").substr(0, 16), "CF83E1357EEFB8BD");
}

TEST(Base64, RoundTripsEveryTailLength)
{
    // The explicit length is needed because the text begins with a zero byte, at which a plain C
    // string would end.
    const std::string input = std::string("\x00\xFF\x10 binary", 10);
    // Lengths 0 to 10 cover each remainder modulo 3: 9 bytes fill 12 characters exactly, 10 take
    // 16 with two padding signs.
    for (std::size_t n = 0; n <= input.size(); ++n) {
        const auto encoded = base64Encode(input.substr(0, n));
        EXPECT_EQ(encoded.size() % 4, 0u);
        EXPECT_EQ(base64DecodeLenient(encoded), input.substr(0, n));
        EXPECT_EQ(base64DecodeStrict(encoded), input.substr(0, n));
    }
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(Base64, LenientSkipsForeignCharactersAndKeepsIncompleteTail)
{
    // The '-' is skipped like the line break, not read as a digit of the URL-safe alphabet.
    EXPECT_EQ(base64DecodeLenient("Zm9v\r\nYm-Fy"), "foobar");
    EXPECT_EQ(base64DecodeLenient("Zm9vYg"), "foob");   // group of 2 -> 1 byte
    EXPECT_EQ(base64DecodeLenient("Zm9vYmE"), "fooba"); // group of 3 -> 2 bytes
    EXPECT_EQ(base64DecodeLenient("Zm9vY"), "foo");     // a lone sextet completes no byte
}

TEST(Base64, StrictRejectsMalformedText)
{
    // In order: an incomplete group, a foreign character, data after padding, too much padding,
    // padding inside a group, and a blank. Line breaks alone are tolerated, as the check after the
    // loop shows.
    for (const char* bad : {"Zm9", "Zm9v!", "Zg==Zg==", "Z===", "Zm=v", "Zm 9v"})
        EXPECT_FALSE(base64DecodeStrict(bad).has_value()) << bad;
    EXPECT_EQ(base64DecodeStrict("Zm9v\r\nYmFy"), "foobar");
}

TEST(TextCodec, Windows1250RoundTripOfHungarianLetters)
{
    const std::string utf8 = "Árvíztűrő tükörfúrógép ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP";
    const std::string cp = utf8ToCp1250(utf8);
    EXPECT_EQ(cp.size(), 45u);                          // one byte per letter
    EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xC1); // Á
    // ű and ő tell this code page from Windows-1252, where the same bytes mean û and õ.
    EXPECT_EQ(static_cast<unsigned char>(cp[6]), 0xFB); // ű
    EXPECT_EQ(static_cast<unsigned char>(cp[8]), 0xF5); // ő
    EXPECT_EQ(cp1250ToUtf8(cp), utf8);
}

TEST(TextCodec, UnmappableAndInvalidBytesBecomeQuestionMarks)
{
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(utf8ToCp1250("a€b"),
              std::string("a\x80"
                          "b"));
    // The three UTF-8 bytes of the character give a single question mark, not three.
    EXPECT_EQ(utf8ToCp1250("a中b"), "a?b");
    EXPECT_EQ(utf8ToCp1250("a\xFF"
                           "b"),
              "a?b");
    EXPECT_EQ(cp1250ToUtf8("a\x81"
                           "b"),
              "a?b");
}

TEST(TextCodec, TruncationNeverSplitsACharacter)
{
    // The limit counts bytes and é takes two, so a limit of 3 leaves room for one.
    EXPECT_EQ(truncateUtf8("éé", 3), "é");
    EXPECT_EQ(truncateUtf8("éé", 4), "éé");
    EXPECT_EQ(truncateUtf8("aé", 2), "a");
    EXPECT_EQ(trimBlanks("  x y \r\n"), "x y");
    EXPECT_TRUE(equalsIgnoreAsciiCase("FuncCode", "FUNCCODE"));
    EXPECT_FALSE(equalsIgnoreAsciiCase("é", "É"));
}

} // namespace
} // namespace fiscora
