/*
 * Speaks version 3.0 of the Online Invoice API on top of a TInvoiceService, which supplies the
 * credentials, time stamp, request id, transport and LastResult. An operation runs in a fixed
 * order: beginOperation takes a fresh time stamp and id, a builder writes and signs the request
 * from them, sendRequest posts it and reads the result codes, and the operation then picks its
 * values from the reply. The builders sign whatever Timestamp and RequestId the service holds at
 * that moment, so calling one directly needs both set beforehand. Output arguments are assigned
 * last, after an "OK" reply has been read, so a failure or an exception leaves the caller's values
 * alone.
 */
#include "client/nav/invoice_service3.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "client/nav/api3_envelope.h"
#include "client/nav/request_envelope.h"
#include "common/base64.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::nav {
namespace {

constexpr std::string_view kApi3Namespace = api3::kApiNamespace;
using api3::kCommonNamespace;

// Elements of the common namespace need the "common:" prefix that newRequest declares on the root.
// The joined name is a temporary string that lives until appendTextElement returns, so its c_str()
// must not be kept beyond the call.
pugi::xml_node appendCommon(pugi::xml_node parent, const std::string& localName, std::string_view text)
{
    return appendTextElement(parent, ("common:" + localName).c_str(), text);
}

// Blankness is judged on the trimmed text, but the value is written untrimmed. A value of blanks
// alone writes no element.
void appendIfNotBlank(pugi::xml_node parent, const char* name, const std::string& value)
{
    if (!trimBlanks(value).empty())
        appendTextElement(parent, name, value);
}

// Replaces the last empty element `<name/>` of a written request with one holding `text`, which
// needs no escaping (base64). Large invoice texts thus never pass through the XML writer.
std::optional<std::string>
fillLastEmpty(const std::string& request, std::string_view name, std::string_view text)
{
    // The match is literal: the writer must put out the element as exactly <name/>, with no space
    // and no attribute. Any other form yields nullopt, and the request is then not sent.
    const std::string empty = "<" + std::string(name) + "/>";
    // Searching from the end finds the payload element because the builders append it last.
    const std::size_t at = request.rfind(empty);
    if (at == std::string::npos)
        return std::nullopt;
    std::string filled;
    // The reserve is an upper bound that avoids regrowing the string around a large payload. For
    // "invoiceData" (11 characters) the 14 characters of the empty element become 27 plus the
    // text, a growth of 13 plus the text, while 30 plus the text is reserved.
    filled.reserve(request.size() + text.size() + 2 * name.size() + 8);
    filled.append(request, 0, at).append("<").append(name).append(">").append(text);
    filled.append("</").append(name).append(">").append(request, at + empty.size());
    return filled;
}

} // namespace

// Folds the two statuses of a transaction into one. The annulment verification counts only once
// the invoice status is DONE: DONE with NOT_VERIFIABLE gives ABORTED, while PROCESSING with
// VERIFICATION_PENDING stays PROCESSING. Comparison is case-sensitive.
std::string storeStatusOf(std::string_view invoiceStatus, std::string_view annulmentVerification)
{
    if (invoiceStatus == "SAVED")
        return "PROCESSING";
    if (invoiceStatus == "DONE") {
        // Processed, but annulled only once the taxpayer approves it.
        if (annulmentVerification == "VERIFICATION_PENDING")
            return std::string(kAwaitingApproval);
        if (annulmentVerification == "NOT_VERIFIABLE")
            return "ABORTED";
        if (annulmentVerification == "VERIFICATION_REJECTED")
            return std::string(kApprovalRejected);
    }
    // Everything else passes through unchanged, including DONE with an empty or unlisted
    // verification and statuses this function does not know.
    return std::string(invoiceStatus);
}

TInvoiceService3::TInvoiceService3(TInvoiceService& service)
    : m_service(service)
{
    // PostXMLRequest builds its address from ServicePath, so this switches the service to the 3.0
    // path. A ServicePath set before construction is overwritten.
    m_service.ServicePath = std::string(api3::kServicePath);
}

