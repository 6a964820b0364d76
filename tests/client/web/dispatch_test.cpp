// The request dispatch of the status web service, seen by a real HTTP client against the
// running service on 127.0.0.1.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/web/status_handler.h"
#include "common/base64.h"
#include "common/text_codec.h"
#include "tests/client/web/web_fixture.h"

namespace fiscora::client::web::test {
namespace {

// The answer texts, byte for byte as they go on the wire (Windows-1250).
const std::string kUnauthorizedBody = "<html>Felhaszn\xE1l\xF3i azonos\xEDt\xE1s sz\xFCks\xE9ges</html>";
// The quotes are part of the header value, and the accented letters are single Windows-1250 bytes.
// A hex escape takes in all hex digits that follow it, so a letter from a to f right after one
// would need the literal split in two.
const std::string kChallenge =
    "Basic realm=\"K\xE9rem adja meg a Fiscora-ban be\xE1ll\xEDtott nevet \xE9s jelsz\xF3t!\"";

// Each value stands for a set of checks in expectAnswer. Four of the six share status 200 and are
// told apart by content type and body.
enum class Expect
{
    Redirect,
    Unauthorized,
    StatusPage,
    // Nothing found and nothing allowed look alike to the client here: a refused POST gets this
    // answer too, without a challenge.
    EmptyHtml,
    Json,
    // The request was accepted but no invoice matches. The content type is what separates it from
    // EmptyHtml.
    EmptyJson
};

// The page and the JSON query have separate pairs, and the table checks that neither pair opens
// the other's answer.
enum class Credentials
{
    None,
    Page,
    Query,
    WrongPassword,
    WrongUserCase,
    Raw
};

// The rows of the table fill this aggregate by position, so the order of the fields is part of
// every row. The last two have defaults and most rows stop after expect. A row that sets
// contentType must first give {} for rawAuthorization.
struct Case
{
    const char* name;
    const char* method;
    const char* target;
    Credentials credentials;
    // In a row, {} at this place means no body at all, which is not the same as an empty string.
    std::optional<std::string> body;
    Expect expect;
    // Read by send only with Credentials::Raw; with another value it has no effect.
    std::string rawAuthorization = {};
    // The default matters to the JSON rows: parameters in a body count only under the form type,
    // as the text/plain row shows.
    std::string contentType = "application/x-www-form-urlencoded";
};

// GoogleTest builds a new object for each test, so each starts with its own fx, one stored invoice
// and a running service.
class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected answers depend on this row: the status page must show TX1, and the JSON
        // must begin with id 1, SZ-1 and TX1. Another invoice inserted before it would move the
        // id.
        fx.insertInvoice({.invoiceNumber = "SZ-1",
                          .sendTimestamp = "2018-07-01 14:05:09.123",
                          .sendStatus = "OK",
                          .transactionId = "TX1",
                          .queryTimestamp = "2018-07-01 14:06:00.000",
                          .queryStatus = "DONE",
                          .queryReplyXml = "<reply/>",
                          .warning = 0});
        fx.startService();
    }

    HttpReply send(const Case& c)
    {
        HttpCall call;
        call.method = c.method;
        call.target = c.target;
        call.body = c.body;
        call.contentType = c.contentType;
        // There is no default branch, so a compiler that checks enum switches can point out a new
        // Credentials value that is not handled.
        switch (c.credentials) {
        case Credentials::None:
            break;
        case Credentials::Page:
            call.user = std::string(WebFixture::kPageUser);
            call.password = std::string(WebFixture::kPagePassword);
            break;
        case Credentials::Query:
            call.user = std::string(WebFixture::kQueryUser);
            call.password = std::string(WebFixture::kQueryPassword);
            break;
        case Credentials::WrongPassword:
            call.user = std::string(WebFixture::kPageUser);
            // Must stay different from kPagePassword, or the rows that expect 401 would get the
            // status page.
            call.password = "titkoS";
            break;
        case Credentials::WrongUserCase:
            call.user = "WebAdmin";
            call.password = std::string(WebFixture::kPagePassword);
            break;
        case Credentials::Raw:
            // The header value goes out as written, which allows other schemes, a scheme name in
            // lower case and values that are not Base64.
            call.authorization = c.rawAuthorization;
            break;
        }
        return httpCall(fx.port(), call);
    }

