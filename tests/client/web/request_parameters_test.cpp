/*
 * These tests turn raw request text into named parameters and credentials and compare the results
 * with fixed expectations. Field decoding is checked on its own first. After that, whole
 * WebRequest values show which parts of a request feed the parameter list. The header parser and
 * the text comparison are pure functions, so the tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include "client/web/request_parameters.h"
#include "common/base64.h"

namespace fiscora::client::web {
namespace {

TEST(RequestParameters, DecodingOfFields)
{
    struct Case
    {
        const char* text;
        ParameterList expected;
    };

    // Splitting comes before decoding, so "x%3Dy=1%26" stays one field, "x=y" with the value "1&".
    // Empty fields between '&' signs vanish, and only the first '=' divides, which makes "b==" the
    // name b with the value "=". A '%' without two hex digits after it stays as typed.
    const Case cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=x+y%20z", {{"a", "x y z"}}},
        {"a=%22%5c%F5", {{"a", "\"\\\xF5"}}},
        {"a=100%&b=%4&c=%zz&d=%", {{"a", "100%"}, {"b", "%4"}, {"c", "%zz"}, {"d", "%"}}},
        {"&&a&=v&b==", {{"a", ""}, {"", "v"}, {"b", "="}}},
        {"x%3Dy=1%26", {{"x=y", "1&"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        ParameterList list;
        appendUrlEncodedFields(list, c.text);
        EXPECT_EQ(list, c.expected) << c.text;
    }
}

TEST(RequestParameters, BodyCountsOnlyWhenFormEncoded)
{
    WebRequest request;
    request.queryString = "taxNumber=1";
    request.body = "invoiceNumber=2";
    // The blank before the semicolon and the charset after it must not hide the form type.
    request.contentType = "application/x-www-form-urlencoded ; charset=UTF-8";
    EXPECT_EQ(findParameter(requestParameters(request), "INVOICENUMBER"), "2");
    request.contentType = "multipart/form-data; boundary=x";
    EXPECT_EQ(findParameter(requestParameters(request), "invoiceNumber"), std::nullopt);
    EXPECT_EQ(findParameter(requestParameters(request), "TaxNumber"), "1");
}

TEST(RequestParameters, BasicAuthorizationValues)
{
    // Only the first colon separates user from password, so the password keeps its own colon.
    const auto parsed = parseBasicAuthorization("Basic " + base64Encode("user:pa:ss"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->user, "user");
    EXPECT_EQ(parsed->password, "pa:ss");
    const auto emptyPassword = parseBasicAuthorization("BASIC   " + base64Encode("user:"));
    ASSERT_TRUE(emptyPassword);
    EXPECT_EQ(emptyPassword->password, "");
    EXPECT_FALSE(parseBasicAuthorization("Basic " + base64Encode("no-colon")));
    EXPECT_FALSE(parseBasicAuthorization("Basic"));
    EXPECT_FALSE(parseBasicAuthorization("Digest " + base64Encode("user:pass")));
    // One character outside the Base64 alphabet refuses the whole value instead of being skipped.
    EXPECT_FALSE(parseBasicAuthorization("Basic dXNlcjpwYXNz!"));
}

TEST(RequestParameters, ConstantTimeComparison)
{
    EXPECT_TRUE(constantTimeEquals("titkos", "titkos"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("titkos", "Titkos"));
    EXPECT_FALSE(constantTimeEquals("titko", "titkos"));
    EXPECT_FALSE(constantTimeEquals("titkos ", "titkos"));
    EXPECT_FALSE(constantTimeEquals("", "titkos"));
}

} // namespace
} // namespace fiscora::client::web
