/*
 * Checks the requests and replies of the version 3 invoice interface against published samples.
 * Values are cut out of a sample by plain text search and put into a TInvoiceService, and a
 * TInvoiceService3 built over it produces the request. Because request id and timestamp come from
 * the sample too, the signature must match the published one exactly. Built requests are also
 * validated against the schema set. The last test works the other way round and reads replies
 * whose namespace prefixes vary.
 */
#include <array>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "client/nav/api3_envelope.h"
#include "client/nav/invoice_service3.h"
#include "client/nav/reply_reader.h"
#include "client/nav/trace_file.h"
#include "common/base64.h"
#include "tests/client/nav/nav_test_support.h"

namespace fiscora::client::nav {
namespace {

using test::sampleIdentity;

// The schema is loaded on the first call and kept for the rest of the run, so the tests that
// validate share one instance.
const tools::navsim::XmlSchema& schemaSet()
{
    static const tools::navsim::XmlSchema schema(std::filesystem::path(FISCORA_SOURCE_DIR) / "client" / "nav"
                                                 / "xsd-3.0" / "schema-set.xsd");
    return schema;
}

std::string sample(const char* name)
{
    return fiscora::test::readFile(test::dataDir() / "api3" / name);
}

// The text of the first element with this name in a sample (prefix included, attributes
// allowed), also inside a comment "<!--<name>value</name>-->". Plain searches: the invoice data
// runs to tens of kilobytes, too long for a backtracking pattern.
std::string sampleValue(const std::string& text, const std::string& name)
{
    std::size_t at = 0;
    while ((at = text.find("<" + name, at)) != std::string::npos) {
        // The character after the name tells an exact match from a longer name: a search for
        // invoiceOperation passes over invoiceOperations, where an s follows. If the text ends
        // right after the name, the index equals the size and reads a null character, which is no
        // match either.
        const char next = text[at + 1 + name.size()];
        if (next == '>' || next == ' ')
            break;
        // Steps past the rejected hit; without it find would return the same position forever.
        ++at;
    }
    // Stops with the name that is missing, since the position arithmetic below needs a real match.
    if (at == std::string::npos)
        throw std::runtime_error("no " + name + " in the sample");
    // The value starts after the closing bracket of the opening tag, which skips any attributes,
    // and ends at the next opening bracket. It suits elements that hold only text; for one with
    // children it returns just what stands before the first child.
    const std::size_t start = text.find('>', at) + 1;
    return text.substr(start, text.find('<', start) - start);
}

// The operation and base64 text of every invoiceOperation of the sample, in index order.
std::vector<std::pair<std::string, std::string>> sampleOperations(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> operations;
    const std::string open = "<invoiceOperation>";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        // The list item and the operation word inside it share one tag name, so a 64-character
        // window tells them apart. A word such as CREATE closes within 18 + 6 + 19 = 43
        // characters. An item that begins with a one-digit index element of 16 characters needs at
        // least 18 + 16 + 43 = 77 to reach the same closing tag, so it is skipped.
        const std::string rest = text.substr(at, 64);
        if (rest.find("</invoiceOperation>") == std::string::npos)
            continue; // the list item, not the operation word
        const std::string operation = sampleValue(text.substr(at), "invoiceOperation");
        // Searching from the operation's own position pairs it with the next invoiceData after it,
        // not with the first one in the sample.
        operations.emplace_back(operation, sampleValue(text.substr(at), "invoiceData"));
    }
    return operations;
}

UtcTime parseSampleTimestamp(const std::string& text)
{
    const UtcTime t = ParseNavTimestamp(text);
    // A zero time is how the parser reports failure. EXPECT only records it, so the zero value is
    // still returned to the caller.
    EXPECT_FALSE(isZero(t)) << text;
    return t;
}

// A service holding the values of a published sample request.
TInvoiceService sampleService(const std::string& text)
{
    TInvoiceService service;
    service.Login = sampleValue(text, "common:login");
    service.PasswordHash = sampleValue(text, "common:passwordHash");
    service.TaxNumber = sampleValue(text, "common:taxNumber");
    service.SignatureKey = sampleValue(text, "signKey");
    // Request id and timestamp enter the signature, so they must be the sample's own; fresh values
    // would give a different signature each time.
    service.RequestId = sampleValue(text, "common:requestId");
    service.Timestamp = parseSampleTimestamp(sampleValue(text, "common:timestamp"));
    service.setSoftwareIdentity(sampleIdentity(), true);
    return service;
}

// Builds the signature in two stages: one hash for each operation with its base64 data, then the
// request signature over id, timestamp, key and those hashes. Checking the stages separately shows
// which one broke.
TEST(Api3Envelope, WorkedSignatureExampleOfTheInterfaceDocument)
{
    const std::string first = api3::indexHash("CREATE", "QWJjZDEyMzQ=");
    const std::string second = api3::indexHash("MODIFY", "RGNiYTQzMjE=");
    EXPECT_EQ(
        first,
        "4317798460962869BC67F07C48EA7E4A3AFA301513CEB87B8EB94ECF92BC220A89C480F87F0860E85E29A3B6C0463D4F2971"
        "2C5AD48104A6486CE839DC2F24CB");
    EXPECT_EQ(
        second,
        "A881218238933F6FFB9E167445CB4DAA9749BCF484FDE48AB7649FD25E8B634A4736A65A7C4A8E2831119F739837E00656"
        "6F97370415AAD55E268605206F2A6C");
    // The hashes are passed in index order, first the CREATE one and then the MODIFY one.
    const std::array<std::string, 2> hashes{first, second};
    EXPECT_EQ(
        api3::requestSignature("TSTKFT1222564",
                               ParseNavTimestamp("2017-12-30T18:25:45.000Z"),
                               "ce-8f5e-215119fa7dd621DLMRHRLH2S",
                               hashes),
        "60BC80609EE3B8F42FE904200A49A1921A1DADA08D55319ACD40C59F626514B74EEA49011D372600A10DBCF8199D590DA9C2"
        "841D987308F2D83DAE17C2470C42");
}

TEST(Api3Envelope, PublishedManageInvoiceSampleHashesAreReproduced)
{
    const std::string text = sample("manageInvoice.xml");
    const auto operations = sampleOperations(text);
    // Has to stop the test on a mismatch, because names below holds exactly three entries and is
    // indexed by the same counter.
    ASSERT_EQ(operations.size(), 3u);
    // Element names under which the sample itself lists the expected hash of each operation.
    const std::array<const char*, 3> names{"firstIndexHash", "secondIndexHash", "thirdIndexHash"};
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        hashes.push_back(api3::indexHash(operations[i].first, operations[i].second));
        EXPECT_EQ(hashes.back(), sampleValue(text, names[i])) << names[i];
    }
    EXPECT_EQ(api3::requestSignature(sampleValue(text, "common:requestId"),
                                     parseSampleTimestamp(sampleValue(text, "common:timestamp")),
                                     sampleValue(text, "signKey"),
                                     hashes),
              sampleValue(text, "common:requestSignature"));

