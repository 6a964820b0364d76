/*
 * Checks the requests that TInvoiceService builds, from the single parts up to the complete XML.
 * fixedService() sets the credentials, time stamp and request id by hand, so the text and
 * signature of a request can be worked out beforehand. Signatures are compared with published
 * values and with digests from the openssl command. The built requests are then parsed back for
 * the order and content of their elements, validated against the published schema, and used to
 * check that the password hash is masked.
 */
#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "client/nav/request_envelope.h"
#include "client/nav/trace_file.h"
#include "common/base64.h"
#include "common/crc32.h"
#include "common/text_codec.h"
#include "tests/client/nav/nav_test_support.h"

namespace fiscora::client::nav {
namespace {

using test::publishedInvoices;
using test::runCommand;
using test::sampleIdentity;

// The result of fromCivilUtc is dereferenced unchecked, so the parts must form a real date and
// time.
UtcTime at(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return *fromCivilUtc({y, mo, d, h, mi, s, ms});
}

// SHA-512 computed by the openssl command, upper-cased.
std::string opensslSha512(const std::filesystem::path& folder, const std::string& text)
{
    const auto file = folder / "signed.txt";
    fiscora::test::writeFile(file, text);
    // With -r openssl prints the digest, a space and then the file name, so the text up to the
    // first space is the digest. The quotes keep a folder name with spaces in one piece. When the
    // command fails runCommand throws, so a missing openssl shows as an error and not as a wrong
    // signature.
    std::string out = runCommand("openssl dgst -sha512 -r '" + file.string() + "'");
    out = out.substr(0, out.find(' '));
    return asciiUpper(out);
}

pugi::xml_document parse(const std::string& xml)
{
    // Nodes point into the document they came from, so a caller must keep the returned document
    // for as long as it uses its nodes.
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str()));
    return document;
}

TInvoiceService fixedService()
{
    TInvoiceService service;
    service.Login = "testuser1";
    service.SetPassword("Jelszo-2018!");
    service.TaxNumber = "12345678";
    service.SignatureKey = "ce-8f5e-215119fa7dd621DLMRHRLH2S";
    service.ExchangeKey = "0123456789ABCDEF";
    service.setSoftwareIdentity(sampleIdentity(), true);
    // The first 16 characters of the id below fit this time stamp: 180701 is 0x2C1DD and 123456789
    // is 0x075BCD15. The builders use both values as they stand and do not draw new ones.
    service.Timestamp = at(2018, 7, 1, 12, 34, 56, 789);
    service.RequestId = "0002C1DD075BCD15ABCDEFGHIJKLMN";
    return service;
}

TEST(NavEnvelope, RequestIdPrefixWritesUtcDateAndTimeAsHex)
{
    // Eight hex digits hold the date read as the number yymmdd, and eight more the time read as
    // hhmmss with three digits of milliseconds: 23:59:59.999 is 235959999, or 0x0E1076BF. Zeros
    // pad both halves, which keeps the prefix at 16 characters even at midnight.
    const struct
    {
        UtcTime time;
        const char* prefix;
    } cases[] = {
        {at(2018, 7, 1, 12, 34, 56, 789), "0002C1DD075BCD15"},
        {at(2018, 7, 1, 0, 0, 0, 0), "0002C1DD00000000"},
        {at(2018, 7, 1, 23, 59, 59, 999), "0002C1DD0E1076BF"},
        {at(2000, 1, 1, 0, 0, 0, 1), "0000006500000001"}, // "000101" is 101, 0x65
    };

    for (const auto& c : cases)
        EXPECT_EQ(requestIdPrefix(c.time), c.prefix) << formatIsoUtc(c.time);
}

