#include "client/web/status_page.h"

#include <array>

#include "common/base64.h"
#include "common/date_time.h"
#include "common/text_codec.h"

namespace fiscora::client::web {

namespace {

constexpr std::string_view kUnsetPageTime = "1899.12.30 00.00.00";

constexpr std::array<std::string_view, 7> kHeaderCells = {
    "    <td>Tranzakció szám</td>",
    "    <td>Adószám</td>",
    "    <td>Számlaszám</td>",
    "    <td>Beküldés ideje</td>",
    "    <td>Beküldés státusza</td>",
    "    <td>Feldolgozás ideje</td>",
    "    <td>Feldolgozás státusza</td>",
};

std::string formatStoredTime(const std::string& stored, std::string_view pattern)
{
    const std::optional<UtcTime> t = parseStoreTimestamp(stored);
    return t ? formatDateTime(pattern, *t, Zone::Utc) : stored;
}

void appendCell(std::string& out, std::string_view colour, std::string_view text, bool first)
{
    out += "    <td ";
    out += colour;
    out += first ? " scope=\"row\">" : ">";
    appendHtmlEscaped(out, text);
    out += "</td>";
}

void appendCell(std::string& out, std::string_view colour, const std::optional<std::string>& text)
{
    appendCell(out, colour, text ? std::string_view(*text) : std::string_view{}, false);
}

void appendJsonText(std::string& out, std::string_view name, std::string_view value)
{
    out += ", \"";
    out += name;
    out += "\":\"";
    appendJsonEscaped(out, value);
    out += '"';
}

} // namespace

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
    if (!storedUtc || storedUtc->empty())
        return std::string(kUnsetPageTime);
    return formatStoredTime(*storedUtc, "yyyy.mm.dd hh.nn.ss");
}

std::string jsonTimestamp(const std::optional<std::string>& storedUtc)
{
    if (!storedUtc || storedUtc->empty())
        return {};
    return formatStoredTime(*storedUtc, "yyyy.mm.dd hh:nn:ss");
}

void appendHtmlEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
}

void appendJsonEscaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0x0F]);
            } else {
                out.push_back(c);
            }
        }
    }
}

void appendStatusTableHead(std::string& out)
{
    out += "<table class=\"table mg-b-0\"><thead>  <tr>";
    for (const std::string_view cell : kHeaderCells)
        out += cell;
    out += "  </tr></thead><tbody>";
}

void appendStatusRow(std::string& out, const StatusRow& row)
{
    const std::string_view colour = rowColourAttribute(row.queryStatus, row.warning);
    out += "  <tr>";
    appendCell(out, colour, row.transactionId ? std::string_view(*row.transactionId) : std::string_view{}, true);
    appendCell(out, colour, row.taxNumber);
    appendCell(out, colour, row.invoiceNumber);
    appendCell(out, colour, pageTimestamp(row.sendTimestamp), false);
    appendCell(out, colour, row.sendStatus);
    appendCell(out, colour, pageTimestamp(row.queryTimestamp), false);
    appendCell(out, colour, row.queryStatus);
    out += "  </tr>";
}

void appendStatusTableFoot(std::string& out)
{
    out += "</tbody></table>";
}

std::string statusPage(std::string_view table)
{
    std::string page;
    constexpr std::string_view head
        = "<html><head><title>Fiscora</title><meta http-equiv=\"refresh\" content=\"30\" /></head><body>";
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
    const auto stored = [](const std::optional<std::string>& value) {
        return value ? utf8ToCp1250(*value) : std::string{};
    };
    std::string out = "{\"invoice\":{\"id\":";
    out += std::to_string(static_cast<std::uint64_t>(row.id));
    appendJsonText(out, "tax_number", taxNumberAsSent);
    appendJsonText(out, "invoice_number", invoiceNumberAsSent);
    appendJsonText(out, "transaction_id", stored(row.transactionId));
    appendJsonText(out, "query_timestamp", jsonTimestamp(row.queryTimestamp));
    appendJsonText(out, "query_status", stored(row.queryStatus));
    // The reply document travels as the Base64 of its stored UTF-8 bytes, so its own
    // encoding declaration stays true.
    appendJsonText(out, "query_reply_xml", row.queryReplyXml ? base64Encode(*row.queryReplyXml) : std::string{});
    out += ", \"warning\":";
    out += row.warning == 1 ? '1' : '0';
    out += "}}";
    return out;
}

} // namespace fiscora::client::web