    // The client's own request over the sample's first invoice carries the sample's first index
    // hash in its signature, and validates.
    TInvoiceService service = sampleService(text);
    // Built over service, which must outlive it; the calls below read id, timestamp and key back
    // from service to work out the expected signature.
    TInvoiceService3 v3(service);
    TExchangeToken token;
    token.Token = sampleValue(text, "exchangeToken");
    // The sample data is decoded here and encoded again by the builder, and the invoiceData check
    // below expects the identical base64 text. The operation is given in lower case, while the
    // expected hash was made from the sample's own word.
    const auto request =
        v3.buildManageInvoiceRequest(token, "create", *base64DecodeStrict(operations[0].second));
    ASSERT_TRUE(request);
    // validate() returns no value for a valid document and otherwise something to report.
    EXPECT_EQ(schemaSet().validate(*request), std::nullopt);
    // This request holds one invoice, so its signature covers one hash and cannot equal the
    // sample's published signature over three.
    const std::array<std::string, 1> firstOnly{hashes[0]};
    EXPECT_NE(request->find("<invoiceData>" + operations[0].second + "</invoiceData>"), std::string::npos);
    EXPECT_NE(request->find(api3::requestSignature(
                  service.RequestId, service.Timestamp, service.SignatureKey, firstOnly)),
              std::string::npos);
}

