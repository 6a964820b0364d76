/*
 * Builds the HTML status page and the JSON answer as Windows-1250 text from rows already read,
 * without touching the store. For the page, the caller appends head, rows and foot to one string
 * in that order, and statusPage then wraps the result. The JSON answer is built in one call from a
 * single row. Both paths share appendStoreTime and differ in the time separator and in what an
 * unset time becomes. Store text is converted from UTF-8 first and escaped for HTML or JSON
 * afterwards.
 */
#include "client/web/status_page.h"

#include <array>
#include <chrono>

#include "common/base64.h"
#include "common/json_text.h"
#include "common/text_codec.h"

namespace fiscora::client::web {

namespace {

constexpr std::string_view kUnsetPageTime = "1899.12.30 00.00.00";

// The order must match the cells appendStatusRow writes, since nothing else ties a heading to its
// column. The texts are UTF-8 here and are converted in tableHeadText.
constexpr std::array<std::string_view, 7> kHeaderCells = {
    "    <td>Tranzakció szám</td>",
    "    <td>Adószám</td>",
    "    <td>Számlaszám</td>",
    "    <td>Beküldés ideje</td>",
    "    <td>Beküldés státusza</td>",
    "    <td>Feldolgozás ideje</td>",
    "    <td>Feldolgozás státusza</td>",
};

// Reads count decimal digits starting at `at`: for "2018-07-01", at 5 and count 2, value goes 0,
// then 7. The caller must make sure the range lies inside text. On false, value may hold the
// digits read so far.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

/// Appends a store time stamp ("2018-07-01 14:05:09.123", 'T' allowed for the blank, up to three
/// fraction digits) as "2018.07.01 14<sep>05<sep>09", the fraction dropped. False, with nothing
/// appended, for text that is not a valid store time stamp. Runs once per cell of the status
/// page, so it rearranges the characters instead of going through a calendar.
bool appendStoreTime(std::string& out, std::string_view stored, char timeSeparator)
{
    // The length test comes first because the fixed positions read below go up to index 18;
    // "2018-07-01 14:05:09" has exactly 19 characters.
    if (stored.size() < 19 || stored[4] != '-' || stored[7] != '-' || (stored[10] != ' ' && stored[10] != 'T')
        || stored[13] != ':' || stored[16] != ':')
        return false;
    const std::string_view fraction = stored.substr(19);
    if (!fraction.empty()) {
        int ignored = 0;
        // ".1" to ".123" pass; a lone ".", four digits as in ".1234", or a trailing "Z" make the
        // whole stamp invalid.
        if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 4
            || !digitsAt(fraction, 1, fraction.size() - 1, ignored))
            return false;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digitsAt(stored, 0, 4, year) || !digitsAt(stored, 5, 2, month) || !digitsAt(stored, 8, 2, day)
        || !digitsAt(stored, 11, 2, hour) || !digitsAt(stored, 14, 2, minute)
        || !digitsAt(stored, 17, 2, second))
        return false;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() takes month lengths and leap years into account, so 2018-02-30 is refused although its
    // digits are fine. A second of 60 is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return false;
    const char text[19] = {stored[0],
                           stored[1],
                           stored[2],
                           stored[3],
                           '.',
                           stored[5],
                           stored[6],
                           '.',
                           stored[8],
                           stored[9],
                           ' ',
                           stored[11],
                           stored[12],
                           timeSeparator,
                           stored[14],
                           stored[15],
                           timeSeparator,
                           stored[17],
                           stored[18]};
    // The array has no terminating zero, so its length of 19 has to be passed. This is the first
    // write to out, which keeps it unchanged on each false return above.
    out.append(text, sizeof(text));
    return true;
}

bool isAscii(std::string_view text)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, and without the cast this test
        // would never be true.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

/// Appends store text as Windows-1250, HTML-escaped.
void appendCellText(std::string& out, std::string_view utf8)
{
    // ASCII bytes are the same in UTF-8 and Windows-1250, so such text needs neither the
    // conversion nor its temporary string.
    if (isAscii(utf8))
        appendHtmlEscaped(out, utf8);
    else
        appendHtmlEscaped(out, utf8ToCp1250(utf8));
}

// The fallback can write the stored text straight away because appendStoreTime leaves out
// untouched when it returns false.
void appendPageTime(std::string& out, const std::optional<std::string>& storedUtc)
{
    if (!storedUtc || storedUtc->empty())
        out += kUnsetPageTime;
    else if (!appendStoreTime(out, *storedUtc, '.'))
        appendCellText(out, *storedUtc);
}

// The colour goes on each cell rather than on the row. An empty colour just leaves the blank after
// the tag name, which HTML allows.
void openCell(std::string& out, std::string_view colour, bool first)
{
    out += "    <td ";
    out += colour;
    out += first ? " scope=\"row\">" : ">";
}

void appendTextCell(std::string& out,
                    std::string_view colour,
                    const std::optional<std::string>& text,
                    bool first = false)
{
    openCell(out, colour, first);
    // An unset text leaves the cell empty, unlike an unset time, which prints kUnsetPageTime.
    if (text)
        appendCellText(out, *text);
    out += "</td>";
}

void appendTimeCell(std::string& out, std::string_view colour, const std::optional<std::string>& storedUtc)
{
    openCell(out, colour, false);
    appendPageTime(out, storedUtc);
    out += "</td>";
}

std::string tableHeadText()
{
    std::string head = "<table class=\"table mg-b-0\"><thead>  <tr>";
    for (const std::string_view cell : kHeaderCells)
        head += cell;
    head += "  </tr></thead><tbody>";
    return utf8ToCp1250(head);
}

// Writes the separating comma itself, so it must follow an earlier member of the same object. The
// name is not escaped and has to be plain text; the value is escaped here and must already be in
// Windows-1250.
void appendJsonText(std::string& out, std::string_view name, std::string_view value)
{
    out += ", \"";
    out += name;
    out += "\":\"";
    appendJsonEscaped(out, value);
    out += '"';
}

} // namespace

