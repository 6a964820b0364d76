/*
 * Runs the version 3 client against the navsim simulator and checks what the client reads from the
 * replies, what the simulator logs, and whether the XML fits the 3.0 schema set. A submission
 * takes a token, sends the document and gets back a transaction identifier; the outcome is read
 * later by that identifier, once a control request has moved the simulator's clock forward. The
 * fixture's helpers wrap the caller's TInvoiceService, whose LastResult holds the latest exchange.
 * A search in ReplyXml therefore concerns the call made just before it, and the order of the
 * status reads matters.
 */
#include <gtest/gtest.h>

#include "client/nav/annulment_data3.h"
#include "client/nav/api3_envelope.h"
#include "client/nav/invoice_service3.h"
#include "tests/client/nav/nav_test_support.h"

namespace fiscora::client::nav {
namespace {

// The function-local static is built on the first call and shared by later ones, so the schema set
// is loaded once per test process. The path starts at FISCORA_SOURCE_DIR, so the source tree must
// be present where the tests run.
const tools::navsim::XmlSchema& schemaSet()
{
    static const tools::navsim::XmlSchema schema(std::filesystem::path(FISCORA_SOURCE_DIR) / "client" / "nav"
                                                 / "xsd-3.0" / "schema-set.xsd");
    return schema;
}

// The published invoice data with the sample user's tax number as the supplier's.
std::string invoiceData(std::string_view extra = {})
{
    std::string text = fiscora::test::readFile(test::dataDir() / "api3" / "invoice-data.xml");
    // Only the first occurrence is exchanged, eight digits for eight. If the sample no longer held
    // it, find would give npos and replace would throw std::out_of_range, which stops the test
    // before anything is sent.
    const std::size_t at = text.find("99999999");
    text.replace(at, 8, "12345678");
    if (!extra.empty()) {
        // The word lands in the document twice: as an XML comment, where the simulator's --warn-if
        // and --abort-if can find it, and as a suffix of the invoice number. "MARAD" gives
        // 2021/000123-MARAD. It must not contain two hyphens in a row, which XML forbids inside a
        // comment.
        text.insert(text.find("<invoiceMain>"), std::string("<!--") + std::string(extra) + "-->");
        // An invoice number of its own: the authority refuses a number the tax number reported.
        text.insert(text.find("</invoiceNumber>"), "-" + std::string(extra));
    }
    return text;
}

// The helpers check with EXPECT, not ASSERT, because they return values. A failed step is reported
// but the helper carries on, so a test may go on with an empty identifier and show follow-on
// failures; the first one reported is the one to look at.
class NavRoundTrip3 : public test::NavsimTest
{
protected:
    // validate gives an empty optional for a document that fits the schema, so nullopt is the
    // passing value. Call this before the next operation on the service, which replaces
    // LastResult.
    void expectValid(const TInvoiceService& service) const
    {
        EXPECT_EQ(schemaSet().validate(service.LastResult.RequestXml), std::nullopt);
        EXPECT_EQ(schemaSet().validate(service.LastResult.ReplyXml), std::nullopt)
            << service.LastResult.ReplyXml;
    }

    // Takes a new token for each submission, since a token is used up by one. The identifier
    // returned means only that the data was taken in: even data that breaks the schema gets one,
    // and its refusal shows later in the status.
    std::string
    submit(TInvoiceService& service, const std::string& data, std::string_view operation = "CREATE")
    {
        TInvoiceService3 v3(service);
        TExchangeToken token;
        EXPECT_TRUE(v3.TokenExchange(token)) << service.LastResult.ReplyXml;
        // The token exchange has to be checked here, because ManageInvoice below overwrites
        // LastResult.
        expectValid(service);
        EXPECT_TRUE(IsExchangeTokenValid(token.Token));
        std::string transactionId;
        EXPECT_TRUE(v3.ManageInvoice(token, operation, data, transactionId)) << service.LastResult.ReplyXml;
        expectValid(service);
        return transactionId;
    }