TEST(Api3Envelope, PublishedPlainSamplesAreReproducedByTheBuiltRequests)
{
    struct Case
    {
        const char* file;
        // Each case picks its own builder, while the loop prepares the service the same way for
        // both.
        std::function<std::optional<std::string>(TInvoiceService3&)> build;
    };

    const std::vector<Case> cases{
        {"tokenExchange.xml",
         [](TInvoiceService3& s) {
             return s.buildTokenExchangeRequest();
         }},
        {"queryTransactionStatus.xml",
         [](TInvoiceService3& s) {
             return s.buildQueryTransactionStatusRequest("string");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = sample(c.file);
        TInvoiceService service = sampleService(text);
        TInvoiceService3 v3(service);
        // Creating the TInvoiceService3 is what sets this path on the service it was given.
        EXPECT_EQ(service.ServicePath, "invoiceService/v3");
        const auto request = c.build(v3);
        ASSERT_TRUE(request);
        EXPECT_EQ(schemaSet().validate(*request), std::nullopt) << *request;
        const std::string signature = sampleValue(text, "common:requestSignature");
        // The attribute before the value and the bracket after it are part of the search, so a
        // longer or differently labelled value would not match.
        EXPECT_NE(request->find("<common:requestSignature cryptoType=\"SHA3-512\">" + signature + "<"),
                  std::string::npos)
            << *request;
        EXPECT_NE(request->find("<common:passwordHash cryptoType=\"SHA-512\">" + service.PasswordHash + "<"),
                  std::string::npos);
        // The stored and traced form hides the hash, prefix and attribute notwithstanding.
        EXPECT_EQ(maskPasswordHash(*request).find(service.PasswordHash), std::string::npos);
    }
}

TEST(Api3Envelope, RepliesAreReadByNamespaceWhateverThePrefix)
{
    // The same reply written with the namespaces of the real service under three prefix schemes,
    // and once with the common block in a foreign namespace, which must not be read.
    const std::string api = std::string(api3::kApiNamespace);
    const std::string common = std::string(api3::kCommonNamespace);
    // The argument c is the prefix for the common elements and a the one for the interface's own,
    // each with its colon or empty for the default namespace. The two results are written with
    // index 2 before index 1, so that document order and index order differ.
    const auto reply = [&](const std::string& rootDecl, const std::string& c, const std::string& a) {
        return "<?xml version=\"1.0\"?><" + a + "QueryTransactionStatusResponse " + rootDecl + "><" + c
               + "header><" + c + "requestId>R1</" + c + "requestId></" + c + "header><" + c + "result><" + c
               + "funcCode>OK</" + c + "funcCode></" + c + "result><" + a + "processingResults><" + a
               + "processingResult><" + a + "index>2</" + a + "index><" + a + "invoiceStatus>ABORTED</" + a
               + "invoiceStatus></" + a + "processingResult><" + a + "processingResult><" + a + "index>1</"
               + a + "index><" + a + "invoiceStatus>SAVED</" + a + "invoiceStatus><" + a
               + "businessValidationMessages><" + a + "validationResultCode>WARN</" + a
               + "validationResultCode></" + a + "businessValidationMessages></" + a + "processingResult></"
               + a + "processingResults></" + a + "QueryTransactionStatusResponse>";
    };

    struct Case
    {
        std::string text;
        // Says whether the common block is expected to be found; the interface's own elements must
        // be readable in all four cases.
        bool readable;
    };

    const std::vector<Case> cases{
        {reply("xmlns=\"" + api + "\" xmlns:ns2=\"" + common + "\"", "ns2:", ""), true},
        {reply("xmlns:ns3=\"" + api + "\" xmlns:ns2=\"" + common + "\"", "ns2:", "ns3:"), true},
        {reply("xmlns:api=\"" + api + "\" xmlns=\"" + common + "\"", "", "api:"), true},
        {reply("xmlns=\"" + api + "\" xmlns:ns2=\"urn:other\"", "ns2:", ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pugi::xml_document document;
        parseReplyDocument(c.text, document);
        const pugi::xml_node root = document.document_element();
        // In the last case ns2 is bound to another namespace, so funcCode is present in the text
        // but not found, and the result is an empty string instead of an error.
        EXPECT_EQ(api3::findText(root, api3::kCommonNamespace, "funcCode"), c.readable ? "OK" : "");
        const auto results = api3::findAll(root, api3::kApiNamespace, "processingResult");
        // Guards the access to results[1] below.
        ASSERT_EQ(results.size(), 2u);
        // The second entry is the one with index 1, which shows that findAll keeps document order
        // and does not sort by index.
        EXPECT_EQ(api3::findText(results[1], api3::kApiNamespace, "invoiceStatus"), "SAVED");
        // The code sits one level deeper, inside businessValidationMessages, so findText has to
        // search all descendants and not just direct children.
        EXPECT_EQ(api3::findText(results[1], api3::kApiNamespace, "validationResultCode"), "WARN");
    }
    // SAVED is stored as PROCESSING, while DONE and RECEIVED keep their names.
    EXPECT_EQ(storeStatusOf("SAVED"), "PROCESSING");
    EXPECT_EQ(storeStatusOf("DONE"), "DONE");
    EXPECT_EQ(storeStatusOf("RECEIVED"), "RECEIVED");
}

} // namespace
} // namespace fiscora::client::nav