TEST(NavEnvelope, RequestIdIsThirtyCharactersAndUsesTheUtcDateWhateverTheZone)
{
    const char* savedZone = std::getenv("TZ");
    ::setenv("TZ", "Pacific/Auckland", 1); // already the next day there
    ::tzset();
    TInvoiceService service;
    // 23:30 UTC on 1 July is 11:30 on 2 July in Auckland. An id made from the local date would
    // begin with 0002C1DE (180702) in place of the 0002C1DD (180701) expected below.
    service.Clock = [] {
        return at(2018, 7, 1, 23, 30, 0, 0);
    };
    service.NewRequestId(); // no time stamp yet: takes one first
    EXPECT_EQ(service.Timestamp, at(2018, 7, 1, 23, 30, 0, 0));
    EXPECT_EQ(service.RequestId.substr(0, 8), "0002C1DD");
    EXPECT_TRUE(std::regex_match(service.RequestId, std::regex("[0-9A-F]{16}[A-Z0-9]{14}")));
    if (savedZone != nullptr)
        ::setenv("TZ", savedZone, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(NavEnvelope, RandomTailDrawsEveryCharacterOfTheAlphabetAboutEqually)
{
    TInvoiceService service;
    service.Timestamp = at(2018, 7, 1, 12, 0, 0, 0);
    std::map<char, int> counts;
    std::set<std::string> ids;
    constexpr int kIds = 2000;
    // A time stamp that is already set is kept, so all the ids share their first 16 characters and
    // only the 14 random ones can tell them apart.
    for (int i = 0; i < kIds; ++i) {
        service.NewRequestId();
        ASSERT_EQ(service.RequestId.size(), 30u);
        ids.insert(service.RequestId);
        for (const char c : service.RequestId.substr(16))
            ++counts[c];
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kIds)); // same instant, still distinct
    // Together with the lookup in the loop below this shows that the drawn characters are exactly
    // the alphabet: just as many different ones, and none from outside it.
    ASSERT_EQ(counts.size(), kRequestIdAlphabet.size());
    const double expected = kIds * 14.0 / 36.0; // about 778; the bounds are over 6 standard deviations
    for (const auto& [c, n] : counts) {
        EXPECT_NE(kRequestIdAlphabet.find(c), std::string_view::npos);
        EXPECT_GT(n, expected * 0.78) << c;
        EXPECT_LT(n, expected * 1.22) << c;
    }
}

TEST(NavEnvelope, TimestampForms)
{
    // Both forms are made from the same UTC instant: the header keeps the milliseconds and the
    // separators, while the signature takes 14 bare digits down to the second.
    EXPECT_EQ(headerTimestamp(at(2018, 7, 1, 12, 34, 56, 789)), "2018-07-01T12:34:56.789Z");
    EXPECT_EQ(signatureTimestamp(at(2018, 7, 1, 12, 34, 56, 789)), "20180701123456"); // dropped, not rounded
    EXPECT_EQ(signatureTimestamp(at(2018, 7, 1, 0, 0, 0, 0)), "20180701000000");
}

TEST(NavEnvelope, SignaturesMatchPublishedVectors)
{
    EXPECT_EQ(
        passwordHash("password"),
        "B109F3BBBC244EB82441917ED06D618B9008DD09B3BEFD1B5E07394C706A8BB980B1D7785E5976EC049B46DF5F1326AF5A2E"
        "A6D103FD07C95385FFAB0CACBC86");
    EXPECT_EQ(
        requestSignature("RID253015243342", at(2018, 1, 19, 15, 12, 55, 0), "mnlFCfiGkwjIDe59"),
        "9CF7E97AFE159C71A632D3D6C9F75C8B7012BFE23AAAC425C276DE997B31878FD9394426CCFE99983EDA55B244921399C2B8"
        "BB262ABED59DF9AFE3CDD76ED86F");
    EXPECT_EQ(
        requestSignature("5aa8fb82b058db2438eaab4d", at(2018, 3, 14, 10, 37, 54, 0), "signatureKey"),
        "91A5E8D2AF76A3C11AC223942D97114E1C878B4D44E98269E18650DE0FE75BD7C86D7B08EA17A703C86BEE3B58860F452BA4"
        "F6CE830D49B1581E72C779662042");

    // The invoice variant: CRC-32 of each base64 text, all of them 2^31 or more, as unsigned decimals.
    const std::vector<std::string> invoices = publishedInvoices();
    // The lines must come without a trailing carriage return, since the checksums below run over
    // the text exactly as it was read.
    ASSERT_EQ(invoices.size(), 3u);
    // Taken as a signed 32-bit number this checksum would be 3537824328 - 4294967296 = -757142968,
    // and the signed text would no longer match the published signature.
    EXPECT_EQ(crc32Decimal(invoices[0]), "3537824328");
    EXPECT_EQ(crc32Decimal(invoices[1]), "2623581168");
    EXPECT_EQ(crc32Decimal(invoices[2]), "2481427805");
    // The three decimals are joined in the order of the invoices with nothing between them, so
    // swapping two invoices changes the signature.
    EXPECT_EQ(
        requestSignature("RID332893718672",
                         at(2018, 1, 22, 20, 45, 58, 0),
                         "ce-8f5e-215119fa7dd621DLMRHRLH2S",
                         crc32Decimal(invoices[0]) + crc32Decimal(invoices[1]) + crc32Decimal(invoices[2])),
        "F1FFC71E7A7C800B86FB7AF10F2FF26AB9FBCB8CD39747FE5987D0318563F2B0E8ECB893B9A34D4BF034575B6AFD067EB8"
        "A1D8C9D8E5875D9F42496443F9B84D");
}

TEST(NavEnvelope, ManageInvoiceSignatureMatchesAnIndependentDigestAndTheInvoiceIsOneBase64Line)
{
    const fiscora::test::TempDir dir;
    const std::string published = publishedInvoices()[0]; // its CRC-32 is 3537824328 >= 2^31
    // Decoding the published text and letting the builder encode it again must give the same
    // characters, with no line breaks added. The signature depends on this, because its checksum
    // is taken over the base64 text and not over the invoice itself.
    const std::string invoice = base64DecodeLenient(published);
    TInvoiceService service = fixedService();
    TExchangeToken token;
    token.Token = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5dXYZ012345678";
    const auto request = service.buildManageInvoiceRequest(token, "create", invoice);
    ASSERT_TRUE(request);
    const auto document = parse(*request);
    const pugi::xml_node root = document.document_element();
    EXPECT_EQ(std::string(root.select_node("invoiceOperations/invoiceOperation/invoice").node().text().get()),
              published);
    const std::string expected =
        opensslSha512(dir.path(), service.RequestId + "20180701123456" + service.SignatureKey + "3537824328");
    EXPECT_EQ(std::string(root.select_node("user/requestSignature").node().text().get()), expected);

    // The plain variant against the same independent digest.
    const auto plain = service.buildTokenExchangeRequest();
    // The id and time stamp set by fixedService() are still in use after the first request, so the
    // same text is signed here, only without the checksum at its end.
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(
                  parse(*plain).document_element().select_node("user/requestSignature").node().text().get()),
              opensslSha512(dir.path(), service.RequestId + "20180701123456" + service.SignatureKey));
}

