/*
 * Turns recorded events into the text of an alert: a subject, a plain-text body and a JSON array
 * of the invoices concerned. readInvoiceFacts loads one invoice from the store and has
 * authorityReason shorten the stored reply to a readable reason. composeAlert then needs no store:
 * it works only on the facts, the fixed texts of the alert's kind and the origin from localOrigin.
 * The caller therefore collects all facts first, holding the store lock, and composes afterwards.
 */
#include "client/alert/alert_message.h"

#include <array>

#include <pugixml.hpp>
#include <unistd.h>

#include "client/alert/alert_texts.h"
#include "client/store/tdm_main.h"
#include "common/json_text.h"

namespace fiscora::client::alert {
namespace {

// A reply's message can be long (the authority allows 1024 characters); an alert keeps each to
// this many bytes so that a list of many invoices stays readable.
constexpr std::size_t kReasonLimit = 600;

// Messages listed in one alert before "... and N more": one alert about a few hundred refused
// invoices must still be a readable mail.
constexpr std::size_t kListedInvoices = 50;

// Drops a namespace prefix, so that "ns2:result" and "result" both match; prefixes may differ
// between replies. The result points into the given name and is valid only as long as that is.
std::string_view localName(const char* name)
{
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Text of the first direct child with this local name. Deeper descendants are not searched, and a
// missing child gives the same empty string as an empty one.
std::string childText(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_node child : node.children()) {
        if (localName(child.name()) == name)
            return child.text().get();
    }
    return {};
}

// Limits the text to a number of bytes, not characters; the three dots come on top of the limit.
std::string cut(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte letter occupies bytes
    // 599 and 600 and the limit is 600, text[600] is such a byte, so the end moves back to 599 and
    // the whole letter is left out.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end; // not inside a UTF-8 sequence
    return text.substr(0, end) + "...";
}

// Reduces each run of blanks and line breaks to one space and drops them at both ends. A space is
// only remembered here and written before the next visible character: "  a \n b " becomes "a b",
// since nothing follows the last blank.
std::string oneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Joins the parts that are present without stray separators: "ERROR", "X1" and "bad date" give
// "ERROR X1: bad date", while a message alone stands without a colon.
std::string joinCode(const std::string& first, const std::string& second, const std::string& message)
{
    std::string text = first;
    if (!second.empty())
        text += (text.empty() ? "" : " ") + second;
    if (!message.empty())
        text += (text.empty() ? "" : ": ") + message;
    return text;
}

// Converts a store time stamp to local time. A text that does not parse is shown as it is stored,
// so the alert never loses it.
std::string displayTime(std::string_view storeText)
{
    const auto t = parseStoreTimestamp(storeText);
    return t ? formatLocalDisplay(*t) : std::string(storeText);
}

struct KindTexts
{
    std::string_view subject;
    std::string_view lead;
    std::string_view advice;
};

// There is no default label, so compilers can warn when a new kind has no case here. Test leaves
// the switch and shares the final return with values outside the enumeration.
KindTexts textsOf(AlertKind kind)
{
    switch (kind) {
    case AlertKind::Aborted:
        return {text::kAbortedSubject, text::kAbortedLead, text::kAbortedAdvice};
    case AlertKind::Refused:
        return {text::kRefusedSubject, text::kRefusedLead, text::kRefusedAdvice};
    case AlertKind::Warn:
        return {text::kWarnSubject, text::kWarnLead, text::kWarnAdvice};
    case AlertKind::NotReady:
        return {text::kNotReadySubject, text::kNotReadyLead, text::kNotReadyAdvice};
    case AlertKind::Ready:
        return {text::kReadySubject, text::kReadyLead, text::kReadyAdvice};
    case AlertKind::Waiting:
        return {text::kWaitingSubject, text::kWaitingLead, text::kWaitingAdvice};
    case AlertKind::ExportFailed:
        return {text::kExportFailedSubject, text::kExportFailedLead, text::kExportFailedAdvice};
    case AlertKind::ExportStopped:
        return {text::kExportStoppedSubject, text::kExportStoppedLead, text::kExportStoppedAdvice};
    case AlertKind::ClientEnd:
        return {text::kClientEndSubject, text::kClientEndLead, text::kClientEndAdvice};
    case AlertKind::Digest:
        return {text::kDigestSubject, text::kDigestLead, text::kDigestAdvice};
    case AlertKind::Test:
        break;
    }
    return {text::kTestSubject, text::kTestLead, text::kTestAdvice};
}

// Invoice number and tax number always get a line, even when empty; supplier, status and load time
// only when known. An empty reason is replaced by a fixed text, so the reader can tell that no
// detail was given.
void appendInvoiceLines(std::string& body, const InvoiceFacts& invoice)
{
    if (!invoice.present) {
        body += std::string(text::kInvoiceGone) + "\n";
        return;
    }
    body += std::string(text::kInvoiceNumber) + invoice.invoiceNumber + "\n";
    body += std::string(text::kTaxNumber) + invoice.taxNumber + "\n";
    if (!invoice.supplierName.empty())
        body += std::string(text::kSupplier) + invoice.supplierName + "\n";
    if (!invoice.status.empty())
        body += std::string(text::kStatus) + invoice.status + "\n";
    if (!invoice.loadTimestamp.empty())
        body += std::string(text::kTakenAt) + displayTime(invoice.loadTimestamp) + "\n";
    body += std::string(text::kAuthoritySaid)
            + (invoice.reason.empty() ? std::string(text::kNoDetail) : invoice.reason) + "\n";
}

// Writes the same keys for every invoice. One whose row is gone still appears, with its id and
// empty strings, so the array has as many entries as there are events with an invoice. The keys
// are literals and need no escaping, unlike the values.
void appendInvoiceJson(std::string& out, const InvoiceFacts& invoice)
{
    out += "{\"id\":" + std::to_string(invoice.id);
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"invoiceNumber", &invoice.invoiceNumber},
        {"taxNumber", &invoice.taxNumber},
        {"supplierName", &invoice.supplierName},
        {"status", &invoice.status},
        {"message", &invoice.reason},
    };
    for (const auto& [name, value] : fields) {
        out += ",\"" + std::string(name) + "\":\"";
        appendJsonEscaped(out, *value);
        out += '"';
    }
    out += '}';
}

} // namespace