// Writes the root and the three blocks shared by the requests: header, user and software. The
// schema fixes the element order, so callers append their own elements to the returned root
// afterwards. The root is a handle into `document` and is valid only as long as that document
// lives. The signature comes in ready made because requests that carry data also sign the hash of
// that data.
pugi::xml_node
TInvoiceService3::newRequest(pugi::xml_document& document, const char* rootName, std::string_view signature)
{
    const TInvoiceService& s = m_service;
    pugi::xml_node root = document.append_child(rootName);
    // A string_view need not end in a null character, so the length is passed along.
    root.append_attribute("xmlns").set_value(kApi3Namespace.data(), kApi3Namespace.size());
    root.append_attribute("xmlns:common").set_value(kCommonNamespace.data(), kCommonNamespace.size());

    pugi::xml_node header = appendCommon(root, "header", {});
    // Id and time stamp must be the same ones the signature was computed from; changing either on
    // the service between signing and this point would make the request signature wrong.
    appendCommon(header, "requestId", s.RequestId);
    appendCommon(header, "timestamp", headerTimestamp(s.Timestamp));
    appendCommon(header, "requestVersion", api3::kVersion30);
    appendCommon(header, "headerVersion", "1.0");

    pugi::xml_node user = appendCommon(root, "user", {});
    appendCommon(user, "login", s.Login);
    // The password hash is SHA-512, whereas the request signature below is declared as SHA3-512;
    // the two are different algorithms and their labels are not interchangeable.
    appendCommon(user, "passwordHash", s.PasswordHash).append_attribute("cryptoType").set_value("SHA-512");
    appendCommon(user, "taxNumber", s.TaxNumber);
    appendCommon(user, "requestSignature", signature).append_attribute("cryptoType").set_value("SHA3-512");

    // softwareMainVersion, softwareDevName and softwareDevContact are mandatory in 3.0: they are
    // always written, so a missing value shows as the authority's schema error, not as silence.
    const TSoftwareIdentity& id = s.SoftwareIdentity;
    pugi::xml_node software = appendTextElement(root, "software", {});
    appendTextElement(software, "softwareId", id.softwareId);
    appendTextElement(software, "softwareName", id.softwareName);
    appendTextElement(software, "softwareOperation", "LOCAL_SOFTWARE");
    appendTextElement(software, "softwareMainVersion", id.softwareMainVersion);
    appendTextElement(software, "softwareDevName", id.softwareDevName);
    appendTextElement(software, "softwareDevContact", id.softwareDevContact);
    // These two are left out when blank. An identity set without the developer tax number
    // therefore produces no element instead of an empty one.
    appendIfNotBlank(software, "softwareDevCountryCode", id.softwareDevCountryCode);
    appendIfNotBlank(software, "softwareDevTaxNumber", id.softwareDevTaxNumber);
    return root;
}

// A token request has no content beyond the common blocks, so its signature covers no data hash.
std::optional<std::string> TInvoiceService3::buildTokenExchangeRequest()
{
    try {
        pugi::xml_document document;
        newRequest(document,
                   "TokenExchangeRequest",
                   api3::requestSignature(m_service.RequestId, m_service.Timestamp, m_service.SignatureKey));
        return serializeRequest(document);
    } catch (const std::exception&) {
        // Any standard exception while signing or writing becomes nullopt, which sendRequest turns
        // into a false result without sending anything.
        return std::nullopt;
    }
}