TEST(NavEnvelope, RequestsAreSerializedOnOneLineWithCrLfAndOneDefaultNamespace)
{
    TInvoiceService service = fixedService();
    const auto request = service.buildTokenExchangeRequest();
    ASSERT_TRUE(request);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    ASSERT_EQ(request->substr(0, declaration.size()), declaration);
    EXPECT_EQ(request->substr(request->size() - 2), "\r\n");
    EXPECT_EQ(std::count(request->begin(), request->end(), '\n'), 2); // two line ends, no indentation
    EXPECT_EQ(std::count(request->begin(), request->end(), '\r'), 2);
    const std::string body = request->substr(declaration.size());
    EXPECT_EQ(body.rfind("<TokenExchangeRequest xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/api\"><header>", 0),
              0u);
    // The root's own xmlns begins at position 22, so a search from 30 passes over it and finds a
    // second declaration anywhere after it.
    EXPECT_EQ(body.find("xmlns", 30), std::string::npos);

    const auto document = parse(*request);
    const pugi::xml_node root = document.document_element();
    for (const pugi::xpath_node element : root.select_nodes("//*"))
        EXPECT_EQ(std::string(element.node().name()).find(':'), std::string::npos) << element.node().name();
    std::vector<std::string> order;
    for (const pugi::xml_node child : root.children())
        order.emplace_back(child.name());
    // Comparing vectors makes the order of the blocks count as well as their names.
    EXPECT_EQ(order, (std::vector<std::string>{"header", "user", "software"}));
    std::vector<std::pair<std::string, std::string>> header;
    for (const pugi::xml_node child : root.child("header").children())
        header.emplace_back(child.name(), child.text().get());
    EXPECT_EQ(
        header,
        (std::vector<std::pair<std::string, std::string>>{{"requestId", "0002C1DD075BCD15ABCDEFGHIJKLMN"},
                                                          {"timestamp", "2018-07-01T12:34:56.789Z"},
                                                          {"requestVersion", "1.0"},
                                                          {"headerVersion", "1.0"}}));
    std::vector<std::string> user;
    for (const pugi::xml_node child : root.child("user").children())
        user.emplace_back(child.name());
    EXPECT_EQ(user, (std::vector<std::string>{"login", "passwordHash", "taxNumber", "requestSignature"}));
    EXPECT_EQ(std::string(root.child("user").child("passwordHash").text().get()),
              passwordHash("Jelszo-2018!"));
}