std::string authorityReason(std::string_view reply)
{
    // Only the start is trimmed, to find the first visible character. It decides between XML and
    // plain text.
    const std::string_view trimmedReply = [&] {
        const auto first = reply.find_first_not_of(" \t\r\n");
        return first == std::string_view::npos ? std::string_view() : reply.substr(first);
    }();
    if (trimmedReply.empty())
        return {};
    if (trimmedReply.front() != '<')
        return cut(oneLine(trimmedReply), kReasonLimit);
    // A reply that begins like XML but does not parse is still shown as text, so its content is
    // not lost.
    pugi::xml_document doc;
    if (!doc.load_buffer(reply.data(), reply.size(), pugi::parse_default, pugi::encoding_utf8))
        return cut(oneLine(trimmedReply), kReasonLimit);
    std::string reasons;
    std::string resultCode;
    std::string resultMessage;

    // Visits the elements at any depth, because the place of the messages differs between replies.
    // The pointers must be set before traverse is called.
    struct Walker : pugi::xml_tree_walker
    {
        std::string* reasons;
        std::string* code;
        std::string* message;

        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() != pugi::node_element)
                return true;
            const std::string_view name = localName(node.name());
            // Matches by the end of the name, so a prefixed word such as
            // "businessValidationMessages" is found too. The limit applies to each message, so
            // several joined with "; " can be longer together.
            if (name.ends_with("ValidationMessages")) {
                const std::string line = joinCode(childText(node, "validationResultCode"),
                                                  childText(node, "validationErrorCode"),
                                                  oneLine(childText(node, "message")));
                if (!line.empty())
                    *reasons += (reasons->empty() ? "" : "; ") + cut(line, kReasonLimit);
            } else if (name == "result") {
                *code = childText(node, "errorCode");
                *message = oneLine(childText(node, "message"));
            }
            // Returning false would end the walk at this element and lose the messages after it.
            return true;
        }
    } walker;

    walker.reasons = &reasons;
    walker.code = &resultCode;
    walker.message = &resultMessage;
    doc.traverse(walker);
    // Validation messages say more than the general result, which is used only when there are
    // none.
    if (!reasons.empty())
        return reasons;
    return cut(joinCode(resultCode, {}, resultMessage), kReasonLimit);
}

