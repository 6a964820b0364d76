/*
 * Collects the reasons for an invoice's outcome from its stored XML replies and formats them as
 * text. Each reply is parsed and walked element by element; what is found goes into one list
 * shared by both replies, which drops repeats and keeps the order of first appearance. The
 * formatting functions work on that list alone, so they need neither the database nor the XML.
 * Elements are matched by local name at whatever depth they occur, which is why differing prefixes
 * and nesting do not matter.
 */
#include "client/store/invoice_reasons.h"

#include <algorithm>
#include <cstring>

#include <pugixml.hpp>

#include "client/store/sqlite_db.h"
#include "client/store/store_types.h"
#include "common/date_time.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::store {
namespace {

// The root of the reply the client stores for a document it did not send.
constexpr std::string_view kLocalReplyRoot = "LocalConversionResult";

// The local part of an element's name: replies of either version, with or without prefixes.
std::string_view localName(const pugi::xml_node& element)
{
    // "ns2:result" gives "result", and a name without a colon is returned whole. The view points
    // into the document's memory, so it must not outlive the document.
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The concatenated text of the first child element of this local name; empty when none.
std::string childText(const pugi::xml_node& parent, std::string_view name)
{
    for (const pugi::xml_node& child : parent.children()) {
        if (child.type() != pugi::node_element || localName(child) != name)
            continue;
        // Text and CDATA sections are separate nodes in pugixml, so "a<![CDATA[b]]>" has to be
        // joined to give "ab". Text inside nested elements is not included. The first match
        // decides, even when its text is empty.
        std::string text;
        for (const pugi::xml_node& part : child.children())
            if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata)
                text += part.value();
        return std::string(trimBlanks(text));
    }
    return {};
}

// Equality covers all four fields, so the same message from a business and a technical validation
// is kept twice. A result code alone does not make a reason: without a code or a message the entry
// is dropped.
void addOnce(std::vector<InvoiceReason>& reasons, InvoiceReason reason)
{
    if (reason.code.empty() && reason.message.empty())
        return;
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
        reasons.push_back(std::move(reason));
}

InvoiceReason validationReason(const pugi::xml_node& element, ReasonSource source)
{
    return InvoiceReason{.source = source,
                         .resultCode = childText(element, "validationResultCode"),
                         .code = childText(element, "validationErrorCode"),
                         .message = childText(element, "message")};
}

// Adds the reasons of one stored reply; a reply that cannot be read adds none.
void readReply(const std::optional<std::string>& replyXml, std::vector<InvoiceReason>& reasons)
{
    if (!replyXml || replyXml->empty())
        return;
    pugi::xml_document document;
    // The encoding is fixed to UTF-8, so an encoding named in the XML declaration has no effect.
    // load_buffer works on its own copy and leaves the stored text unchanged.
    if (!document.load_buffer(replyXml->data(), replyXml->size(), pugi::parse_default, pugi::encoding_utf8))
        return;
    const pugi::xml_node root = document.document_element();
    if (!root)
        return;
    // A local reply carries just a message, so its reason has no result code or error code, and
    // the walk below is not needed.
    if (localName(root) == kLocalReplyRoot) {
        addOnce(reasons, {.source = ReasonSource::Local, .message = childText(root, "message")});
        return;
    }
    // Depth first in document order without recursion: a deep reply cannot exhaust the stack.
    pugi::xml_node current = root;
    while (current) {
        bool descend = true;
        if (current.type() == pugi::node_element) {
            const std::string_view name = localName(current);
            if (name == "technicalValidationMessages") {
                addOnce(reasons, validationReason(current, ReasonSource::Technical));
                // The fields of this element have been read already, so the walk goes on after it
                // and does not enter it.
                descend = false;
            } else if (name == "businessValidationMessages") {
                addOnce(reasons, validationReason(current, ReasonSource::Business));
                descend = false;
            } else if (name == "result") {
                // The function code is compared without regard to case, so "ok" counts as success.
                // A result element without a function code gives no reason, even when it has an
                // error code or a message.
                const std::string funcCode = childText(current, "funcCode");
                if (!funcCode.empty() && asciiUpper(funcCode) != "OK")
                    addOnce(reasons,
                            {.source = ReasonSource::Technical,
                             .resultCode = funcCode,
                             .code = childText(current, "errorCode"),
                             .message = childText(current, "message")});
                descend = false;
            }
        }
        if (descend && current.first_child()) {
            current = current.first_child();
            continue;
        }
        // With no child to enter, climb until a node has a next sibling. In root(A(B), C) the walk
        // goes from B up to A and then on to C. The climb ends at the root, so nodes beside the
        // root, such as a trailing comment, are not visited.
        while (current != root && !current.next_sibling())
            current = current.parent();
        if (current == root)
            break;
        current = current.next_sibling();
    }
}

std::string_view sourceLabel(ReasonSource source)
{
    switch (source) {
    case ReasonSource::Business:
        return user_text::kReasonBusiness;
    case ReasonSource::Technical:
        return user_text::kReasonTechnical;
    case ReasonSource::Local:
        return user_text::kReasonLocal;
    }
    return {};
}

} // namespace

