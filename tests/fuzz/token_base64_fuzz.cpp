// DecryptExchangeToken under keys of every length, and the base64 codec both ways.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/nav/exchange_token.h"
#include "common/base64.h"
#include "tests/fuzz/fuzz_input.h"

// Takes a key and a text from the input, decrypts the text as a token and checks the token's size,
// then sends the text through the encoder and back through both decoders. The validity and
// timestamp calls only have to return, as their results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fiscora;
    fuzz::FuzzInput input(data, size);
    const std::string_view key = input.text();
    const std::string_view text = input.rest();

    const std::string token = client::nav::DecryptExchangeToken(text, key);
    FUZZ_CHECK(token.size() <= 48 && token.size() % 16 == 0);
    FUZZ_CHECK(token.size() <= base64DecodeLenient(text).size());
    client::nav::IsExchangeTokenValid(token);
    client::nav::ParseNavTimestamp(text);

    const std::string encoded = base64Encode(text);
    FUZZ_CHECK(encoded.size() % 4 == 0);
    FUZZ_CHECK(base64DecodeStrict(encoded) == std::string(text));
    FUZZ_CHECK(base64DecodeLenient(encoded) == text);
    // Raw text need not be valid; where the strict decoder accepts it, both must agree.
    if (const auto strict = base64DecodeStrict(text))
        FUZZ_CHECK(*strict == base64DecodeLenient(text));
    return 0;
}