// Reads one row of v_files. When there is none, the result carries only the id and present stays
// false, which appendInvoiceLines turns into a single line.
InvoiceFacts readInvoiceFacts(store::TdmMain& dm, std::int64_t fileId)
{
    InvoiceFacts facts;
    facts.id = fileId;
    auto st = dm.db().prepare("select invoice_number, tax_number, supplier_name, send_status, query_status, "
                              "send_reply_xml, query_reply_xml, load_timestamp from v_files where id = :id");
    st.bindInt(":id", fileId);
    if (!st.step())
        return facts;
    facts.present = true;
    facts.invoiceNumber = st.text(0);
    facts.taxNumber = st.text(1);
    facts.supplierName = st.isNull(2) ? std::string() : st.text(2);
    const std::string sendStatus = st.isNull(3) ? std::string() : st.text(3);
    const std::string queryStatus = st.isNull(4) ? std::string() : st.text(4);
    // A processing status is newer than the submission status and so takes precedence once it
    // exists.
    facts.status = !queryStatus.empty() ? queryStatus : sendStatus;
    const std::string sendReply = st.isNull(5) ? std::string() : st.text(5);
    const std::string queryReply = st.isNull(6) ? std::string() : st.text(6);
    // The processing reply explains the state unless the submission itself ended in ERROR; then
    // the submission's reply holds the reason, even if a processing reply is stored as well.
    facts.reason = authorityReason(!queryReply.empty() && sendStatus != "ERROR" ? queryReply : sendReply);
    facts.loadTimestamp = st.isNull(7) ? std::string() : st.text(7);
    return facts;
}

AlertText composeAlert(AlertKind kind, const std::vector<EventFacts>& events, const MessageOrigin& origin)
{
    const KindTexts texts = textsOf(kind);
    AlertText out;
    out.subject = std::string(text::kSubjectPrefix) + std::string(texts.subject);
    // Counts events with an invoice, not different invoices. The number decides the subject: one
    // invoice is named, several are counted, none leaves the plain subject.
    std::size_t invoices = 0;
    for (const EventFacts& e : events)
        invoices += e.invoice ? 1 : 0;
    if (invoices == 1) {
        for (const EventFacts& e : events) {
            if (e.invoice && e.invoice->present)
                out.subject += ": " + e.invoice->invoiceNumber;
        }
    } else if (invoices > 1) {
        out.subject += " (" + std::to_string(invoices) + std::string(text::kCountSuffix) + ")";
    }

    out.body = std::string(texts.lead) + "\n\n";
    out.invoicesJson = "[";
    std::size_t listed = 0;
    for (const EventFacts& e : events) {
        if (e.invoice) {
            // The body lists the first 50 invoices, while the JSON array receives all of them. The
            // counter rises between the checks, so "< 50" before and "<= 50" after it select the
            // same invoices.
            if (listed < kListedInvoices)
                appendInvoiceLines(out.body, *e.invoice);
            if (listed > 0)
                out.invoicesJson += ',';
            appendInvoiceJson(out.invoicesJson, *e.invoice);
            ++listed;
            if (!e.detail.empty() && listed <= kListedInvoices)
                out.body += e.detail + "\n";
            if (listed <= kListedInvoices)
                out.body += "\n";
            continue;
        }
        // Events without an invoice carry their own time and are not subject to the limit.
        out.body += std::string(text::kTime) + displayTime(e.created) + "\n";
        if (!e.detail.empty())
            out.body += e.detail + "\n";
        out.body += "\n";
    }
    // With 53 invoices the body ends its list with "... +3" and the suffix.
    if (listed > kListedInvoices)
        out.body +=
            "... +" + std::to_string(listed - kListedInvoices) + std::string(text::kCountSuffix) + "\n\n";
    out.invoicesJson += ']';
    out.body += std::string(texts.advice) + "\n\n";
    out.body += std::string(text::kTime) + formatLocalDisplay(origin.now) + "\n";
    out.body += std::string(text::kComputer) + origin.computer + "\n";
    out.body += std::string(text::kFolder) + origin.folder + "\n";
    return out;
}

MessageOrigin localOrigin(store::TdmMain& dm, UtcTime now)
{
    // gethostname may leave a shortened name without a terminating zero. The array starts zeroed
    // and the call is not given the last byte, so the text always ends. On failure the name is
    // empty.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0)
        host[0] = '\0';
    return {.computer = host.data(), .folder = dm.programFolderText(), .now = now};
}

} // namespace fiscora::client::alert