    WebFixture fx;
};

// The ASSERT in here leaves only this function, so after a transport failure the table loop still
// goes on to the next row.
void expectAnswer(const Case& c, const HttpReply& reply)
{
    // All rows fail on the same source lines; the trace adds the row's name to the message.
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(reply.transportFailed) << reply.transportError;
    // Both operands must not be plain char pointers, because == would then compare addresses
    // instead of text.
    const bool head = std::string_view(c.method) == "HEAD";
    switch (c.expect) {
    case Expect::Redirect:
        EXPECT_EQ(reply.status, 302);
        // The target is fixed: "/?x=1" is sent to the same place as "/", so the request's own
        // query string is not carried over.
        EXPECT_EQ(reply.header("location"), "/query?page=1&row=20");
        EXPECT_FALSE(reply.hasHeader("content-type"));
        EXPECT_EQ(reply.body, "");
        break;
    case Expect::Unauthorized:
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.header("content-type"), "text/html");
        EXPECT_EQ(reply.header("www-authenticate"), kChallenge);
        EXPECT_EQ(reply.body, kUnauthorizedBody);
        break;
    case Expect::StatusPage:
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "text/html");
        // With start position 0, rfind can match only at the beginning, so it returns 0 for a page
        // with this prefix and npos otherwise. It is a prefix test that does not search the whole
        // page.
        EXPECT_EQ(reply.body.rfind("<html><head><title>Fiscora</title>", 0), 0u);
        // The cell proves that the stored invoice reached the page; the rest of the markup is left
        // open.
        EXPECT_NE(reply.body.find("<td bgcolor=\"#ABEBC6\" scope=\"row\">TX1</td>"), std::string::npos);
        break;
    case Expect::EmptyHtml:
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "text/html");
        // An explicit zero length is required, not just a missing body. This holds for the HEAD
        // rows as well.
        EXPECT_EQ(reply.header("content-length"), "0");
        EXPECT_FALSE(reply.hasHeader("www-authenticate"));
        EXPECT_EQ(reply.body, "");
        break;
    case Expect::Json:
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        // Again a prefix test: it ends after transaction_id, so the fields that follow may change
        // without breaking it.
        EXPECT_EQ(reply.body.rfind(
                      "{\"invoice\":{\"id\":1, \"tax_number\":\"12345678\", \"invoice_number\":\"SZ-1\", "
                      "\"transaction_id\":\"TX1\"",
                      0),
                  0u)
            << reply.body;
        break;
    case Expect::EmptyJson:
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.header("content-length"), "0");
        EXPECT_EQ(reply.body, "");
        break;
    }
    // A HEAD answer has no body in HTTP, whatever the row expects. The HEAD rows at present name
    // EmptyHtml, which checks the body already, so this covers a HEAD row with another
    // expectation.
    if (head) {
        EXPECT_EQ(reply.body, "");
    }
}