// An unset optional equals no value, so a missing status gets no colour and a missing warning
// counts as none. A warning other than 1 also leaves DONE green. The returned views point to
// literals and stay valid.
std::string_view rowColourAttribute(const std::optional<std::string>& queryStatus,
                                    const std::optional<std::int64_t>& warning)
{
    if (queryStatus == "ABORTED")
        return "bgcolor=\"#F1948A\"";
    if (queryStatus == "DONE")
        return warning == 1 ? "bgcolor=\"#F9E79F\"" : "bgcolor=\"#ABEBC6\"";
    return {};
}

std::string pageTimestamp(const std::optional<std::string>& storedUtc)
{
    std::string out;
    appendPageTime(out, storedUtc);
    return out;
}

std::string jsonTimestamp(const std::optional<std::string>& storedUtc)
{
    std::string out;
    // The converted fallback is not escaped here; appendJsonText does that when the value is
    // written.
    if (storedUtc && !storedUtc->empty() && !appendStoreTime(out, *storedUtc, ':'))
        out = utf8ToCp1250(*storedUtc);
    return out;
}

void appendHtmlEscaped(std::string& out, std::string_view text)
{
    // Everything before start has been written. For "a<b", index 1 appends "a" and the reference
    // and sets start to 2; the final append adds "b".
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view reference;
        switch (text[i]) {
        case '&':
            reference = "&amp;";
            break;
        case '<':
            reference = "&lt;";
            break;
        case '>':
            reference = "&gt;";
            break;
        case '"':
            reference = "&quot;";
            break;
        case '\'':
            reference = "&#39;";
            break;
        default:
            // Continues the for loop, not just the switch, so an ordinary character only lengthens
            // the run waiting to be copied.
            continue;
        }
        out.append(text.substr(start, i - start));
        out += reference;
        start = i + 1;
    }
    out.append(text.substr(start));
}