TEST(NavEnvelope, SoftwareBlockWritesOnlyNonBlankOptionalValues)
{
    TInvoiceService service = fixedService();
    TSoftwareIdentity identity = sampleIdentity();
    identity.softwareId = "";                      // still written, empty
    identity.softwareName = "A&B <Számla>";        // escaped markup, UTF-8 kept
    identity.softwareOperation = "ONLINE_SERVICE"; // the block always says LOCAL_SOFTWARE
    identity.softwareMainVersion = " 1.0 ";        // written untrimmed
    identity.softwareDevName = "   ";              // blanks only: omitted
    identity.softwareDevContact = "";              // omitted
    service.setSoftwareIdentity(identity, false);  // no developer tax number
    const auto request = service.buildTokenExchangeRequest();
    ASSERT_TRUE(request);
    EXPECT_NE(request->find("<softwareName>A&amp;B &lt;Számla&gt;</softwareName>"), std::string::npos);
    const auto document = parse(*request);
    std::vector<std::pair<std::string, std::string>> software;
    for (const pugi::xml_node child : document.document_element().child("software").children())
        software.emplace_back(child.name(), child.text().get());
    // The complete list is compared, so a blank value written by mistake would show as an extra
    // pair. The developer's tax number is missing although the identity has one, because the flag
    // passed along with it was false.
    EXPECT_EQ(software,
              (std::vector<std::pair<std::string, std::string>>{{"softwareId", ""},
                                                                {"softwareName", "A&B <Számla>"},
                                                                {"softwareOperation", "LOCAL_SOFTWARE"},
                                                                {"softwareMainVersion", " 1.0 "},
                                                                {"softwareDevCountryCode", "HU"}}));

    service.setSoftwareIdentity(sampleIdentity(), true);
    EXPECT_NE(
        service.buildTokenExchangeRequest()->find("<softwareDevTaxNumber>12345678</softwareDevTaxNumber>"),
        std::string::npos);
}

TEST(NavEnvelope, ManageInvoiceOperationsAndEmptyToken)
{
    // The operation is accepted in lower, mixed or upper case and is written in capitals. Of these
    // four only annul turns technicalAnnulment on; storno goes out as an ordinary operation.
    const struct
    {
        const char* operation;
        const char* annulment;
        const char* written;
    } cases[] = {{"annul", "true", "ANNUL"},
                 {"storno", "false", "STORNO"},
                 {"Create", "false", "CREATE"},
                 {"MODIFY", "false", "MODIFY"}};

    for (const auto& c : cases) {
        TInvoiceService service = fixedService();
        // A token without text does not stop the builder: a request still comes out, with its
        // blocks in the usual order.
        const auto request = service.buildManageInvoiceRequest(TExchangeToken{}, c.operation, "<Invoice/>");
        ASSERT_TRUE(request);
        const auto document = parse(*request);
        const pugi::xml_node root = document.document_element();
        std::vector<std::string> order;
        for (const pugi::xml_node child : root.children())
            order.emplace_back(child.name());
        EXPECT_EQ(
            order,
            (std::vector<std::string>{"header", "user", "software", "exchangeToken", "invoiceOperations"}));
        EXPECT_TRUE(root.child("exchangeToken")
                    && !root.child("exchangeToken").first_child()); // empty, present
        const pugi::xml_node operations = root.child("invoiceOperations");
        EXPECT_STREQ(operations.child("technicalAnnulment").text().get(), c.annulment);
        EXPECT_STREQ(operations.child("compressedContent").text().get(), "false");
        EXPECT_STREQ(operations.child("invoiceOperation").child("index").text().get(), "1");
        EXPECT_STREQ(operations.child("invoiceOperation").child("operation").text().get(), c.written);
    }
}