// The groups follow the order in which the rules apply, and the first that fits decides. GET "/"
// with a wrong password is a redirect because group 1 comes before the credential check of group
// 2. A new row belongs in the group whose rule decides it.
TEST_F(Dispatch, EveryRowOfTheTableInItsOrder)
{
    const std::string both = "taxNumber=12345678&invoiceNumber=SZ-1";
    const std::vector<Case> cases = {
        // 1: the root redirects, with or without credentials, right or wrong.
        {"root without credentials", "GET", "/", Credentials::None, {}, Expect::Redirect},
        {"root with wrong credentials", "GET", "/", Credentials::WrongPassword, {}, Expect::Redirect},
        {"root with a query string", "GET", "/?x=1", Credentials::None, {}, Expect::Redirect},
        // 2: any other GET asks for the page credentials first.
        {"status page without credentials", "GET", "/query", Credentials::None, {}, Expect::Unauthorized},
        {"status page, wrong password",
         "GET",
         "/query",
         Credentials::WrongPassword,
         {},
         Expect::Unauthorized},
        {"status page, user in other case",
         "GET",
         "/query",
         Credentials::WrongUserCase,
         {},
         Expect::Unauthorized},
        {"status page, JSON credentials", "GET", "/query", Credentials::Query, {}, Expect::Unauthorized},
        {"status page, other scheme",
         "GET",
         "/query",
         Credentials::Raw,
         {},
         Expect::Unauthorized,
         "Bearer d2ViYWRtaW46dGl0a29z"},
        {"status page, broken Basic value",
         "GET",
         "/query",
         Credentials::Raw,
         {},
         Expect::Unauthorized,
         "Basic !!!"},
        {"other path without credentials",
         "GET",
         "/favicon.ico",
         Credentials::None,
         {},
         Expect::Unauthorized},
        {"queryInvoice by GET without credentials",
         "GET",
         "/queryInvoice",
         Credentials::None,
         {},
         Expect::Unauthorized},
        // 3: the status page, whatever the page and row parameters say.
        {"status page", "GET", "/query", Credentials::Page, {}, Expect::StatusPage},
        {"status page, redirect's parameters",
         "GET",
         "/query?page=1&row=20",
         Credentials::Page,
         {},
         Expect::StatusPage},
        {"status page, other parameters",
         "GET",
         "/query?page=9&row=x",
         Credentials::Page,
         {},
         Expect::StatusPage},
        {"status page, scheme name in lower case",
         "GET",
         "/query",
         Credentials::Raw,
         {},
         Expect::StatusPage,
         "basic d2ViYWRtaW46dGl0a29z"},
        // 4: any other GET with the credentials: 200, no content.
        {"other path with credentials", "GET", "/favicon.ico", Credentials::Page, {}, Expect::EmptyHtml},
        {"path compares with case", "GET", "/Query", Credentials::Page, {}, Expect::EmptyHtml},
        {"queryInvoice by GET with credentials",
         "GET",
         "/queryInvoice",
         Credentials::Page,
         {},
         Expect::EmptyHtml},
        // 5: the JSON answer.
        {"JSON, form body", "POST", "/queryInvoice", Credentials::Query, both, Expect::Json},
        {"JSON, query string",
         "POST",
         "/queryInvoice?taxNumber=12345678&invoiceNumber=SZ-1",
         Credentials::Query,
         {},
         Expect::Json},
        {"JSON, names in any case",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         "TAXNUMBER=12345678&invoicenumber=SZ-1",
         Expect::Json},
        {"JSON, first occurrence counts",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         "taxNumber=12345678&TaxNumber=99999999&invoiceNumber=SZ-1&invoiceNumber=SZ-2",
         Expect::Json},
        {"JSON, query string before body",
         "POST",
         "/queryInvoice?taxNumber=12345678",
         Credentials::Query,
         "taxNumber=99999999&invoiceNumber=SZ-1",
         Expect::Json},
        {"JSON, form type with charset",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         both,
         Expect::Json,
         {},
         "Application/X-WWW-Form-Urlencoded; charset=windows-1250"},
        {"JSON, unknown invoice",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         "taxNumber=12345678&invoiceNumber=SZ-404",
         Expect::EmptyJson},
        {"JSON, invoice number compares with case",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         "taxNumber=12345678&invoiceNumber=sz-1",
         Expect::EmptyJson},
        // 6: everything else: 200, text/html, no content, and never a challenge.
        {"JSON without credentials", "POST", "/queryInvoice", Credentials::None, both, Expect::EmptyHtml},
        {"JSON with page credentials", "POST", "/queryInvoice", Credentials::Page, both, Expect::EmptyHtml},
        {"JSON with wrong password",
         "POST",
         "/queryInvoice",
         Credentials::Raw,
         both,
         Expect::EmptyHtml,
         "Basic " + base64Encode("szamlazo:lekerd3z5")},
        {"JSON without invoiceNumber",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         "taxNumber=12345678",
         Expect::EmptyHtml},
        {"JSON without taxNumber",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         "invoiceNumber=SZ-1",
         Expect::EmptyHtml},
        {"JSON with empty invoiceNumber",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         "taxNumber=12345678&invoiceNumber=",
         Expect::EmptyHtml},
        {"JSON without any parameter", "POST", "/queryInvoice", Credentials::Query, {}, Expect::EmptyHtml},
        {"JSON body of another type",
         "POST",
         "/queryInvoice",
         Credentials::Query,
         both,
         Expect::EmptyHtml,
         {},
         "text/plain"},
        {"POST to another path", "POST", "/query", Credentials::Query, both, Expect::EmptyHtml},
        {"POST to the root", "POST", "/", Credentials::None, both, Expect::EmptyHtml},
        {"HEAD of the root", "HEAD", "/", Credentials::None, {}, Expect::EmptyHtml},
        {"HEAD of the status page", "HEAD", "/query", Credentials::None, {}, Expect::EmptyHtml},
        {"PUT", "PUT", "/query", Credentials::Page, std::string("x=1"), Expect::EmptyHtml},
        {"DELETE", "DELETE", "/query", Credentials::Page, {}, Expect::EmptyHtml},
        {"OPTIONS", "OPTIONS", "/queryInvoice", Credentials::None, {}, Expect::EmptyHtml},
        {"TRACE", "TRACE", "/query", Credentials::None, {}, Expect::EmptyHtml},
    };
    // All rows go to one running service in sequence, so a row must not change anything that a
    // later one relies on.
    for (const Case& c : cases)
        expectAnswer(c, send(c));
}