void appendStatusTableHead(std::string& out)
{
    // Built and converted on the first call, then reused; the language makes this initialisation
    // safe when several connection threads arrive at once.
    static const std::string head = tableHeadText();
    out += head;
}

void appendStatusRow(std::string& out, const StatusRow& row)
{
    const std::string_view colour = rowColourAttribute(row.queryStatus, row.warning);
    out += "  <tr>";
    appendTextCell(out, colour, row.transactionId, true);
    appendTextCell(out, colour, row.taxNumber);
    appendTextCell(out, colour, row.invoiceNumber);
    appendTimeCell(out, colour, row.sendTimestamp);
    appendTextCell(out, colour, row.sendStatus);
    appendTimeCell(out, colour, row.queryTimestamp);
    appendTextCell(out, colour, row.queryStatus);
    out += "  </tr>";
}

void appendStatusTableFoot(std::string& out)
{
    out += "</tbody></table>";
}

std::string statusPage(std::string_view table)
{
    std::string page;
    constexpr std::string_view head =
        "<html><head><title>Fiscora</title><meta http-equiv=\"refresh\" content=\"30\" /></head><body>";
    constexpr std::string_view tail = "</body></html>";
    page.reserve(head.size() + table.size() + tail.size());
    page += head;
    page += table;
    page += tail;
    return page;
}

std::string invoiceStatusJson(const InvoiceStatusRow& row,
                              std::string_view taxNumberAsSent,
                              std::string_view invoiceNumberAsSent)
{
    // Unset values become empty strings, so these members are present in the answer and never
    // null.
    const auto stored = [](const std::optional<std::string>& value) {
        return value ? utf8ToCp1250(*value) : std::string{};
    };
    std::string out = "{\"invoice\":{\"id\":";
    // Printed as unsigned: a negative id such as -1 would appear as 18446744073709551615.
    out += std::to_string(static_cast<std::uint64_t>(row.id));
    appendJsonText(out, "tax_number", taxNumberAsSent);
    appendJsonText(out, "invoice_number", invoiceNumberAsSent);
    appendJsonText(out, "transaction_id", stored(row.transactionId));
    appendJsonText(out, "query_timestamp", jsonTimestamp(row.queryTimestamp));
    appendJsonText(out, "query_status", stored(row.queryStatus));
    // The reply document travels as the Base64 of its stored UTF-8 bytes, so its own
    // encoding declaration stays true.
    appendJsonText(
        out, "query_reply_xml", row.queryReplyXml ? base64Encode(*row.queryReplyXml) : std::string{});
    out += ", \"warning\":";
    // Only a stored 1 gives 1; unset or any other number gives 0.
    out += row.warning == 1 ? '1' : '0';
    out += ", \"reasons\":[";
    for (std::size_t i = 0; i < row.reasons.size(); ++i) {
        const store::InvoiceReason& reason = row.reasons[i];
        out += i == 0 ? "{" : ", {";
        // Written by hand because appendJsonText would put a comma before the object's first
        // member.
        out += "\"source\":\"";
        out += store::reasonSourceName(reason.source);
        out += '"';
        appendJsonText(out, "result", utf8ToCp1250(reason.resultCode));
        appendJsonText(out, "code", utf8ToCp1250(reason.code));
        appendJsonText(out, "message", utf8ToCp1250(reason.message));
        out += '}';
    }
    out += ']';
    if (row.annulment) {
        out += ", \"annulment\":{\"id\":";
        out += std::to_string(static_cast<std::uint64_t>(row.annulment->id));
        appendJsonText(out, "query_status", stored(row.annulment->queryStatus));
        out += '}';
    }
    // The first brace closes "invoice", the second the whole document.
    out += "}}";
    return out;
}

} // namespace fiscora::client::web