TEST(NavEnvelope, EveryBuiltRequestValidatesAgainstThePublishedSchema)
{
    TInvoiceService service = fixedService();
    TExchangeToken token;
    token.Token = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5dXYZ012345678";
    const std::string invoice = fiscora::test::readFile(test::dataDir() / "minimal-invoice-1.0.xml");
    std::vector<std::pair<std::string, std::optional<std::string>>> requests{
        {"tokenExchange", service.buildTokenExchangeRequest()},
        {"manageInvoice", service.buildManageInvoiceRequest(token, "CREATE", invoice)},
        {"manageInvoice annul", service.buildManageInvoiceRequest(token, "annul", invoice)},
        {"queryInvoiceStatus", service.buildQueryInvoiceStatusRequest("2J5PS6EMK8BR4UZA")}};
    // The requests above are finished texts by now, so the changed identity affects only the one
    // built next.
    service.setSoftwareIdentity(sampleIdentity(), false);
    requests.emplace_back("without developer tax number", service.buildTokenExchangeRequest());
    for (const auto& [name, request] : requests) {
        ASSERT_TRUE(request) << name;
        // An empty optional means that the schema found nothing to object to. The invoice travels
        // as base64 text, so this covers the envelope and not the invoice inside it.
        EXPECT_EQ(test::schemas().api.validate(*request), std::nullopt) << name;
    }
}

TEST(NavEnvelope, MaskPasswordHashHidesOnlyTheHashText)
{
    // One asterisk replaces each character of the hash, so the length stays the same. The element
    // is recognised by its whole local name: a prefix or attributes make no difference,
    // passwordHashes is left alone, and the same word as the text of login is kept.
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"<user><login>a</login><passwordHash>ABC123</passwordHash></user>",
         "<user><login>a</login><passwordHash>******</passwordHash></user>"},
        {"<ns2:passwordHash>AB</ns2:passwordHash><passwordHash x=\"1\">CD</passwordHash>",
         "<ns2:passwordHash>**</ns2:passwordHash><passwordHash x=\"1\">**</passwordHash>"},
        {"<passwordHash/><passwordHashes>keep</passwordHashes><login>passwordHash</login>",
         "<passwordHash/><passwordHashes>keep</passwordHashes><login>passwordHash</login>"},
        {"<passwordHash></passwordHash>", "<passwordHash></passwordHash>"},
        {"no markup at all", "no markup at all"},
    };

    for (const auto& c : cases)
        EXPECT_EQ(maskPasswordHash(c.in), c.out) << c.in;

    TInvoiceService service = fixedService();
    const std::string request = *service.buildTokenExchangeRequest();
    const std::string masked = maskPasswordHash(request);
    EXPECT_EQ(masked.size(), request.size());
    EXPECT_EQ(masked.find(service.PasswordHash), std::string::npos);
    // SHA-512 gives 64 bytes, which makes 128 hex digits and therefore 128 asterisks.
    EXPECT_NE(masked.find("<passwordHash>" + std::string(128, '*') + "</passwordHash>"), std::string::npos);
    EXPECT_NE(masked.find("<requestSignature>"), std::string::npos);
}

} // namespace
} // namespace fiscora::client::nav