TEST_F(Dispatch, UnauthorizedAnswerCarriesItsStatusLine)
{
    // The second argument says whether the page credentials are sent; false leaves them out.
    const HttpReply reply = fx.get("/query", false);
    EXPECT_EQ(reply.status, 401);
    // The HTTP layer writes its own standard reason phrase.
    EXPECT_EQ(reply.reason, "Unauthorized");
}

/// Event-log rows of the web service about missing credentials.
int missingCredentialRows(WebFixture& fx)
{
    // The statement is declared after the guard and so is destroyed before the lock is released.
    const auto guard = fx.dm().lock();
    auto st =
        fx.dm().db().prepare("select count(*) from log where module = 'WEB_SERVER' and function = 'SETTINGS' "
                             "and description like '%empty%'");
    // count(*) without grouping yields exactly one row, even when nothing matches, so the result
    // of the step needs no check.
    st.step();
    return static_cast<int>(st.int64(0));
}

// Covers three things in sequence: refusal while either credential is empty, one message per spell
// of emptiness, and opening again once both are set. The steps build on each other's settings.
TEST_F(Dispatch, EmptyPasswordOrUserRefusesThePageAndSaysSoOnce)
{
    fx.dm().setWebServerPassword("");
    EXPECT_EQ(fx.get("/query", false).status, 401);
    // Even the usual page credentials are refused now; an empty stored password does not switch
    // the check off.
    EXPECT_EQ(fx.get("/query", true).status, 401);
    EXPECT_EQ(fx.get("/other", false).status, 401);
    EXPECT_EQ(fx.get("/", false).status, 302);

    // The password is restored before the user is emptied, so that just one of the two is missing
    // at a time.
    fx.dm().setWebServerPassword(WebFixture::kPagePassword);
    fx.dm().setWebServerUser("");
    const HttpReply reply = fx.get("/query", false);
    EXPECT_EQ(reply.status, 401);
    // The refusal must not carry any of the invoice's data.
    EXPECT_EQ(reply.body.find("TX1"), std::string::npos);

    // Applying the settings says it once, however often they are applied.
    fx.userPort().clear();
    ASSERT_TRUE(fx.service().ApplyWebServerSettings());
    ASSERT_TRUE(fx.service().ApplyWebServerSettings());
    const auto balloons = fx.userPort().balloons();
    // Must be an ASSERT: the next check reads element 0, which does not exist in an empty list.
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].text,
              "A webszolgáltatáshoz felhasználónevet és jelszót kell beállítani! Amíg valamelyik üres, az "
              "állapotoldal nem érhető el.");
    // The count runs over the whole log table, so the refused requests above and both applies
    // together account for a single row.
    EXPECT_EQ(missingCredentialRows(fx), 1);

    // Complete credentials open the page with them, at the next request.
    fx.dm().setWebServerUser(WebFixture::kPageUser);
    // No settings were applied since the user was stored, so this shows that the credentials are
    // looked up per request.
    EXPECT_EQ(fx.get("/query", true).status, 200);
    EXPECT_EQ(fx.get("/query", false).status, 401);
    // This apply sees complete credentials. The next empty password is therefore a new occurrence,
    // not a repeat of the one already announced.
    ASSERT_TRUE(fx.service().ApplyWebServerSettings());
    // Emptied again later: said again.
    fx.dm().setWebServerPassword("");
    ASSERT_TRUE(fx.service().ApplyWebServerSettings());
    // The balloons were not cleared since the first message, so 2 means one more; the log count
    // rises with it.
    EXPECT_EQ(fx.userPort().balloons().size(), 2u);
    EXPECT_EQ(missingCredentialRows(fx), 2);
}