std::optional<std::string> TInvoiceService3::buildManageInvoiceRequest(const TExchangeToken& token,
                                                                       std::string_view operation,
                                                                       std::string_view invoiceData)
{
    try {
        // The upper-case form goes into both the hash and the element. If "create" were hashed but
        // "CREATE" sent, the signature would not match the request.
        const std::string operationText = asciiUpper(operation);
        // The hash is taken over the base64 text, not the raw bytes, so this one string serves
        // both the signature and the payload.
        const std::string dataText = base64Encode(invoiceData);
        // One hash for each invoice in the request; here there is one, sent with index 1. Sending
        // several would need their hashes in index order.
        const std::array<std::string, 1> hashes{api3::indexHash(operationText, dataText)};
        pugi::xml_document document;
        pugi::xml_node root = newRequest(
            document,
            "ManageInvoiceRequest",
            api3::requestSignature(m_service.RequestId, m_service.Timestamp, m_service.SignatureKey, hashes));
        appendTextElement(root, "exchangeToken", token.Token);
        pugi::xml_node operations = appendTextElement(root, "invoiceOperations", {});
        appendTextElement(operations, "compressedContent", "false");
        // The list entry and the operation name inside it are both called invoiceOperation, one
        // nested in the other.
        pugi::xml_node item = appendTextElement(operations, "invoiceOperation", {});
        appendTextElement(item, "index", "1");
        appendTextElement(item, "invoiceOperation", operationText);
        // Stays empty until fillLastEmpty puts the base64 text in, and must remain the last
        // element appended.
        appendTextElement(item, "invoiceData", {});
        return fillLastEmpty(serializeRequest(document), "invoiceData", dataText);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> TInvoiceService3::buildManageAnnulmentRequest(const TExchangeToken& token,
                                                                         std::string_view annulmentData)
{
    try {
        const std::string dataText = base64Encode(annulmentData);
        // The literal hashed here must stay equal to the annulmentOperation text written below,
        // since the signature covers it.
        const std::array<std::string, 1> hashes{api3::indexHash("ANNUL", dataText)};
        pugi::xml_document document;
        pugi::xml_node root = newRequest(
            document,
            "ManageAnnulmentRequest",
            api3::requestSignature(m_service.RequestId, m_service.Timestamp, m_service.SignatureKey, hashes));
        appendTextElement(root, "exchangeToken", token.Token);
        pugi::xml_node operations = appendTextElement(root, "annulmentOperations", {});
        pugi::xml_node item = appendTextElement(operations, "annulmentOperation", {});
        appendTextElement(item, "index", "1");
        appendTextElement(item, "annulmentOperation", "ANNUL");
        appendTextElement(item, "invoiceAnnulment", {});
        return fillLastEmpty(serializeRequest(document), "invoiceAnnulment", dataText);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string>
TInvoiceService3::buildQueryTransactionStatusRequest(std::string_view transactionId,
                                                     bool returnOriginalRequest)
{
    try {
        pugi::xml_document document;
        pugi::xml_node root = newRequest(
            document,
            "QueryTransactionStatusRequest",
            api3::requestSignature(m_service.RequestId, m_service.Timestamp, m_service.SignatureKey));
        appendTextElement(root, "transactionId", transactionId);
        // The element is written only when the original is wanted; otherwise it is omitted, not
        // sent as "false".
        if (returnOriginalRequest)
            appendTextElement(root, "returnOriginalRequest", "true");
        return serializeRequest(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Asks for one page of the transactions received between `from` and `to`. Neither the page number
// nor the order of the two times is checked here.
std::optional<std::string>
TInvoiceService3::buildQueryTransactionListRequest(int page, UtcTime from, UtcTime to)
{
    try {
        pugi::xml_document document;
        pugi::xml_node root = newRequest(
            document,
            "QueryTransactionListRequest",
            api3::requestSignature(m_service.RequestId, m_service.Timestamp, m_service.SignatureKey));
        appendTextElement(root, "page", std::to_string(page));
        pugi::xml_node interval = appendTextElement(root, "insDate", {});
        appendTextElement(interval, "dateTimeFrom", formatIsoUtc(from));
        appendTextElement(interval, "dateTimeTo", formatIsoUtc(to));
        return serializeRequest(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> TInvoiceService3::buildQueryInvoiceDataRequest(std::string_view invoiceNumber)
{
    try {
        pugi::xml_document document;
        pugi::xml_node root = newRequest(
            document,
            "QueryInvoiceDataRequest",
            api3::requestSignature(m_service.RequestId, m_service.Timestamp, m_service.SignatureKey));
        pugi::xml_node query = appendTextElement(root, "invoiceNumberQuery", {});
        appendTextElement(query, "invoiceNumber", invoiceNumber);
        // OUTBOUND limits the query to invoices the taxpayer issued, as opposed to those it
        // received.
        appendTextElement(query, "invoiceDirection", "OUTBOUND");
        return serializeRequest(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TInvoiceService3::beginOperation()
{
    // The time stamp comes first because the request id is made from it. NewRequestId takes a time
    // of its own only when none is set, so without this call a later operation would reuse the old
    // time.
    m_service.NewTimestamp();
    m_service.NewRequestId();
    NavResult& result = m_service.LastResult;
    // Clearing the texts up front means that an operation whose request cannot be built does not
    // show the previous one's request, reply or codes.
    result.RequestXml.clear();
    result.ReplyXml.clear();
    result.FuncCode.clear();
    result.ErrorCode.clear();
    result.Message.clear();
}

void TInvoiceService3::readResult(const pugi::xml_node& root)
{
    NavResult& result = m_service.LastResult;
    result.FuncCode = api3::findText(root, kCommonNamespace, "funcCode");
    result.ErrorCode = api3::findText(root, kCommonNamespace, "errorCode");
    result.Message = api3::findText(root, kCommonNamespace, "message");
    // The common namespace has priority; a message in the API's own namespace is used only when
    // the common one is empty.
    if (result.Message.empty())
        result.Message = api3::findText(root, kApi3Namespace, "message");
}

// Common path of the operations. It returns false when the request was not built, when the
// exchange failed, or when the reply's funcCode is not OK; in the last case `reply` is filled all
// the same and LastResult holds the codes.
bool TInvoiceService3::sendRequest(std::string_view operation,
                                   std::optional<std::string> request,
                                   pugi::xml_document& reply)
{
    if (!request)
        return false;
    NavResult& result = m_service.LastResult;
    // Stored before posting, so the request text remains available when sending fails.
    result.RequestXml = std::move(*request);
    std::string replyText;
    const bool sent = m_service.PostXMLRequest(operation, result.RequestXml, replyText);
    result.ReplyXml = std::move(replyText);
    if (!sent) {
        // The authority explains a refusal in an error reply; one that cannot be read says nothing.
        pugi::xml_document refusal;
        // This parse reports failure by its result instead of throwing, so an unreadable refusal
        // just leaves the codes empty. A readable one fills them, yet the operation still fails.
        if (!result.RefusalXml.empty()
            && refusal.load_buffer(result.RefusalXml.data(), result.RefusalXml.size(), pugi::parse_default))
            readResult(refusal.document_element());
        return false;
    }
    parseReplyDocument(result.ReplyXml, reply);
    readResult(reply.document_element());
    // An empty funcCode also counts as failure.
    return asciiUpper(result.FuncCode) == "OK";
}

bool TInvoiceService3::TokenExchange(TExchangeToken& token)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("tokenExchange", buildTokenExchangeRequest(), reply))
        return false;
    const pugi::xml_node root = reply.document_element();
    // The right side is evaluated in full before the assignment, so an exception while decoding
    // leaves the old token in place.
    token = receivedExchangeToken(api3::findText(root, kApi3Namespace, "encodedExchangeToken"),
                                  api3::findText(root, kApi3Namespace, "tokenValidityFrom"),
                                  api3::findText(root, kApi3Namespace, "tokenValidityTo"),
                                  m_service.ExchangeKey);
    return true;
}

// True means that the authority accepted the submission, not that the invoice passed processing;
// the outcome is asked for with queryTransactionStatus and the returned id.
bool TInvoiceService3::ManageInvoice(const TExchangeToken& token,
                                     std::string_view operation,
                                     std::string_view invoiceData,
                                     std::string& transactionId)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("manageInvoice", buildManageInvoiceRequest(token, operation, invoiceData), reply))
        return false;
    transactionId = api3::findText(reply.document_element(), kApi3Namespace, "transactionId");
    return true;
}

bool TInvoiceService3::ManageAnnulment(const TExchangeToken& token,
                                       std::string_view annulmentData,
                                       std::string& transactionId)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("manageAnnulment", buildManageAnnulmentRequest(token, annulmentData), reply))
        return false;
    transactionId = api3::findText(reply.document_element(), kApi3Namespace, "transactionId");
    return true;
}

bool TInvoiceService3::queryTransactionStatus(std::string_view transactionId,
                                              TTransactionStatus& status,
                                              bool returnOriginalRequest)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("queryTransactionStatus",
                     buildQueryTransactionStatusRequest(transactionId, returnOriginalRequest),
                     reply))
        return false;
    const std::vector<pugi::xml_node> results =
        api3::findAll(reply.document_element(), kApi3Namespace, "processingResult");
    // ManageInvoice sends its invoice with index 1, so that result is preferred, wherever it
    // stands in the list. With indexes 2 and 1 the second entry is chosen; with only 2 and 3 the
    // first is; with no results the node stays null and the status fields keep their defaults.
    pugi::xml_node chosen = results.empty() ? pugi::xml_node() : results.front();
    for (const pugi::xml_node& result : results)
        if (api3::findText(result, kApi3Namespace, "index") == "1") {
            chosen = result;
            break;
        }
    TTransactionStatus read;
    if (chosen) {
        read.InvoiceStatus = api3::findText(
            api3::childElement(chosen, kApi3Namespace, "invoiceStatus"), kApi3Namespace, "invoiceStatus");
        // One WARN among the chosen result's messages is enough to set the flag; other result
        // codes do not affect it.
        for (const pugi::xml_node& message :
             api3::findAll(chosen, kApi3Namespace, "businessValidationMessages"))
            if (api3::findText(message, kApi3Namespace, "validationResultCode") == "WARN")
                read.Warning = true;
    }
    // Looked up under processingResults and not under the chosen result, so it is read even when
    // no processingResult was found.
    read.AnnulmentVerification = api3::findText(
        api3::childElement(api3::childElement(reply.document_element(), kApi3Namespace, "processingResults"),
                           kApi3Namespace,
                           "annulmentData"),
        kApi3Namespace,
        "annulmentVerificationStatus");
    // Covers every result, not just the chosen one. Results without an original are skipped, so a
    // position in OriginalRequests does not necessarily match the position of its result.
    if (returnOriginalRequest)
        for (const pugi::xml_node& result : results) {
            const pugi::xml_node original = api3::childElement(result, kApi3Namespace, "originalRequest");
            if (!original)
                continue;
            auto decoded = base64DecodeStrict(original.text().get());
            // One undecodable original abandons the whole reading by exception; `status` has not
            // been touched yet.
            if (!decoded)
                throw NavXmlError(std::string(user_text::kReplyInvoiceNotBase64));
            read.OriginalRequests.push_back(std::move(*decoded));
        }
    status = std::move(read);
    return true;
}

bool TInvoiceService3::queryTransactionList(int page, UtcTime from, UtcTime to, TTransactionListPage& list)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("queryTransactionList", buildQueryTransactionListRequest(page, from, to), reply))
        return false;
    const pugi::xml_node result =
        api3::childElement(reply.document_element(), kApi3Namespace, "transactionListResult");
    TTransactionListPage read;
    // atoi gives 0 for empty or non-numeric text, so a reply without page numbers reads as page 0
    // of 0, while "3" gives 3.
    read.CurrentPage = std::atoi(api3::findText(result, kApi3Namespace, "currentPage").c_str());
    read.AvailablePage = std::atoi(api3::findText(result, kApi3Namespace, "availablePage").c_str());
    for (const pugi::xml_node& entry : api3::findAll(result, kApi3Namespace, "transaction")) {
        const auto text = [&](std::string_view name) {
            return api3::findText(entry, kApi3Namespace, name);
        };
        // Designated initializers must follow the order in which the fields are declared.
        // TechnicalAnnulment is set by the exact text "true" alone.
        read.Transactions.push_back({.TransactionId = text("transactionId"),
                                     .InsDate = text("insDate"),
                                     .InsCusUser = text("insCusUser"),
                                     .RequestStatus = text("requestStatus"),
                                     .TechnicalAnnulment = text("technicalAnnulment") == "true",
                                     .OriginalRequestVersion = text("originalRequestVersion")});
    }
    list = std::move(read);
    return true;
}

bool TInvoiceService3::queryInvoiceData(std::string_view invoiceNumber,
                                        TInvoiceService::StoredInvoice& stored)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("queryInvoiceData", buildQueryInvoiceDataRequest(invoiceNumber), reply))
        return false;
    TInvoiceService::StoredInvoice result;
    const pugi::xml_node found =
        api3::childElement(reply.document_element(), kApi3Namespace, "invoiceDataResult");
    // No invoiceDataResult in an OK reply means the number is unknown to the authority. That is
    // still a success: the function returns true with `found` false.
    if (found) {
        const auto decoded = base64DecodeStrict(api3::findText(found, kApi3Namespace, "invoiceData"));
        // Bad base64 is raised as an error instead of being reported as not found, which would
        // wrongly suggest that the authority lacks the invoice.
        if (!decoded)
            throw NavXmlError(std::string(user_text::kReplyInvoiceNotBase64));
        result.found = true;
        result.invoice = *decoded;
        result.transactionId = api3::findText(
            api3::childElement(found, kApi3Namespace, "auditData"), kApi3Namespace, "transactionId");
    }
    // Replaces the whole record, so values from an earlier lookup do not survive a later one that
    // finds nothing.
    stored = std::move(result);
    return true;
}

} // namespace fiscora::client::nav
