/*
 * Calls the simulator directly, without a process or network. In the fixture, a real client builds
 * and signs a request, handle() takes its path and body, and the returned exchange is checked for
 * codes, status and schema validity. Client and simulator read the same m_now, so a test moves
 * time by changing that member. Submitting needs a token first, which the helpers request and
 * decrypt. The plain tests at the end cover token encryption, the users file and the fault queue
 * on their own.
 */
#include <cstdlib>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "client/nav/invoice_service.h"
#include "common/base64.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/faults.h"
#include "tools/navsim/navsim_process.h"
#include "tools/navsim/sim_xml.h"
#include "tools/navsim/simulator.h"

namespace fiscora::tools::navsim {
namespace {

using namespace std::chrono_literals;
using client::nav::TExchangeToken;
using client::nav::TInvoiceService;

// Parsed on first use and kept until the program ends, so the tests share one set and references
// to it stay valid.
const SchemaSet& schemas()
{
    static const SchemaSet set(std::filesystem::path(FISCORA_SOURCE_DIR) / "tools" / "navsim" / "xsd");
    return set;
}

// The tests rely on its content: number INV-2018-0001, the address "Fo utca 1." and supplier tax
// number 12345678 are the texts they replace to make variants.
std::string minimalInvoice()
{
    return fiscora::test::readFile(std::filesystem::path(FISCORA_TEST_DATA_DIR) / "client" / "nav"
                                   / "minimal-invoice-1.0.xml");
}

// Changes the first occurrence only. A text that is not found fails the test, since otherwise a
// case would run on unaltered input and prove nothing.
std::string replace(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The simulator on a clock the test moves, and a client that builds requests on the same clock.
class NavsimChecks : public ::testing::Test
{
protected:
    // Has to stay above m_sim: members are initialised in declaration order, and the simulator's
    // clock reads this one.
    UtcTime m_now = *fromCivilUtc({2024, 3, 1, 10, 0, 0, 0});
    // An invoice is RECEIVED for 10 seconds, then PROCESSING for 20, and so finished 30 seconds
    // after submission. An invoice containing one of the two marker texts gets a warning or is
    // aborted.
    SimOptions m_options = [] {
        SimOptions options;
        options.receivedFor = 10s;
        options.processingFor = 20s;
        options.warnIf = {"WARN-ME"};
        options.abortIf = {"REFUSE-ME"};
        return options;
    }();
    // The two users have different tax numbers, which lets tests check that one cannot use or see
    // what belongs to the other. The clock is a callback, so a change to m_now takes effect at the
    // next call.
    Simulator m_sim{schemas(),
                    {NavsimProcess::sampleUser(), NavsimProcess::sampleUser("otheruser2", "87654321")},
                    m_options,
                    [this] {
                        return m_now;
                    }};

    // The user data must equal what m_sim was given for that login. The clock refers to this
    // fixture, so neither the client nor a copy of it may outlive the test.
    TInvoiceService client(const std::string& login = "testuser1") const
    {
        TInvoiceService service;
        SimUser user =
            login == "testuser1" ? NavsimProcess::sampleUser() : NavsimProcess::sampleUser(login, "87654321");
        service.setCredentials(
            {user.login, user.password, user.signatureKey, user.exchangeKey, user.taxNumber});
        service.setSoftwareIdentity({"FISCORA-TEST-00001", "Fiscora", "", "1.0", "", "", "HU", ""}, false);
        service.Clock = [this] {
            return m_now;
        };
        return service;
    }

    // Needed before each request is built: it puts the current m_now into the time stamp and gives
    // the request its own id.
    static void renew(TInvoiceService& service)
    {
        service.NewTimestamp();
        service.NewRequestId();
    }

    // Takes the client by value, as the other request builders here do, so renewing it leaves the
    // caller's client unchanged. The builder's result is used unchecked, so the client must be
    // complete enough to build a request.
    std::string tokenRequest(TInvoiceService service) const
    {
        renew(service);
        return *service.buildTokenExchangeRequest();
    }

    // Signs the invoice together with the request, so a test that wants a wrong signature edits
    // the returned text afterwards.
    std::string
    manageRequest(TInvoiceService service, const std::string& token, const std::string& invoice) const
    {
        renew(service);
        TExchangeToken record;
        record.Token = token;
        return *service.buildManageInvoiceRequest(record, "CREATE", invoice);
    }

    std::string statusRequest(TInvoiceService service, const std::string& transactionId) const
    {
        renew(service);
        return *service.buildQueryInvoiceStatusRequest(transactionId);
    }

    // Requests a token and returns it decrypted, ready for manageRequest().
    std::string issueToken(const std::string& login = "testuser1")
    {
        const SimExchange exchange =
            m_sim.handle("/invoiceService/tokenExchange", tokenRequest(client(login)));
        EXPECT_EQ(exchange.funcCode, "OK") << exchange.body;
        // 22 is the length of the opening tag, so start points at the first character of the
        // encrypted token, which runs up to the next "<".
        const auto start = exchange.body.find("<encodedExchangeToken>") + 22;
        const std::string encoded = exchange.body.substr(start, exchange.body.find('<', start) - start);
        // Uses the default sample user's key whatever the login, and so depends on the sample
        // users sharing one exchange key.
        return client::nav::DecryptExchangeToken(encoded, NavsimProcess::sampleUser().exchangeKey);
    }

    // Fetches a new token for each invoice, because a token is good for one submission. OK here
    // means only that the invoice was taken in; it may still end as ABORTED.
    std::string submit(const std::string& invoice)
    {
        const SimExchange exchange =
            m_sim.handle("/invoiceService/manageInvoice", manageRequest(client(), issueToken(), invoice));
        EXPECT_EQ(exchange.funcCode, "OK") << exchange.body;
        return exchange.transactionId;
    }

    // Expects OK even when no invoice matches: a number that is not found is an ordinary answer
    // without results, not an error.
    SimExchange queryData(const std::string& invoiceNumber, const std::string& login = "testuser1")
    {
        TInvoiceService service = client(login);
        renew(service);
        const SimExchange exchange = m_sim.handle("/invoiceService/queryInvoiceData",
                                                  *service.buildQueryInvoiceDataRequest(invoiceNumber));
        EXPECT_TRUE(exchange.replySchemaValid) << exchange.body;
        EXPECT_EQ(exchange.funcCode, "OK") << exchange.body;
        return exchange;
    }

    // Leaves funcCode to the caller and checks only that the reply fits the schema.
    SimExchange query(const std::string& transactionId)
    {
        const SimExchange exchange =
            m_sim.handle("/invoiceService/queryInvoiceStatus", statusRequest(client(), transactionId));
        EXPECT_TRUE(exchange.replySchemaValid) << exchange.body;
        return exchange;
    }
};

TEST_F(NavsimChecks, EveryFaultOfARequestGetsItsErrorCodeInASchemaValidReply)
{
    // The clients below differ from this one in a single respect, so that each error can be traced
    // to one cause.
    const TInvoiceService good = client();
    TInvoiceService wrongKey = client();
    wrongKey.SignatureKey = "not the key";
    TInvoiceService wrongPassword = client();
    wrongPassword.SetPassword("guess");
    TInvoiceService unknownUser = client();
    // Set after the credentials, so the password and keys remain those of a real user and only the
    // login is unknown.
    unknownUser.Login = "nobody123";
    TInvoiceService otherTaxNumber = client();
    otherTaxNumber.TaxNumber = "87654321";
    TInvoiceService stale = client();
    // Replaces the shared clock for this client alone; its requests carry a time ten minutes
    // behind the simulator's.
    stale.Clock = [this] {
        return m_now - 10min;
    };
    TInvoiceService badSoftware = client();
    badSoftware.SoftwareIdentity.softwareId = "SHORT";

    // Three tokens in different states: this one is not yet spent, the next is used up by the
    // submission below, and the third belongs to the other user.
    const std::string token = issueToken();
    const std::string used = issueToken();
    ASSERT_EQ(
        m_sim.handle("/invoiceService/manageInvoice", manageRequest(good, used, minimalInvoice())).funcCode,
        "OK");
    const std::string otherUsersToken = issueToken("otheruser2");
    // The invoice as it appears inside a request, so that the cases can find it there and swap it.
    const std::string invoiceText = base64Encode(minimalInvoice());
    // Still valid base64 and a well-formed invoice, so the signature is the only thing that no
    // longer fits.
    const std::string alteredText = base64Encode(replace(minimalInvoice(), "Fo utca 1.", "Fo utca 2."));

    // Refusals come with HTTP status 200 unless the path is unknown, which gives 404. Some rows
    // also fix the order of the checks: putting "!!" before the invoice breaks the signature too,
    // yet the base64 error must be reported, so that check comes first. The same holds for the
    // request id and time stamp edited after signing. Another user's token gets the same code as
    // an unknown one.
    const struct
    {
        const char* name;
        std::string path;
        std::string body;
        std::string_view errorCode;
        int status = 200;
    } cases[] = {
        {"not well-formed",
         "/invoiceService/tokenExchange",
         "<TokenExchangeRequest",
         error_code::kInvalidXml},
        {"root of another operation",
         "/invoiceService/manageInvoice",
         tokenRequest(good),
         error_code::kInvalidRoot},
        {"other namespace",
         "/invoiceService/tokenExchange",
         replace(tokenRequest(good), "OSA/1.0/api", "OSA/2.0/api"),
         error_code::kInvalidRoot},
        {"no header",
         "/invoiceService/tokenExchange",
         std::regex_replace(tokenRequest(good), std::regex("<header>.*</header>"), ""),
         error_code::kMissingBlock},
        {"no user",
         "/invoiceService/tokenExchange",
         std::regex_replace(tokenRequest(good), std::regex("<user>.*</user>"), ""),
         error_code::kMissingBlock},
        {"malformed requestId",
         "/invoiceService/tokenExchange",
         std::regex_replace(tokenRequest(good), std::regex("<requestId>[^<]*"), "<requestId>BAD-ID"),
         error_code::kInvalidRequestId},
        {"time stamp ten minutes old",
         "/invoiceService/tokenExchange",
         tokenRequest(stale),
         error_code::kInvalidTimestamp},
        {"time stamp without milliseconds",
         "/invoiceService/tokenExchange",
         std::regex_replace(tokenRequest(good), std::regex(R"(\.\d{3}Z</timestamp>)"), "Z</timestamp>"),
         error_code::kInvalidTimestamp},
        {"invoice not base64",
         "/invoiceService/manageInvoice",
         replace(manageRequest(good, token, minimalInvoice()), invoiceText, "!!" + invoiceText),
         error_code::kInvalidInvoiceBase64},
        {"invoice not well-formed",
         "/invoiceService/manageInvoice",
         manageRequest(good, token, "<Invoice><unclosed></Invoice>"),
         error_code::kInvalidInvoiceXml},
        {"request against the schema",
         "/invoiceService/tokenExchange",
         tokenRequest(badSoftware),
         error_code::kSchemaViolation},
        {"unknown login",
         "/invoiceService/tokenExchange",
         tokenRequest(unknownUser),
         error_code::kInvalidUser},
        {"tax number of another user",
         "/invoiceService/tokenExchange",
         tokenRequest(otherTaxNumber),
         error_code::kInvalidUser},
        {"wrong password hash",
         "/invoiceService/tokenExchange",
         tokenRequest(wrongPassword),
         error_code::kInvalidPasswordHash},
        {"wrong signature",
         "/invoiceService/tokenExchange",
         tokenRequest(wrongKey),
         error_code::kInvalidSignature},
        {"invoice changed after signing",
         "/invoiceService/manageInvoice",
         replace(manageRequest(good, token, minimalInvoice()), invoiceText, alteredText),
         error_code::kInvalidSignature},
        {"unknown token",
         "/invoiceService/manageInvoice",
         manageRequest(good, "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5dXYZ012345678", minimalInvoice()),
         error_code::kInvalidExchangeToken},
        {"token of another user",
         "/invoiceService/manageInvoice",
         manageRequest(good, otherUsersToken, minimalInvoice()),
         error_code::kInvalidExchangeToken},
        {"reused token",
         "/invoiceService/manageInvoice",
         manageRequest(good, used, minimalInvoice()),
         error_code::kExchangeTokenReused},
        {"unknown transaction",
         "/invoiceService/queryInvoiceStatus",
         statusRequest(good, "NOSUCHTRANSACTION"),
         error_code::kUnknownTransaction},
        {"unknown operation",
         "/invoiceService/queryTaxpayer",
         tokenRequest(good),
         error_code::kInvalidOperation,
         404},
        {"doubled slash",
         "//invoiceService/tokenExchange",
         tokenRequest(good),
         error_code::kInvalidOperation,
         404},
    };

    for (const auto& c : cases) {
        // Adds the row's name to any failure inside the loop.
        SCOPED_TRACE(c.name);
        const SimExchange exchange = m_sim.handle(c.path, c.body);
        EXPECT_EQ(exchange.status, c.status);
        EXPECT_EQ(exchange.funcCode, "ERROR");
        EXPECT_EQ(exchange.errorCode, c.errorCode) << exchange.message;
        EXPECT_FALSE(exchange.message.empty());
        EXPECT_TRUE(exchange.replySchemaValid);
        // Validates the reply again here, so that the test does not depend on the simulator's own
        // replySchemaValid flag.
        EXPECT_EQ(schemas().api.validate(exchange.body), std::nullopt) << exchange.body;
    }

    // The unused token still works after all of that; expiry ends it.
    const std::string late = issueToken();
    // One millisecond more than the five minutes a token lives. m_now does not move, so the
    // client's next requests still carry the old time, and the expected error is the expired
    // token, not the time stamp.
    m_sim.advance(5min + 1ms);
    const SimExchange expired =
        m_sim.handle("/invoiceService/manageInvoice", manageRequest(good, late, minimalInvoice()));
    EXPECT_EQ(expired.errorCode, error_code::kExchangeTokenExpired);
    EXPECT_EQ(
        m_sim.handle("/invoiceService/manageInvoice", manageRequest(good, token, minimalInvoice())).errorCode,
        error_code::kExchangeTokenExpired);
}

TEST_F(NavsimChecks, ExpireTokensEndsEveryIssuedToken)
{
    const std::string token = issueToken();
    // No time passes, so only this call can be the reason why the token is refused.
    m_sim.expireTokens();
    EXPECT_EQ(m_sim.handle("/invoiceService/manageInvoice", manageRequest(client(), token, minimalInvoice()))
                  .errorCode,
              error_code::kExchangeTokenExpired);
}

TEST_F(NavsimChecks, StatusMovesOnWithTheClockAndCarriesValidationResults)
{
    const std::string plain = submit(minimalInvoice());
    // Needs a number of its own; with INV-2018-0001 it would be aborted as a repeat and never
    // reach DONE with a warning.
    const std::string warned = submit(
        replace(replace(minimalInvoice(), "Fo utca 1.", "WARN-ME 1."), "INV-2018-0001", "INV-2018-0002"));
    // The same invoice number again: the authority refuses a number the tax number reported.
    const std::string repeated = submit(minimalInvoice());
    // This invoice and the next two keep the number already used by the first. Each must still
    // report its own reason for being aborted.
    const std::string refused = submit(replace(minimalInvoice(), "Fo utca 1.", "REFUSE-ME 1."));
    // An unknown category breaks the invoice schema. The submission is accepted all the same, and
    // the fault appears later as a technical validation message.
    const std::string invalid =
        submit(replace(minimalInvoice(), "<invoiceCategory>NORMAL", "<invoiceCategory>ODD"));
    // The supplier in the invoice is no longer the taxpayer whose user submits it.
    const std::string otherSupplier =
        submit(replace(minimalInvoice(), "<taxpayerId>12345678", "<taxpayerId>11111111"));

    EXPECT_EQ(query(plain).invoiceStatus, "RECEIVED");
    // Exactly 10 seconds after submission the state has already changed, so the end of the
    // RECEIVED period is exclusive.
    m_now += 10s;
    EXPECT_EQ(query(plain).invoiceStatus, "PROCESSING");
    EXPECT_EQ(query(refused).invoiceStatus, "PROCESSING");
    // Now 30 seconds in all, 10 received plus 20 processing, which is when the final results
    // appear.
    m_now += 20s;

    const struct
    {
        std::string transactionId;
        const char* status;
        const char* contains;
    } cases[] = {
        {plain, "DONE", "<compressedContentIndicator>false</compressedContentIndicator>"},
        {warned,
         "DONE",
         "<validationResultCode>WARN</validationResultCode><validationErrorCode>SIMULATED_WARNING"},
        {refused,
         "ABORTED",
         "<validationResultCode>ERROR</validationResultCode><validationErrorCode>SIMULATED_ABORT"},
        {invalid,
         "ABORTED",
         "<technicalValidationMessages><validationResultCode>ERROR</validationResultCode>"},
        {otherSupplier, "ABORTED", "INVALID_SUPPLIER_TAX_NUMBER"},
        {repeated, "ABORTED", "<validationErrorCode>INVOICE_NUMBER_NOT_UNIQUE"},
    };

    for (const auto& c : cases) {
        const SimExchange exchange = query(c.transactionId);
        EXPECT_EQ(exchange.invoiceStatus, c.status) << exchange.body;
        EXPECT_NE(exchange.body.find(c.contains), std::string::npos) << exchange.body;
    }
    // The table can only check that a text is present; this checks that a faultless invoice
    // carries no validation result at all.
    EXPECT_EQ(query(plain).body.find("validationResultCode"), std::string::npos);

    // Another user cannot read the transaction.
    const SimExchange foreign =
        m_sim.handle("/invoiceService/queryInvoiceStatus", statusRequest(client("otheruser2"), plain));
    // The same code as for a transaction that does not exist, so the reply does not reveal that
    // the id is real.
    EXPECT_EQ(foreign.errorCode, error_code::kUnknownTransaction);
}

TEST_F(NavsimChecks, InvoiceDataIsFoundByNumberOnceItsProcessingEndedDone)
{
    // Calls handle() directly because submit() returns only the transaction id, and the invoice
    // numbers of the exchange are checked too.
    const SimExchange accepted = m_sim.handle("/invoiceService/manageInvoice",
                                              manageRequest(client(), issueToken(), minimalInvoice()));
    ASSERT_EQ(accepted.funcCode, "OK");
    EXPECT_EQ(accepted.invoiceNumbers, std::vector<std::string>{"INV-2018-0001"});
    const std::string refusedNumber = "INV-2018-0002";
    // Has its own number, so that it is the marker text that gets it aborted and the query for it
    // cannot hit the accepted invoice.
    submit(replace(replace(minimalInvoice(), "INV-2018-0001", refusedNumber), "Fo utca 1.", "REFUSE-ME 1."));

    // Still RECEIVED or PROCESSING: the authority does not show it yet.
    EXPECT_EQ(queryData("INV-2018-0001").body.find("queryResults"), std::string::npos);
    // 10 seconds received and 20 processing: both invoices are now finished, one as DONE and one
    // as ABORTED.
    m_now += 30s;

    const SimExchange found = queryData("INV-2018-0001");
    // A query reports the transaction that brought the invoice in, not one of its own.
    EXPECT_EQ(found.transactionId, accepted.transactionId);
    EXPECT_EQ(found.invoiceNumbers, std::vector<std::string>{"INV-2018-0001"});
    EXPECT_NE(found.body.find("<transactionId>" + accepted.transactionId + "</transactionId>"),
              std::string::npos)
        << found.body;
    // The base64 text must match exactly, so the invoice comes back byte for byte as it was
    // submitted.
    EXPECT_NE(found.body.find("<invoice>" + base64Encode(minimalInvoice()) + "</invoice>"),
              std::string::npos);

    // Three reasons for finding nothing, all with the same answer: a valid OK reply without
    // queryResults and without a transaction id.
    const struct
    {
        const char* name;
        std::string number;
        std::string login;
    } none[] = {
        {"aborted", refusedNumber, "testuser1"},
        {"unknown number", "INV-2018-0099", "testuser1"},
        {"another tax number's user", "INV-2018-0001", "otheruser2"},
    };

    for (const auto& c : none) {
        const SimExchange exchange = queryData(c.number, c.login);
        EXPECT_EQ(exchange.body.find("queryResults"), std::string::npos) << c.name;
        EXPECT_TRUE(exchange.transactionId.empty()) << c.name;
    }
}

TEST_F(NavsimChecks, SimulatedErrorAndPrefixedRepliesStayValid)
{
    // The request itself is correct, so the error comes from the simulation and not from a check.
    const SimExchange error = m_sim.simulatedError("/invoiceService/tokenExchange", tokenRequest(client()));
    EXPECT_EQ(error.errorCode, error_code::kSimulatedError);
    EXPECT_TRUE(error.replySchemaValid);
    EXPECT_NE(error.body.find("<requestId>"), std::string::npos);

    const SimExchange ok = m_sim.handle("/invoiceService/tokenExchange", tokenRequest(client()));
    const std::string prefixed = prefixElements(ok.body, "ns2");
    EXPECT_NE(
        prefixed.find("<ns2:TokenExchangeResponse xmlns:ns2=\"http://schemas.nav.gov.hu/OSA/1.0/api\">"),
        std::string::npos)
        << prefixed;
    // No element may keep its bare name; a child left without the prefix would fall outside the
    // namespace.
    EXPECT_EQ(prefixed.find("<funcCode>"), std::string::npos);
    // A schema matches elements by namespace and not by prefix, so the renamed reply has to
    // validate like the original.
    EXPECT_EQ(schemas().api.validate(prefixed), std::nullopt);
}

TEST(NavsimToken, EncryptedTokenDecryptsWithOpensslAndHasTheShape)
{
    const fiscora::test::TempDir dir;
    // Tokens differ from call to call, so a run of 20 makes a character outside the expected shape
    // more likely to show.
    for (int i = 0; i < 20; ++i) {
        const std::string token = newExchangeToken();
        ASSERT_TRUE(client::nav::IsExchangeTokenValid(token)) << token;
        EXPECT_TRUE(std::regex_match(
            token, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}[A-Z0-9]{12}")))
            << token;
    }
    const std::string token = newExchangeToken();
    const std::string encoded = encryptExchangeToken(token, "0123456789ABCDEF");
    // A token has 36 characters in the first part and 12 after it, 48 in all. That is three AES
    // blocks of 16 bytes, and 48 bytes give 64 base64 characters. Added block padding would make
    // it 64 bytes and 88 characters.
    EXPECT_EQ(encoded.size(), 64u);
    // The openssl command reads base64 by lines, hence the newline at the end.
    fiscora::test::writeFile(dir / "token.b64", encoded + "\n");
    // The -K option takes the key in hexadecimal: 30 to 39 are the characters 0 to 9, and 41 to 46
    // are A to F, the same key as above. With -nopad, openssl does not look for padding that is
    // not there.
    const std::string command =
        "openssl enc -d -a -aes-128-ecb -nopad -K 30313233343536373839414243444546 -in '"
        + (dir / "token.b64").string() + "' -out '" + (dir / "token.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(fiscora::test::readFile(dir / "token.txt"), token);
}

TEST(NavsimUsers, ReadsSectionsAndRejectsIncompleteUsers)
{
    // Writes two users and reads them back, so the writer and the parser are checked against each
    // other, including the order of the users.
    const auto users = parseUsers(
        formatUsers({NavsimProcess::sampleUser(), NavsimProcess::sampleUser("user22", "11111111")}));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].login, "user22");
    EXPECT_EQ(users[1].taxNumber, "11111111");
    EXPECT_EQ(users[0].exchangeKey, "0123456789ABCDEF");
    // The section has no exchange key, and one missing value is enough to reject the file.
    EXPECT_THROW(parseUsers("[someone]\nTAX_NUMBER=12345678\nPASSWORD=x\nSIGNATURE_KEY=y\n"),
                 std::runtime_error);
    // A text without any user is an error, not an empty list.
    EXPECT_THROW(parseUsers("; nothing here\n"), std::runtime_error);
    EXPECT_THROW(loadUsers("/nonexistent/users.ini"), std::runtime_error);
}

TEST(NavsimFaults, QueueHandsOutEachFaultCountTimesInOrder)
{
    FaultQueue queue;
    queue.push({FaultKind::Http500, 2, 500, {}, {}});
    queue.push({FaultKind::Empty, 1, 500, {}, {}});
    queue.push({FaultKind::Error, 0, 500, {}, {}}); // nothing to do
    // Counts the replies still to be spoiled and not the entries: 2 + 1 + 0 = 3.
    EXPECT_EQ(queue.pending(), 3);
    EXPECT_EQ(queue.take()->kind, FaultKind::Http500);
    EXPECT_EQ(queue.take()->kind, FaultKind::Http500);
    EXPECT_EQ(queue.take()->kind, FaultKind::Empty);
    // An empty result tells the caller to answer normally.
    EXPECT_FALSE(queue.take());

    // A fault for one operation waits for a call of it; others pass it by.
    queue.push({FaultKind::Lost, 1, 500, {}, "manageInvoice"});
    queue.push({FaultKind::Empty, 1, 500, {}, ""});
    // The Lost fault is at the front but waits for manageInvoice, so the one behind it is handed
    // out. It keeps its place and is taken two calls later.
    EXPECT_EQ(queue.take("tokenExchange")->kind, FaultKind::Empty);
    EXPECT_FALSE(queue.take("tokenExchange"));
    EXPECT_EQ(queue.take("manageInvoice")->kind, FaultKind::Lost);
    EXPECT_EQ(queue.pending(), 0);
    // Each name must survive the way to a kind and back, which catches a kind added to one of the
    // two mappings only.
    for (const char* name : {"http500", "status", "delay", "empty", "malformed", "prefixed", "error", "lost"})
        EXPECT_EQ(faultName(*faultKindFromName(name)), name);
    EXPECT_FALSE(faultKindFromName("other"));
}

} // namespace
} // namespace fiscora::tools::navsim