// The raw write bypasses the setter. Sixty bytes give 80 Base64 characters without padding, so the
// text itself decodes well and it is the opening of the sealed value that fails.
TEST_F(Dispatch, StoredPasswordThatCannotBeOpenedRefusesEveryPageRequest)
{
    // A sealed value that this machine's key does not open reads as empty through the getter;
    // it must not count as "no password".
    fx.writeRawSetting("WEB_SERVER_PASSWORD", "fscsec1:" + base64Encode(std::string(60, 'x')));
    // The getter gives the same empty string as for a password that was never set, so callers that
    // need the difference must ask secretState.
    EXPECT_EQ(fx.dm().webServerPassword(), "");
    EXPECT_EQ(fx.get("/query", false).status, 401);
    EXPECT_EQ(fx.get("/query", true).status, 401);
    EXPECT_EQ(fx.get("/", false).status, 302);

    // The store tells it apart from an empty password, and so does what the user is told.
    EXPECT_EQ(fx.dm().secretState(store::SettingId::WebServerPassword),
              store::TdmMain::SecretState::Unreadable);
    // Drops earlier messages, so the count below belongs to the apply alone.
    fx.userPort().clear();
    ASSERT_TRUE(fx.service().ApplyWebServerSettings());
    const auto balloons = fx.userPort().balloons();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].text,
              "A webszolgáltatás jelszavát másik gépen titkosították, ezen a gépen nem olvasható! Amíg "
              "újra meg nem adja, az állapotoldal nem érhető el.");
    // The helper counts log rows that speak of empty credentials; an unreadable password must not
    // be logged as one of those.
    EXPECT_EQ(missingCredentialRows(fx), 0);
}

TEST_F(Dispatch, JsonEndpointAnswersNothingWhileItsCredentialsAreEmpty)
{
    // A query that finds the invoice when the credentials are right, so an answer without content
    // can only come from the credentials.
    const std::string both = "taxNumber=12345678&invoiceNumber=SZ-1";
    fx.dm().setWebQueryPassword("");
    // The call sends exactly what is stored: the right user and an empty password. A plain
    // comparison of the two pairs would match, and the request must be refused all the same.
    HttpCall call{.method = "POST",
                  .target = "/queryInvoice",
                  .user = std::string(WebFixture::kQueryUser),
                  .password = std::string(""),
                  .body = both};
    HttpReply reply = httpCall(fx.port(), call);
    // The content type carries the proof. An accepted query for an unknown invoice also has an
    // empty body, but comes as application/json.
    EXPECT_EQ(reply.header("content-type"), "text/html");
    EXPECT_EQ(reply.body, "");

    // The mirror case: the password is valid again and the user is empty on both sides. The call
    // keeps its target and body.
    fx.dm().setWebQueryPassword(WebFixture::kQueryPassword);
    fx.dm().setWebQueryUser("");
    call.user = "";
    call.password = std::string(WebFixture::kQueryPassword);
    reply = httpCall(fx.port(), call);
    EXPECT_EQ(reply.header("content-type"), "text/html");
    EXPECT_EQ(reply.body, "");
}

TEST_F(Dispatch, OversizedRequestBodyIsRefusedAndTheServiceGoesOn)
{
    // The padding brings the body to 42 + 204,800 = 204,842 bytes. The parameters in front are
    // valid, so size is the sole reason to refuse it.
    const std::string huge = "taxNumber=12345678&invoiceNumber=SZ-1&pad=" + std::string(200 * 1024, 'a');
    const HttpReply refused = fx.postQuery(huge);
    // The client must get a proper answer, not a broken connection, although its body is too
    // large.
    ASSERT_FALSE(refused.transportFailed) << refused.transportError;
    EXPECT_EQ(refused.status, 413);
    // The same parameters without the padding get their JSON, which shows both that the service
    // still runs and that the length was the cause.
    const HttpReply answered = fx.postQuery("taxNumber=12345678&invoiceNumber=SZ-1");
    EXPECT_EQ(answered.header("content-type"), "application/json");
}

} // namespace
} // namespace fiscora::client::web::test
