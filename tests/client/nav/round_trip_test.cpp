/*
 * Runs the version 1.0 client against the navsim simulator, from token exchange through submission
 * to the status query, and then through refusals and injected faults. The tests start the
 * simulator before they create a service, and read the outcome both from the output arguments and
 * from LastResult, which holds the latest exchange. They pin down what a caller may rely on: a
 * refused or failed call returns false and leaves the output arguments alone, while a reply that
 * is not well-formed throws.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "common/base64.h"
#include "tests/client/nav/nav_test_support.h"

namespace fiscora::client::nav {
namespace {

using namespace std::chrono_literals;

std::string minimalInvoice()
{
    return fiscora::test::readFile(test::dataDir() / "minimal-invoice-1.0.xml");
}

// A valid invoice of about `bytes` bytes: the minimal invoice with a long comment inside.
std::string largeInvoice(std::size_t bytes)
{
    std::string invoice = minimalInvoice();
    const std::size_t at = invoice.find("<invoiceExchange>");
    std::string filler = "<!-- ";
    // Each round adds 31 characters, so the filler passes the requested size by at most 30 before
    // the closing mark. The text has no double hyphen, which would end the validity of the XML
    // comment.
    while (filler.size() < bytes)
        filler += "line of filler text 0123456789 ";
    filler += "-->";
    invoice.insert(at, filler);
    return invoice;
}

// As in any fixture whose helpers return values, the checks are EXPECTs: a failed step is reported
// and the test goes on.
class NavRoundTrip : public test::NavsimTest
{
protected:
    void expectValidExchange(const TInvoiceService& service) const
    {
        EXPECT_EQ(test::schemas().api.validate(service.LastResult.RequestXml), std::nullopt);
        EXPECT_EQ(test::schemas().api.validate(service.LastResult.ReplyXml), std::nullopt);
    }

    // Makes no schema check of its own; a test that wants one calls expectValidExchange right
    // afterwards, while LastResult still holds the submission. A failed submission returns an
    // empty identifier.
    std::string
    submit(TInvoiceService& service, const std::string& invoice, std::string_view operation = "CREATE")
    {
        TExchangeToken token;
        EXPECT_TRUE(service.TokenExchange(token));
        std::string transactionId;
        EXPECT_TRUE(service.ManageInvoice(token, operation, invoice, transactionId))
            << service.LastResult.Message;
        return transactionId;
    }

    std::string status(TInvoiceService& service, const std::string& transactionId)
    {
        // A failed query leaves its output alone, so "unset" comes back and cannot be taken for a
        // real state.
        std::string invoiceStatus = "unset";
        EXPECT_TRUE(service.QueryInvoiceStatus(transactionId, invoiceStatus)) << service.LastResult.Message;
        expectValidExchange(service);
        return invoiceStatus;
    }
};

TEST_F(NavRoundTrip, TokenExchangeGivesAUsableTokenAndItsValidity)
{
    startNavsim();
    TInvoiceService service = newService();
    TExchangeToken token;
    ASSERT_TRUE(service.TokenExchange(token));
    expectValidExchange(service);
    EXPECT_EQ(service.LastResult.FuncCode, "OK");
    EXPECT_EQ(service.LastResult.ErrorCode, "");
    EXPECT_TRUE(IsExchangeTokenValid(token.Token)) << token.Token;
    // Base64 turns 3 bytes into 4 characters, so 48 bytes give 48 / 3 * 4 = 64 without padding.
    EXPECT_EQ(token.EncodedToken.size(), 64u); // 48 encrypted bytes
    EXPECT_FALSE(isZero(token.ValidFrom));
    EXPECT_EQ(token.ValidTo - token.ValidFrom, std::chrono::minutes(5));
    // The absolute difference allows the simulator's clock to be ahead or behind.
    EXPECT_LT(std::chrono::abs(token.ValidFrom - nowUtc()), 30s);
    EXPECT_EQ(service.RequestId.size(), 30u);

    // Each operation renews the identifier and time stamp.
    const std::string firstId = service.RequestId;
    TExchangeToken second;
    ASSERT_TRUE(service.TokenExchange(second));
    EXPECT_NE(service.RequestId, firstId);
    EXPECT_NE(second.Token, token.Token);
}

TEST_F(NavRoundTrip, InvoiceWalksThroughReceivedProcessingAndDone)
{
    // The two delays are the seconds spent in RECEIVED and in PROCESSING. The states read below
    // are those at 0, 60 and 120 seconds.
    startNavsim({"--delays", "60,60"});
    TInvoiceService service = newService();
    const std::string transactionId = submit(service, minimalInvoice());
    expectValidExchange(service);
    EXPECT_EQ(transactionId.size(), 16u);
    EXPECT_EQ(status(service, transactionId), "RECEIVED");
    m_navsim->control("/navsim/advance?seconds=60");
    EXPECT_EQ(status(service, transactionId), "PROCESSING");
    m_navsim->control("/navsim/advance?seconds=60");
    EXPECT_EQ(status(service, transactionId), "DONE");
    // An invoice without remarks has no validation result in its status reply, not even a positive
    // one.
    EXPECT_EQ(service.LastResult.ReplyXml.find("<validationResultCode>"), std::string::npos);
}

TEST_F(NavRoundTrip, WarningsAndRefusalsArriveWithTheFinalStatus)
{
    // With both delays at zero the first status query already gives the final state, so the clock
    // need not be moved.
    startNavsim({"--delays", "0,0", "--warn-if", "Fo utca"});
    TInvoiceService service = newService();

    EXPECT_EQ(status(service, submit(service, minimalInvoice())), "DONE");
    EXPECT_NE(service.LastResult.ReplyXml.find("<validationResultCode>WARN</validationResultCode>"),
              std::string::npos);
    // The text of the validation message reaches LastResult.Message although the call itself
    // succeeded.
    EXPECT_EQ(service.LastResult.Message, "Warning because the invoice contains Fo utca");

    std::string invalid = minimalInvoice();
    // The replaced text is 17 characters long, 14 for the tag and 3 for HUF. The four-letter code
    // makes the invoice invalid, but the submission is still accepted and only the status shows
    // ABORTED.
    invalid.replace(invalid.find("<currencyCode>HUF"), 17, "<currencyCode>HUFX");
    EXPECT_EQ(status(service, submit(service, invalid)), "ABORTED");
    EXPECT_NE(service.LastResult.ReplyXml.find("<validationResultCode>ERROR</validationResultCode>"),
              std::string::npos);

    // The published invoices name another supplier than the user's tax number.
    const std::string other = base64DecodeLenient(test::publishedInvoices()[0]);
    EXPECT_EQ(status(service, submit(service, other, "modify")), "ABORTED");
    EXPECT_NE(service.LastResult.ReplyXml.find("INVALID_SUPPLIER_TAX_NUMBER"), std::string::npos);
}

TEST_F(NavRoundTrip, LargeInvoiceTravelsAsOneBase64Line)
{
    startNavsim({"--delays", "0,0"});
    TInvoiceService service = newService();
    const std::string invoice = largeInvoice(1024 * 1024);
    const std::string transactionId = submit(service, invoice);
    ASSERT_FALSE(transactionId.empty());
    // A reference into LastResult, valid as a view of this request only until the next call. The
    // substring below is a copy, taken before status replaces the request.
    const std::string& request = service.LastResult.RequestXml;
    // 9 is the length of the opening tag, so the text starts at the first Base64 character.
    const std::size_t start = request.find("<invoice>") + 9;
    const std::string text = request.substr(start, request.find("</invoice>") - start);
    EXPECT_EQ(text, base64Encode(invoice));
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(status(service, transactionId), "DONE");
    const auto lines = m_navsim->logLines();
    // The log is in the order of the calls: entry 0 is the token exchange and entry 1 the
    // submission. The size is asserted first because the index is not checked.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"operation\":\"manageInvoice\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"funcCode\":\"OK\""), std::string::npos);
}

TEST_F(NavRoundTrip, LowerCaseAnnulmentIsAccepted)
{
    startNavsim({"--delays", "0,0"});
    TInvoiceService service = newService();
    // The operation may be given in lower case: the client writes it in capitals and sets the
    // technicalAnnulment flag from it.
    const std::string transactionId = submit(service, minimalInvoice(), "annul");
    EXPECT_NE(service.LastResult.RequestXml.find("<technicalAnnulment>true</technicalAnnulment>"),
              std::string::npos);
    EXPECT_NE(service.LastResult.RequestXml.find("<operation>ANNUL</operation>"), std::string::npos);
    EXPECT_EQ(status(service, transactionId), "DONE");
}

TEST_F(NavRoundTrip, ErrorRepliesKeepTheirCodesAndMessage)
{
    startNavsim();
    TInvoiceService wrongPassword = newService();
    wrongPassword.SetPassword("not the password");
    TExchangeToken token;
    // A marker value, to show that a refused exchange does not touch the caller's token.
    token.Token = "kept";
    EXPECT_FALSE(wrongPassword.TokenExchange(token));
    EXPECT_EQ(token.Token, "kept"); // left as it was
    // In version 1.0 a refusal arrives with HTTP 200 and the error in the body, so the response
    // code alone does not tell success.
    EXPECT_EQ(wrongPassword.LastResult.ResponseCode, 200);
    EXPECT_EQ(wrongPassword.LastResult.FuncCode, "ERROR");
    EXPECT_EQ(wrongPassword.LastResult.ErrorCode, "INVALID_PASSWORD_HASH");
    EXPECT_EQ(wrongPassword.LastResult.Message, "Wrong password hash");
    expectValidExchange(wrongPassword);

    // A token is good for one submission only.
    TInvoiceService service = newService();
    ASSERT_TRUE(service.TokenExchange(token));
    std::string transactionId;
    ASSERT_TRUE(service.ManageInvoice(token, "CREATE", minimalInvoice(), transactionId));
    std::string again = "unchanged";
    // The token was used up by the call above, and the marker in again shows that no identifier is
    // written on refusal.
    EXPECT_FALSE(service.ManageInvoice(token, "CREATE", minimalInvoice(), again));
    EXPECT_EQ(again, "unchanged");
    EXPECT_EQ(service.LastResult.ErrorCode, "EXCHANGE_TOKEN_REUSED");

    // An empty token is still sent, as an empty element, and refused by the schema check.
    EXPECT_FALSE(service.ManageInvoice(TExchangeToken{}, "CREATE", minimalInvoice(), again));
    EXPECT_NE(service.LastResult.RequestXml.find("<exchangeToken/>"), std::string::npos);
    EXPECT_EQ(service.LastResult.ErrorCode, "SCHEMA_VIOLATION");

    std::string invoiceStatus = "unchanged";
    // An identifier the simulator does not know is an error of the call, not a state of an
    // invoice, so the status is not written.
    EXPECT_FALSE(service.QueryInvoiceStatus("NOSUCHTRANSACTION", invoiceStatus));
    EXPECT_EQ(invoiceStatus, "unchanged");
    EXPECT_EQ(service.LastResult.ErrorCode, "UNKNOWN_TRANSACTION");
}

TEST_F(NavRoundTrip, WrongExchangeKeyGivesTrueWithAnEmptyToken)
{
    startNavsim();
    TInvoiceService service = newService();
    service.ExchangeKey = "FEDCBA9876543210";
    TExchangeToken token;
    // The result follows the reply's funcCode, which is OK. That the token could not be decrypted
    // shows only in the empty Token, so a caller has to check that as well; EncodedToken keeps
    // what was received.
    EXPECT_TRUE(service.TokenExchange(token));
    EXPECT_EQ(token.Token, "");
    EXPECT_FALSE(token.EncodedToken.empty());
}

TEST_F(NavRoundTrip, InjectedFaultsAsTheCallerSeesThem)
{
    startNavsim();
    TInvoiceService service = newService();
    TExchangeToken token;
    ASSERT_TRUE(service.TokenExchange(token));
    const TExchangeToken good = token;

    // funcCode ERROR for the next two calls, then normal service again.
    m_navsim->control("/navsim/fault?kind=error&count=2");
    EXPECT_FALSE(service.TokenExchange(token));
    EXPECT_EQ(service.LastResult.ErrorCode, "SIMULATED_ERROR");
    EXPECT_FALSE(service.TokenExchange(token));
    EXPECT_EQ(token.Token, good.Token); // a failed call leaves the earlier token
    // The third call is beyond the count of 2, so it succeeds and replaces the token.
    EXPECT_TRUE(service.TokenExchange(token));

    // A transport failure keeps the result fields of the earlier reply.
    m_navsim->control("/navsim/fault?kind=http500");
    // Taken anew because the successful call above changed the token.
    const TExchangeToken before = token;
    EXPECT_FALSE(service.TokenExchange(token));
    EXPECT_EQ(service.LastResult.ResponseCode, 500);
    EXPECT_EQ(service.LastResult.ReplyXml, "");
    // This OK belongs to the previous reply. After a transport failure the return value and
    // ResponseCode tell the outcome, not FuncCode.
    EXPECT_EQ(service.LastResult.FuncCode, "OK");
    EXPECT_FALSE(service.LastResult.RequestXml.empty()); // kept for storage and tracing
    EXPECT_EQ(token.Token, before.Token);

    // Prefixed element names do not match: no funcCode, so false.
    m_navsim->control("/navsim/fault?kind=prefixed");
    EXPECT_FALSE(service.TokenExchange(token));
    EXPECT_EQ(service.LastResult.ResponseCode, 200);
    EXPECT_NE(service.LastResult.ReplyXml.find("<ns2:funcCode>OK</ns2:funcCode>"), std::string::npos);
    EXPECT_EQ(service.LastResult.FuncCode, "");
    // The prefixed reply is valid by the schema, since a prefix does not change the namespace; the
    // version 1.0 client compares the names as written.
    EXPECT_EQ(test::schemas().api.validate(service.LastResult.ReplyXml), std::nullopt);

    // A reply that is not well-formed raises to the caller.
    m_navsim->control("/navsim/fault?kind=malformed");
    // The exception comes after the reply was stored, so the response code and the raw text can
    // still be examined.
    EXPECT_THROW(service.TokenExchange(token), NavXmlError);
    EXPECT_EQ(service.LastResult.ResponseCode, 200);
    EXPECT_FALSE(service.LastResult.ReplyXml.empty());
}

} // namespace
} // namespace fiscora::client::nav
