// The bytes of the status page and of the JSON answer, read over HTTP from the running service.

#include <string>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/text_codec.h"
#include "tests/client/web/web_fixture.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::web::test {
namespace {

// The expected texts are kept in UTF-8 and converted as a whole at the comparison, because the
// page is sent in Windows-1250.
constexpr std::string_view kPageHead =
    "<html><head><title>Fiscora</title><meta http-equiv=\"refresh\" content=\"30\" /></head><body>";
// The runs of spaces between the tags are part of the expected bytes, so they must not be tidied.
constexpr std::string_view kTableHead =
    "<table class=\"table mg-b-0\"><thead>  <tr>    <td>Tranzakció szám</td>    <td>Adószám</td>"
    "    <td>Számlaszám</td>    <td>Beküldés ideje</td>    <td>Beküldés státusza</td>"
    "    <td>Feldolgozás ideje</td>    <td>Feldolgozás státusza</td>  </tr></thead><tbody>";

// Just the first cell carries the scope attribute. The space after "<td" is written even when
// there is no colour, so an uncoloured row starts with "<td  scope" (two spaces) and goes on with
// "<td >".
std::string row(std::string_view colour, std::initializer_list<std::string_view> cells)
{
    std::string out = "  <tr>";
    bool first = true;
    for (const std::string_view cell : cells) {
        out += "    <td ";
        out += colour;
        out += first ? " scope=\"row\">" : ">";
        out += cell;
        out += "</td>";
        first = false;
    }
    return out + "  </tr>";
}

// The rows cover each colour the page gives: red for ABORTED, yellow for DONE with a warning,
// green for DONE with a warning of 0 or none set, and no colour for the rest.
TEST(StatusPageAnswer, SmallFixtureByteForByte)
{
    WebFixture fx;
    // Rows in the order of taking; the page lists them by submission time, newest first, and the
    // rows never submitted last.
    fx.insertInvoice({.invoiceNumber = "SZ-1",
                      .sendTimestamp = "2018-07-01 14:05:09.123",
                      .sendStatus = "OK",
                      .transactionId = "T1",
                      .queryTimestamp = "2018-07-01 14:06:10.999",
                      .queryStatus = "DONE",
                      .warning = 0});
    fx.insertInvoice({.invoiceNumber = "SZ-2",
                      .sendTimestamp = "2018-07-02 08:00:00.500",
                      .sendStatus = "OK",
                      .transactionId = "T2",
                      .queryTimestamp = "2018-07-02 08:00:15.000",
                      .queryStatus = "DONE",
                      .warning = 1});
    fx.insertInvoice({.taxNumber = "87654321",
                      .invoiceNumber = "SZ-3",
                      .sendTimestamp = "2018-07-03 23:59:59.000",
                      .sendStatus = "OK",
                      .transactionId = "T3",
                      .queryTimestamp = "2018-07-04 00:00:01.000",
                      .queryStatus = "ABORTED",
                      .warning = 0});
    // Submitted but without a processing result: the row has no colour, its processing time is the
    // unset one and its status is empty.
    fx.insertInvoice({.invoiceNumber = "SZ-4",
                      .sendTimestamp = "2018-06-30 10:00:00.000",
                      .sendStatus = "OK",
                      .transactionId = "T4"});
    // Markup, an ampersand and quotes in the number show that cell text is escaped. The row was
    // never submitted, so it also belongs to the group at the end.
    fx.insertInvoice({.invoiceNumber = "<b>Számla & \"ő\"</b>"});
    fx.insertInvoice({.invoiceNumber = "SZ-6",
                      .sendTimestamp = "2018-06-29 09:00:00.000",
                      .sendStatus = "OK",
                      .transactionId = "T6",
                      .queryTimestamp = "2018-06-29 09:01:00.000",
                      .queryStatus = "DONE"});
    fx.insertInvoice({.invoiceNumber = "SZ-7"});
    // The warning is set but processing is not finished: a warning alone does not colour a row.
    fx.insertInvoice({.invoiceNumber = "SZ-8",
                      .sendTimestamp = "2018-06-28 09:00:00.000",
                      .sendStatus = "OK",
                      .transactionId = "T8",
                      .queryTimestamp = "2018-06-28 09:00:30.000",
                      .queryStatus = "PROCESSING",
                      .warning = 1});
    fx.startService();

    const std::string red = "bgcolor=\"#F1948A\"";
    const std::string yellow = "bgcolor=\"#F9E79F\"";
    const std::string green = "bgcolor=\"#ABEBC6\"";
    const std::string none;
    // A time that is not set is printed as this date, while a text that is not set gives an empty
    // cell.
    const std::string unset = "1899.12.30 00.00.00";
    std::string expected(kPageHead);
    expected += kTableHead;
    expected +=
        row(red, {"T3", "87654321", "SZ-3", "2018.07.03 23.59.59", "OK", "2018.07.04 00.00.01", "ABORTED"});
    expected +=
        row(yellow, {"T2", "12345678", "SZ-2", "2018.07.02 08.00.00", "OK", "2018.07.02 08.00.15", "DONE"});
    // Times are cut to whole seconds, not rounded: the stored 14:06:10.999 is shown as 14.06.10.
    expected +=
        row(green, {"T1", "12345678", "SZ-1", "2018.07.01 14.05.09", "OK", "2018.07.01 14.06.10", "DONE"});
    expected += row(none, {"T4", "12345678", "SZ-4", "2018.06.30 10.00.00", "OK", unset, ""});
    expected +=
        row(green, {"T6", "12345678", "SZ-6", "2018.06.29 09.00.00", "OK", "2018.06.29 09.01.00", "DONE"});
    expected += row(
        none, {"T8", "12345678", "SZ-8", "2018.06.28 09.00.00", "OK", "2018.06.28 09.00.30", "PROCESSING"});
    // Of the two rows never submitted, the one taken later comes first: SZ-7 was the seventh row
    // put in, the one with markup the fifth.
    expected += row(none, {"", "12345678", "SZ-7", unset, "", unset, ""});
    expected +=
        row(none, {"", "12345678", "&lt;b&gt;Számla &amp; &quot;ő&quot;&lt;/b&gt;", unset, "", unset, ""});
    expected += "</tbody></table></body></html>";

    const HttpReply reply = fx.get("/query");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/html");
    EXPECT_EQ(reply.body, utf8ToCp1250(expected));
    // Single-byte Windows-1250 on the wire: "ó" is 0xF3 and "ő" is 0xF5.
    EXPECT_NE(reply.body.find("<td>Tranzakci\xF3 sz\xE1m</td>"), std::string::npos);
    // Checks escaping and code page together: the quotes have become entities, and the letter
    // between them is one byte.
    EXPECT_NE(reply.body.find("&quot;\xF5&quot;"), std::string::npos);
}

TEST(StatusPageAnswer, EmptyStoreGivesHeaderRowThenClosingTags)
{
    WebFixture fx;
    fx.startService();
    // A page number past the end is no error: with no rows at all, page 3 still gives the complete
    // empty table.
    const HttpReply reply = fx.get("/query?page=3&row=5");
    EXPECT_EQ(
        reply.body,
        utf8ToCp1250(std::string(kPageHead) + std::string(kTableHead) + "</tbody></table></body></html>"));
}

TEST(StatusPageAnswer, StoreErrorEndsTheTableButNotThePage)
{
    WebFixture fx;
    fx.insertInvoice({.invoiceNumber = "SZ-1"});
    fx.startService();
    ASSERT_EQ(fx.get("/query").status, 200); // credentials are cached from here on
    fx.dm().CloseDatabase();
    const HttpReply reply = fx.get("/query");
    EXPECT_EQ(reply.status, 200);
    // This differs from the page of an empty store: the closing tags of the table body and the
    // table are absent, and the body and html tags follow the header row directly.
    EXPECT_EQ(reply.body, utf8ToCp1250(std::string(kPageHead) + std::string(kTableHead) + "</body></html>"));
    // An error on the status page is not reported to the user, unlike one on the JSON query, which
    // puts up a message.
    EXPECT_TRUE(fx.userPort().messages().empty());
}

class JsonAnswer : public ::testing::Test
{
protected:
    WebFixture fx;
};

TEST_F(JsonAnswer, ReplyInBase64AndQuotedInvoiceNumberParseBack)
{
    // The reply holds quotes, a backslash, an entity, accented letters and a CRLF, so that both
    // the base64 copy of the whole reply and the escaped reason taken from it are put to the test.
    const std::string replyXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<QueryInvoiceStatusResponse><message>\"Érvényes\" "
        "&amp; kész</message><businessValidationMessages><validationResultCode>WARN</validationResultCode>"
        "<validationErrorCode>W1</validationErrorCode><message>\"Ár\" \\ eltér</message>"
        "</businessValidationMessages></QueryInvoiceStatusResponse>";
    const std::string invoiceNumber = "SZ \"7\"\\2018/ő";
    // Takes the lowest id, so that an answer that merely gave the first row of the store would
    // fail.
    fx.insertInvoice({.invoiceNumber = "other"});
    const std::int64_t id = fx.insertInvoice({.invoiceNumber = invoiceNumber,
                                              .sendTimestamp = "2018-07-01 14:05:09.123",
                                              .sendStatus = "OK",
                                              .transactionId = "2X5G4Q8C1N2M7L0K",
                                              .queryTimestamp = "2018-07-01 14:06:10.456",
                                              .queryStatus = "DONE",
                                              .queryReplyXml = replyXml,
                                              .warning = 1});
    // A later row with the same numbers: the lowest id answers.
    fx.insertInvoice({.invoiceNumber = invoiceNumber, .queryStatus = "ABORTED"});
    fx.startService();

    // The invoicing program sends Windows-1250: "ő" is %F5.
    const HttpReply reply = fx.postQuery("taxNumber=12345678&invoiceNumber=SZ+%227%22%5C2018%2F%F5");
    ASSERT_EQ(reply.status, 200);
    ASSERT_EQ(reply.header("content-type"), "application/json");
    // The number SZ "7"\2018/ő comes back with its quotes and backslash escaped and its slash as
    // it is. The time has colons here, where the page has dots, and loses its .456. The reply goes
    // out as base64 of its UTF-8 bytes, while the reason's message is in Windows-1250. A hex
    // escape in a C++ string takes in all hex digits after it, so the ones here are followed by a
    // quote or an "r".
    const std::string expected =
        "{\"invoice\":{\"id\":" + std::to_string(id)
        + ", \"tax_number\":\"12345678\", \"invoice_number\":\"SZ \\\"7\\\"\\\\2018/\xF5\", "
          "\"transaction_id\":\"2X5G4Q8C1N2M7L0K\", \"query_timestamp\":\"2018.07.01 14:06:10\", "
          "\"query_status\":\"DONE\", \"query_reply_xml\":\""
        + base64Encode(replyXml)
        + "\", \"warning\":1, \"reasons\":[{\"source\":\"business\", \"result\":\"WARN\", \"code\":\"W1\", "
          "\"message\":\"\\\"\xC1r\\\" \\\\ elt\xE9r\"}]}}";
    EXPECT_EQ(reply.body, expected);

    // An independent JSON parser reads it back.
    fiscora::test::TempDir dir;
    fiscora::test::writeFile(dir / "answer.json", reply.body);
    // The script reads the answer as Windows-1250 and prints one value per line. The strict base64
    // decoding fails on any character outside the alphabet, line breaks included. Writing bytes
    // straight to the output buffer keeps the result free of the locale's encoding and adds no
    // line end.
    fiscora::test::writeFile(
        dir / "read.py",
        "import base64, json, sys\n"
        "doc = json.load(open(sys.argv[1], encoding='cp1250'))['invoice']\n"
        "xml = base64.b64decode(doc['query_reply_xml'], validate=True).decode('utf-8')\n"
        "out = [str(doc['id']), doc['tax_number'], doc['invoice_number'], doc['transaction_id'],\n"
        "       doc['query_timestamp'], doc['query_status'], str(doc['warning']), xml]\n"
        "out += [v for r in doc['reasons'] for v in (r['source'], r['result'], r['code'], r['message'])]\n"
        "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n");
    int status = 0;
    const std::string parsed = runCommand("/usr/bin/python3 '" + (dir / "read.py").string() + "' '"
                                              + (dir / "answer.json").string() + "'",
                                          status);
    // The script ends with an error if the answer is not valid JSON, lacks a field or holds bad
    // base64; its output is then shown with the failure.
    ASSERT_EQ(status, 0) << parsed;
    // The invoice number and the XML must equal the values first stored, which shows that nothing
    // was lost in escaping, code page or base64.
    EXPECT_EQ(parsed,
              std::to_string(id) + "\n12345678\n" + invoiceNumber
                  + "\n2X5G4Q8C1N2M7L0K\n2018.07.01 14:06:10\nDONE\n1\n" + replyXml
                  + "\nbusiness\nWARN\nW1\n\"Ár\" \\ eltér");
}

// Fields without a value stay in the answer: texts as "", the warning as 0 and the reasons as an
// empty list. The unset time is also "" and not the 1899 date of the status page.
TEST_F(JsonAnswer, UnsetValuesAreEmptyAndWarningZero)
{
    const std::int64_t id = fx.insertInvoice({.invoiceNumber = "SZ-9"});
    fx.startService();
    const HttpReply reply = fx.postQuery("taxNumber=12345678&invoiceNumber=SZ-9");
    EXPECT_EQ(reply.body,
              "{\"invoice\":{\"id\":" + std::to_string(id)
                  + ", \"tax_number\":\"12345678\", \"invoice_number\":\"SZ-9\", \"transaction_id\":\"\", "
                    "\"query_timestamp\":\"\", \"query_status\":\"\", \"query_reply_xml\":\"\", "
                    "\"warning\":0, \"reasons\":[]}}");
}

TEST_F(JsonAnswer, StoreErrorIsShownAndAnswerStaysEmptyJson)
{
    fx.insertInvoice({.invoiceNumber = "SZ-1"});
    fx.startService();
    // Shows that the same query has an answer while the store is open, so the empty body below
    // comes from closing it.
    ASSERT_FALSE(fx.postQuery("taxNumber=12345678&invoiceNumber=SZ-1").body.empty());
    fx.dm().CloseDatabase();
    const HttpReply reply = fx.postQuery("taxNumber=12345678&invoiceNumber=SZ-1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // The body has no bytes at all, not even an empty object, although the status is 200 and the
    // type is JSON. A caller must check for this before parsing.
    EXPECT_EQ(reply.body, "");
    const auto messages = fx.userPort().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Fiscora - Kovex Kft.");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    // The wording of the error is left open; the test asks just that there is some text.
    EXPECT_FALSE(messages[0].text.empty());
}

} // namespace
} // namespace fiscora::client::web::test