    // The counterpart of submit for annulment documents. Here too a refused document still yields
    // an identifier, and the reason is found through status.
    std::string annul(TInvoiceService& service, const std::string& data)
    {
        TInvoiceService3 v3(service);
        TExchangeToken token;
        EXPECT_TRUE(v3.TokenExchange(token)) << service.LastResult.ReplyXml;
        std::string transactionId;
        EXPECT_TRUE(v3.ManageAnnulment(token, data, transactionId)) << service.LastResult.ReplyXml;
        expectValid(service);
        return transactionId;
    }

    // Besides the value returned, this leaves the status reply in LastResult, where the tests
    // search for the validation codes.
    TTransactionStatus status(TInvoiceService& service, const std::string& transactionId)
    {
        TInvoiceService3 v3(service);
        TTransactionStatus read;
        EXPECT_TRUE(v3.queryTransactionStatus(transactionId, read)) << service.LastResult.ReplyXml;
        expectValid(service);
        return read;
    }
};

TEST_F(NavRoundTrip3, InvoicesWalkThroughTheStatesBesideVersion10)
{
    // These words are the ones invoiceData plants in two of the invoices below, so one simulator
    // run yields a clean, a warned and an aborted invoice.
    startNavsim({"--warn-if", "FIGYELMEZTETES", "--abort-if", "ELUTASITAS"});
    TInvoiceService service = newService();
    const std::string done = submit(service, invoiceData());
    const std::string warned = submit(service, invoiceData("FIGYELMEZTETES"));
    const std::string aborted = submit(service, invoiceData("ELUTASITAS"));
    // Only an empty root element: well-formed and in the right namespace, but without the required
    // content. The submission itself succeeds and the schema error ends the processing as ABORTED.
    const std::string invalid =
        submit(service, "<InvoiceData xmlns=\"" + std::string(api3::kDataNamespace) + "\"/>");
    // Read before the clock moves, so the invoice is still waiting. The 60 seconds added next are
    // enough to bring the four transactions to their final state.
    EXPECT_EQ(status(service, done).InvoiceStatus, "RECEIVED");
    m_navsim->control("/navsim/advance?seconds=60");

    struct Case
    {
        std::string transactionId;
        std::string expected;
        bool warning;
    };

    // The invalid invoice must stay last, because the check after the loop looks into the reply of
    // the last status read.
    for (const Case& c : {Case{done, "DONE", false},
                          Case{warned, "DONE", true},
                          Case{aborted, "ABORTED", false},
                          Case{invalid, "ABORTED", false}}) {
        SCOPED_TRACE(c.expected);
        const TTransactionStatus read = status(service, c.transactionId);
        EXPECT_EQ(read.InvoiceStatus, c.expected);
        EXPECT_EQ(read.Warning, c.warning);
    }
    // The schema's own message reaches the reply of the invalid invoice.
    EXPECT_NE(service.LastResult.ReplyXml.find("SCHEMA_VIOLATION"), std::string::npos);

    // The version 1.0 service still answers on its own path.
    service.ServicePath = "invoiceService";
    TExchangeToken token;
    ASSERT_TRUE(service.TokenExchange(token));
    // The log gives the simulator's side of the exchanges. The path filter leaves out the version
    // 1.0 call made just above. The funcCode is OK for the aborted invoices as well, since their
    // refusal is part of the status and not an error of the call.
    for (const std::string& line : m_navsim->logLines())
        if (line.find("/invoiceService/v3/") != std::string::npos) {
            EXPECT_NE(line.find("\"funcCode\":\"OK\""), std::string::npos) << line;
            EXPECT_NE(line.find("\"replySchemaValid\":true"), std::string::npos) << line;
        }
}

TEST_F(NavRoundTrip3, RefusalsAndFaultsAreAnsweredAsTheAuthorityDoes)
{
    startNavsim();

    struct Case
    {
        const char* name;
        std::function<void(TInvoiceService&)> spoil;
        const char* errorCode;
    };

    // Each case changes one setting of an otherwise working service. A wrong password and a wrong
    // tax number give the same code, while a wrong signing key has a code of its own.
    const std::vector<Case> cases{
        {"wrong signing key", [](TInvoiceService& s) { s.SignatureKey += "X"; }, "INVALID_REQUEST_SIGNATURE"},
        {"wrong password", [](TInvoiceService& s) { s.SetPassword("nem ez"); }, "INVALID_SECURITY_USER"},
        {"wrong tax number", [](TInvoiceService& s) { s.TaxNumber = "87654321"; }, "INVALID_SECURITY_USER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case keeps one spoilt setting from leaking into the next.
        TInvoiceService service = newService();
        c.spoil(service);
        TInvoiceService3 v3(service);
        TExchangeToken token;
        EXPECT_FALSE(v3.TokenExchange(token));
        EXPECT_EQ(service.LastResult.ResponseCode,
                  500); // the authority's 400/401, as the transport reports it
        // The client sees only the 500, so the exact code is taken from the log, whose last line
        // belongs to the call just made.
        const std::string line = m_navsim->logLines().back();
        EXPECT_NE(line.find(std::string("\"errorCode\":\"") + c.errorCode + "\""), std::string::npos) << line;
    }

    // A used token, and a reply whose API namespace is written with a prefix.
    TInvoiceService service = newService();
    TInvoiceService3 v3(service);
    TExchangeToken token;
    ASSERT_TRUE(v3.TokenExchange(token));
    std::string transactionId;
    // Set after the token exchange so that it hits the ManageInvoice reply. The client must find
    // transactionId by its name and namespace, whatever the prefix.
    m_navsim->control("/navsim/fault?kind=prefixed");
    ASSERT_TRUE(v3.ManageInvoice(token, "create", invoiceData(), transactionId));
    EXPECT_NE(service.LastResult.ReplyXml.find("<ns3:transactionId>"), std::string::npos);
    EXPECT_EQ(transactionId.size(), 16u);
    std::string again;
    // The same invoice is sent again with the same token. The code checked next shows that the
    // token is refused, not the repeated invoice number.
    EXPECT_FALSE(v3.ManageInvoice(token, "create", invoiceData(), again));
    EXPECT_NE(m_navsim->logLines().back().find("INVALID_EXCHANGE_TOKEN"), std::string::npos);

    // A failure of the service (fault "error") is an HTTP 500 with a readable error body.
    m_navsim->control("/navsim/fault?kind=error");
    EXPECT_FALSE(v3.TokenExchange(token));
    EXPECT_NE(m_navsim->logLines().back().find("OPERATION_FAILED"), std::string::npos);
}

// The authority's business validation: a rate 3.0 does not allow ends ABORTED, a repeated
// modification index too, an exchange rate against the currency is a warning.
TEST_F(NavRoundTrip3, BusinessValidationRefusesWhatTheAuthorityRefuses)
{
    startNavsim();
    TInvoiceService service = newService();
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text, such as "a" by "aa", does not loop. The searched text must not be empty, or the loop
    // would never end.
    const auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // Line 1 and its summary rate at 0 % instead of 5 % (VAT amounts left: only the rate matters).
    const std::string zeroRate = replaceAll(
        invoiceData("NULLA"), "<vatPercentage>0.05</vatPercentage>", "<vatPercentage>0</vatPercentage>");
    // The sample is in HUF, whose rate against itself is 1, so a rate of 2 contradicts the
    // currency. That gives DONE with a warning, not a refusal.
    const std::string hufAtTwo =
        replaceAll(invoiceData("KETTO"), "<exchangeRate>1</exchangeRate>", "<exchangeRate>2</exchangeRate>");
    // A modification of the sample: a reference and a line reference on each line.
    std::string modification = invoiceData("MODOSITAS");
    // The reference goes directly before invoiceHead because the schema fixes the order of the
    // elements. The original, 2021/000100, is not submitted by this test; modifyWithoutMaster is
    // set to true for it.
    modification.insert(
        modification.find("<invoiceHead>"),
        "<invoiceReference><originalInvoiceNumber>2021/000100</originalInvoiceNumber>"
        "<modifyWithoutMaster>true</modifyWithoutMaster><modificationIndex>1</modificationIndex>"
        "</invoiceReference>");
    for (int line = 1; line <= 4; ++line) {
        const std::string number = "<lineNumber>" + std::to_string(line) + "</lineNumber>";
        modification.insert(modification.find(number) + number.size(),
                            "<lineModificationReference><lineNumberReference>" + std::to_string(line)
                                + "</lineNumberReference><lineOperation>CREATE</lineOperation>"
                                  "</lineModificationReference>");
    }
    const std::string refused = submit(service, zeroRate);
    const std::string warned = submit(service, hufAtTwo);
    const std::string modified = submit(service, modification, "MODIFY");
    m_navsim->control("/navsim/advance?seconds=60");
    // Sent only after the first modification has been processed, so index 1 is already taken. The
    // changed word gives this document another invoice number while the original and the index
    // stay the same, which leaves the index as the reason for the refusal.
    const std::string repeated =
        submit(service, replaceAll(modification, "MODOSITAS", "MASODSZOR"), "MODIFY");
    m_navsim->control("/navsim/advance?seconds=60");

    TTransactionStatus read = status(service, refused);
    EXPECT_EQ(read.InvoiceStatus, "ABORTED");
    EXPECT_NE(service.LastResult.ReplyXml.find("INVALID_VAT_DATA"), std::string::npos);
    read = status(service, warned);
    EXPECT_EQ(read.InvoiceStatus, "DONE");
    EXPECT_TRUE(read.Warning);
    EXPECT_NE(service.LastResult.ReplyXml.find("INCORRECT_HEAD_DATA_CURRENCY_CODE_HUF"), std::string::npos);
    EXPECT_EQ(status(service, modified).InvoiceStatus, "DONE") << service.LastResult.ReplyXml;
    EXPECT_EQ(status(service, repeated).InvoiceStatus, "ABORTED");
    EXPECT_NE(service.LastResult.ReplyXml.find("MODIFICATION_INDEX_NOT_UNIQUE"), std::string::npos);
}

std::string annulment(const std::string& number)
{
    return invoiceAnnulment3({number, nowUtc(), "ERRATIC_DATA", "Hibás adatszolgáltatás"});
}

// A technical annulment is processed like an invoice, then waits for the taxpayer's approval on
// the web interface; only an approved one frees the number and hides the invoice.
TEST_F(NavRoundTrip3, TechnicalAnnulmentWaitsForTheTaxpayersDecision)
{
    startNavsim();
    TInvoiceService service = newService();
    // These must equal the numbers invoiceData produces for "MARAD" and "TOROL", since an
    // annulment refers to its invoice by number.
    const std::string kept = "2021/000123-MARAD";
    const std::string annulled = "2021/000123-TOROL";
    submit(service, invoiceData("MARAD"));
    submit(service, invoiceData("TOROL"));
    m_navsim->control("/navsim/advance?seconds=60");

    const std::string approved = annul(service, annulment(annulled));
    const std::string rejected = annul(service, annulment(kept));
    TTransactionStatus read = status(service, approved);
    EXPECT_EQ(read.InvoiceStatus, "RECEIVED");
    EXPECT_EQ(read.AnnulmentVerification, "");
    // Nothing to decide while it is being processed.
    EXPECT_THROW(m_navsim->control("/navsim/annulment?transaction=" + approved + "&decision=confirm"),
                 std::runtime_error);
    m_navsim->control("/navsim/advance?seconds=60");

    read = status(service, approved);
    EXPECT_EQ(read.InvoiceStatus, "DONE") << service.LastResult.ReplyXml;
    EXPECT_EQ(read.AnnulmentVerification, "VERIFICATION_PENDING");
    // storeStatusOf joins the two values into the status to be stored: DONE with
    // VERIFICATION_PENDING is still awaiting approval, and below, DONE becomes final after the
    // confirmation, or kApprovalRejected after the rejection.
    EXPECT_EQ(storeStatusOf(read.InvoiceStatus, read.AnnulmentVerification), kAwaitingApproval);

    // Refused: a second annulment while one waits, a number never reported, a document of
    // another kind.
    const std::string twice = annul(service, annulment(annulled));
    const std::string unknown = annul(service, annulment("NINCS/1"));
    const std::string wrongKind =
        annul(service, invoiceAnnulment10({annulled, nowUtc(), "ERRATIC_DATA", "x"}));
    m_navsim->control("/navsim/advance?seconds=60");
    // The pairs decay the literals to const char*, so the three have one type despite the
    // different lengths of the codes, as a braced list in a range-based for requires.
    for (const auto& [transactionId, code] : {std::pair{twice, "ANNULMENT_IN_PROGRESS"},
                                              std::pair{unknown, "INVALID_ANNULMENT_REFERENCE"},
                                              std::pair{wrongKind, "SCHEMA_VIOLATION"}}) {
        SCOPED_TRACE(code);
        read = status(service, transactionId);
        EXPECT_EQ(read.InvoiceStatus, "ABORTED");
        EXPECT_EQ(read.AnnulmentVerification, "NOT_VERIFIABLE");
        EXPECT_NE(service.LastResult.ReplyXml.find(code), std::string::npos);
    }

    m_navsim->control("/navsim/annulment?transaction=" + approved + "&decision=confirm");
    m_navsim->control("/navsim/annulment?transaction=" + rejected + "&decision=reject");
    // A decision is final: a second one for the same annulment makes the control request fail,
    // which arrives here as an exception.
    EXPECT_THROW(m_navsim->control("/navsim/annulment?transaction=" + approved + "&decision=reject"),
                 std::runtime_error);
    read = status(service, approved);
    EXPECT_EQ(storeStatusOf(read.InvoiceStatus, read.AnnulmentVerification), "DONE");
    EXPECT_NE(service.LastResult.ReplyXml.find("annulmentDecisionDate"), std::string::npos);
    read = status(service, rejected);
    EXPECT_EQ(read.AnnulmentVerification, "VERIFICATION_REJECTED");
    EXPECT_EQ(storeStatusOf(read.InvoiceStatus, read.AnnulmentVerification), kApprovalRejected);

    // The approved annulment hides its invoice and frees its number; the rejected one changed
    // nothing.
    TInvoiceService3 v3(service);
    TInvoiceService::StoredInvoice stored;
    // The return value tells whether the query worked, and found whether there is an invoice. A
    // hidden invoice is a successful query with found false.
    ASSERT_TRUE(v3.queryInvoiceData(annulled, stored));
    EXPECT_FALSE(stored.found);
    ASSERT_TRUE(v3.queryInvoiceData(kept, stored));
    EXPECT_TRUE(stored.found);
    const std::string again = submit(service, invoiceData("TOROL"));
    const std::string duplicate = submit(service, invoiceData("MARAD"));
    m_navsim->control("/navsim/advance?seconds=60");
    EXPECT_EQ(status(service, again).InvoiceStatus, "DONE");
    // Read after the other status, because the code searched for next is in the reply of the
    // duplicate.
    EXPECT_EQ(status(service, duplicate).InvoiceStatus, "ABORTED");
    EXPECT_NE(service.LastResult.ReplyXml.find("INVOICE_NUMBER_NOT_UNIQUE"), std::string::npos);

    // The transaction list marks the annulments.
    TTransactionListPage list;
    // The four advances of this test add up to 240 seconds, well within the hour allowed on either
    // side of the present time.
    ASSERT_TRUE(
        v3.queryTransactionList(1, nowUtc() - std::chrono::hours(1), nowUtc() + std::chrono::hours(1), list));
    const auto annulments = std::count_if(list.Transactions.begin(),
                                          list.Transactions.end(),
                                          [](const auto& t) { return t.TechnicalAnnulment; });
    // The approved and the rejected annulment plus the three refused ones: aborted annulments are
    // listed and marked too.
    EXPECT_EQ(annulments, 5);
}

} // namespace
} // namespace fiscora::client::nav