std::vector<InvoiceReason> invoiceReasons(const std::optional<std::string>& sendReplyXml,
                                          const std::optional<std::string>& queryReplyXml)
{
    std::vector<InvoiceReason> reasons;
    // Both calls fill the same vector, so a reason in the query's reply is also compared with
    // those from the submission's reply.
    readReply(sendReplyXml, reasons);
    readReply(queryReplyXml, reasons);
    return reasons;
}

std::vector<InvoiceReason> readInvoiceReasons(Database& db, std::int64_t id)
{
    auto row = db.prepare("select send_reply_xml, query_reply_xml from files where id = :id");
    row.bindInt(":id", id);
    if (!row.step())
        return {};
    return invoiceReasons(row.optionalText(0), row.optionalText(1));
}

// Separators are written only between parts that exist. Codes "ERROR" and "X1" with the message
// "bad" give "<label>: ERROR X1: bad"; without the message the line ends after "X1", and without
// codes it is "<label>: bad".
std::string reasonLine(const InvoiceReason& reason)
{
    std::string head;
    for (const std::string* part : {&reason.resultCode, &reason.code}) {
        if (part->empty())
            continue;
        if (!head.empty())
            head += ' ';
        head += *part;
    }
    std::string line(sourceLabel(reason.source));
    line += ": ";
    line += head;
    if (!head.empty() && !reason.message.empty())
        line += ": ";
    line += reason.message;
    return line;
}

std::string reasonsText(const std::vector<InvoiceReason>& reasons, std::string_view separator)
{
    std::string text;
    for (const InvoiceReason& reason : reasons) {
        // A reason line holds at least ": ", so the text is empty only before the first reason and
        // the separator never leads.
        if (!text.empty())
            text += separator;
        text += reasonLine(reason);
    }
    return text;
}

// These names are fixed for programs to read and are kept apart from the labels of sourceLabel,
// which are user texts.
std::string_view reasonSourceName(ReasonSource source)
{
    switch (source) {
    case ReasonSource::Business:
        return "business";
    case ReasonSource::Technical:
        return "technical";
    case ReasonSource::Local:
        return "local";
    }
    return {};
}

std::string invoiceDetailsText(const InvoiceFile& row, const std::vector<InvoiceReason>& reasons)
{
    // A missing value and an empty one both show as "-", so the line is there in either case.
    const auto line = [](std::string_view label, const std::optional<std::string>& value) {
        return std::string(label) + (value && !value->empty() ? *value : std::string("-")) + "\n";
    };
    // Store times (UTC) as the user's local time.
    const auto time = [&](std::string_view label, const std::optional<std::string>& stored) {
        // A stored time that cannot be parsed is shown as it was stored, and a missing one falls
        // through to "-".
        const auto parsed = stored ? parseStoreTimestamp(*stored) : std::nullopt;
        return line(label, parsed ? std::optional(formatLocalDisplay(*parsed)) : stored);
    };
    std::string text = line("Számlaszám: ", row.invoiceNumber) + line("Adószám: ", row.taxNumber)
                       + line("Művelet: ", row.command) + time("Beolvasva: ", row.loadTimestamp)
                       + time("Beküldve: ", row.sendTimestamp) + line("Beküldés eredménye: ", row.sendStatus)
                       + line("Tranzakció: ", row.transactionId) + time("Lekérdezve: ", row.queryTimestamp)
                       + line("Állapot: ", row.queryStatus);
    // A NULL warning counts as no warning, the same as 0.
    text += std::string("Figyelmeztetés: ") + (row.warning.value_or(0) != 0 ? "van" : "nincs") + "\n";
    if (reasons.empty())
        text += "Indoklás: a NAV nem adott indoklást\n";
    for (const InvoiceReason& reason : reasons)
        text += "Indoklás: " + reasonLine(reason) + "\n";
    return text;
}

} // namespace fiscora::client::store
