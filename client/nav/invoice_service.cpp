/*
 * Builds, sends and reads the XML exchanges of the invoice service: fetching an exchange token,
 * handing in one invoice operation, and querying a status or a stored invoice. An operation first
 * calls beginOperation, then builds its request from the credentials, software identity, timestamp
 * and request id held in the object, and passes it down through sendRequest, exchange and
 * PostXMLRequest. These leave the texts and codes of the exchange in LastResult, which the
 * operation reads its outcome from. ManageInvoice needs the token that TokenExchange filled, and
 * yields the transaction id that QueryInvoiceStatus takes. Credentials must be set before the
 * first operation.
 */
#include "client/nav/invoice_service.h"

#include <chrono>
#include <ctime>
#include <random>

#include <pthread.h>

#include "client/nav/request_envelope.h"
#include "client/nav/trace_file.h"
#include "common/base64.h"
#include "common/crc32.h"
#include "common/program_folder.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::nav {
namespace {

// Longest pause between two rounds of event processing while a worker runs. It adds no delay to
// the exchange, because the timed join returns as soon as the thread ends.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// A request document whose root element names the operation, in the API namespace.
pugi::xml_node newRequestRoot(pugi::xml_document& document, const char* rootName)
{
    // The returned node is only a handle into `document`, so the document must outlive it.
    pugi::xml_node root = document.append_child(rootName);
    root.append_attribute("xmlns").set_value(kApiNamespace.data(), kApiNamespace.size());
    return root;
}

std::string randomTail(std::size_t length)
{
    // Reseeded for every identifier from a high-resolution clock, mixed with the system's
    // entropy source so that two identifiers made in the same instant still differ.
    std::random_device entropy;
    const auto ticks =
        static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // A seed_seq takes 32-bit words, so the 64-bit tick count goes in as its low and high halves.
    std::seed_seq seed{
        static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32), entropy(), entropy()};
    std::mt19937 generator(seed);
    // Both bounds of the distribution are inclusive, hence the size minus 1; the full size would
    // index one past the alphabet.
    std::uniform_int_distribution<std::size_t> pick(0, kRequestIdAlphabet.size() - 1);
    std::string tail(length, ' ');
    for (char& c : tail)
        c = kRequestIdAlphabet[pick(generator)];
    return tail;
}

// The worker thread of one exchange in WinINet mode. It touches only its record; the caller does
// not touch the record until the thread has ended. Joined at the latest when the object goes.
class ExchangeWorker
{
public:
    // The thread keeps a reference to `record`, so the record must outlive this object.
    // pthread_create reports failure by a non-zero return value, not by an exception; the
    // constructor then blocks for the whole exchange.
    explicit ExchangeWorker(TPostXMLRequestRecord& record)
    {
        if (::pthread_create(&m_thread, nullptr, &run, &record) != 0) {
            // No thread to be had: the exchange still happens, on the calling thread.
            executePostXmlRequest(record);
            // No thread exists on this path, so neither waitFor nor the destructor may try to join
            // one.
            m_joined = true;
        }
    }

    // Blocks until the thread has ended, so that the record it writes to cannot go out of scope
    // first, even when an exception leaves the waiting loop early.
    ~ExchangeWorker()
    {
        if (!m_joined)
            ::pthread_join(m_thread, nullptr);
    }

    ExchangeWorker(const ExchangeWorker&) = delete;
    ExchangeWorker& operator=(const ExchangeWorker&) = delete;

    /// Waits up to `slice` for the thread to end; true once it has.
    bool waitFor(std::chrono::milliseconds slice)
    {
        // A thread may be joined only once; a second join on the same id is undefined behaviour.
        if (m_joined)
            return true;
        // pthread_clockjoin_np wants an absolute time, so the slice is added to the current one.
        // The monotonic clock keeps the wait unaffected by changes of the system time.
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
        deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
        deadline.tv_nsec += static_cast<long>(nanoseconds % 1000000000);
        // tv_nsec must stay below 1000000000. With 950000000 ns on the clock, a 100 ms slice gives
        // 1050000000, which becomes one more second and 50000000 ns. One carry is enough, as both
        // summands are below a full second.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        // A timeout returns non-zero and leaves the thread joinable, so the next call can try
        // again.
        m_joined = ::pthread_clockjoin_np(m_thread, nullptr, CLOCK_MONOTONIC, &deadline) == 0;
        return m_joined;
    }

private:
    pthread_t m_thread{};
    bool m_joined = false;

    // Static, because pthread_create takes a plain function with one pointer argument; the record
    // travels in that argument.
    static void* run(void* record)
    {
        executePostXmlRequest(*static_cast<TPostXMLRequestRecord*>(record));
        return nullptr;
    }
};

// Blanks only decide whether the element is written; the value itself goes in untrimmed.
void appendIfNotBlank(pugi::xml_node parent, const char* name, const std::string& value)
{
    if (!trimBlanks(value).empty())
        appendTextElement(parent, name, value);
}

} // namespace

// `userPort` may be null: processEvents then does nothing.
TInvoiceService::TInvoiceService(UserPort* userPort)
    : TraceFolder(programFolder())
    , m_userPort(userPort)
{}

// Keeps the hash in step with the password. BuildUser sends PasswordHash, so a password changed
// any other way would not reach the requests.
void TInvoiceService::SetPassword(std::string_view password)
{
    m_password = password;
    PasswordHash = passwordHash(password);
}

void TInvoiceService::setCredentials(const NavCredentials& credentials)
{
    Login = credentials.login;
    SetPassword(credentials.password);
    SignatureKey = credentials.signatureKey;
    ExchangeKey = credentials.exchangeKey;
    TaxNumber = credentials.taxNumber;
}

// Without the developer's tax number the field is cleared in the object's own copy, and
// BuildSoftware then leaves out the element because it is blank.
void TInvoiceService::setSoftwareIdentity(const TSoftwareIdentity& identity, bool withDevTaxNumber)
{
    SoftwareIdentity = identity;
    if (!withDevTaxNumber)
        SoftwareIdentity.softwareDevTaxNumber.clear();
}

void TInvoiceService::NewTimestamp()
{
    Timestamp = Clock();
}

// The id starts with a prefix made from Timestamp, so a timestamp must exist first; one already
// set is kept. The random tail fills the length that remains after 16 characters for the prefix.
void TInvoiceService::NewRequestId()
{
    if (isZero(Timestamp))
        NewTimestamp();
    RequestId = requestIdPrefix(Timestamp) + randomTail(kRequestIdLength - 16);
}

// Any exception becomes false. Elements appended before it stay in the document, so the callers
// give up the whole document on false.
bool TInvoiceService::BuildHeader(pugi::xml_node root)
{
    try {
        pugi::xml_node header = appendTextElement(root, "header", {});
        appendTextElement(header, "requestId", RequestId);
        appendTextElement(header, "timestamp", headerTimestamp(Timestamp));
        appendTextElement(header, "requestVersion", "1.0");
        appendTextElement(header, "headerVersion", "1.0");
        return true;
    } catch (...) {
        return false;
    }
}

// The signature covers the same RequestId and Timestamp that BuildHeader writes, so neither may
// change between the two calls. `invoiceChecksum` is given only for ManageInvoice and enters the
// signature as decimal text.
bool TInvoiceService::BuildUser(pugi::xml_node root, std::optional<std::uint32_t> invoiceChecksum)
{
    try {
        const std::string checksums = invoiceChecksum ? std::to_string(*invoiceChecksum) : std::string();
        pugi::xml_node user = appendTextElement(root, "user", {});
        appendTextElement(user, "login", Login);
        appendTextElement(user, "passwordHash", PasswordHash);
        appendTextElement(user, "taxNumber", TaxNumber);
        appendTextElement(
            user, "requestSignature", requestSignature(RequestId, Timestamp, SignatureKey, checksums));
        return true;
    } catch (...) {
        return false;
    }
}

// softwareId and softwareName are written even when blank; the elements after softwareOperation
// appear only with a value.
bool TInvoiceService::BuildSoftware(pugi::xml_node root)
{
    try {
        const TSoftwareIdentity& id = SoftwareIdentity;
        pugi::xml_node software = appendTextElement(root, "software", {});
        appendTextElement(software, "softwareId", id.softwareId);
        appendTextElement(software, "softwareName", id.softwareName);
        appendTextElement(software, "softwareOperation", "LOCAL_SOFTWARE");
        appendIfNotBlank(software, "softwareMainVersion", id.softwareMainVersion);
        appendIfNotBlank(software, "softwareDevName", id.softwareDevName);
        appendIfNotBlank(software, "softwareDevContact", id.softwareDevContact);
        appendIfNotBlank(software, "softwareDevCountryCode", id.softwareDevCountryCode);
        appendIfNotBlank(software, "softwareDevTaxNumber", id.softwareDevTaxNumber);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> TInvoiceService::buildTokenExchangeRequest()
{
    pugi::xml_document document;
    const pugi::xml_node root = newRequestRoot(document, "TokenExchangeRequest");
    if (!BuildHeader(root) || !BuildUser(root) || !BuildSoftware(root))
        return std::nullopt;
    return serializeRequest(document);
}

// Returns nothing when a part cannot be built. The checksum has to be known before BuildUser runs,
// since it is part of the signature; that is why the invoice is encoded first.
std::optional<std::string> TInvoiceService::buildManageInvoiceRequest(const TExchangeToken& token,
                                                                      std::string_view operation,
                                                                      std::string_view invoice)
{
    const std::string invoiceText = base64Encode(invoice);
    // Taken over the base64 text, not over the invoice's own bytes: for an invoice "abc" it is the
    // CRC of the four characters "YWJj". The same text must go into the request below.
    const std::uint32_t checksum = crc32(invoiceText);
    const std::string operationText = asciiUpper(operation);

    pugi::xml_document document;
    const pugi::xml_node root = newRequestRoot(document, "ManageInvoiceRequest");
    if (!BuildHeader(root) || !BuildUser(root, checksum) || !BuildSoftware(root))
        return std::nullopt;
    try {
        appendTextElement(root, "exchangeToken", token.Token);
        pugi::xml_node operations = appendTextElement(root, "invoiceOperations", {});
        // Compared after conversion to upper case, so "annul" also gives true; every other
        // operation gives false.
        appendTextElement(operations, "technicalAnnulment", operationText == "ANNUL" ? "true" : "false");
        appendTextElement(operations, "compressedContent", "false");
        pugi::xml_node item = appendTextElement(operations, "invoiceOperation", {});
        appendTextElement(item, "index", "1");
        appendTextElement(item, "operation", operationText);
        // An empty placeholder, replaced by the encoded invoice after serialization.
        appendTextElement(item, "invoice", {});
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    // The invoice text can be megabytes of base64, which needs no escaping: it goes into the
    // written document directly. Its element is the last one of the document, so the last empty
    // "invoice" tag is the one.
    std::string request = serializeRequest(document);
    // Must match, character by character, how serializeRequest writes an empty element. With a
    // blank before the slash nothing would be found and the request would be given up.
    constexpr std::string_view kEmptyInvoice = "<invoice/>";
    const std::size_t at = request.rfind(kEmptyInvoice);
    if (at == std::string::npos)
        return std::nullopt;
    std::string filled;
    // Swapping the 10-character placeholder for the 19 characters of the two tags adds 9, so 16
    // spare characters avoid a second allocation of a text that may be megabytes long.
    filled.reserve(request.size() + invoiceText.size() + 16);
    filled.append(request, 0, at).append("<invoice>").append(invoiceText).append("</invoice>");
    filled.append(request, at + kEmptyInvoice.size());
    return filled;
}

std::optional<std::string> TInvoiceService::buildQueryInvoiceStatusRequest(std::string_view transactionId)
{
    pugi::xml_document document;
    const pugi::xml_node root = newRequestRoot(document, "QueryInvoiceStatusRequest");
    if (!BuildHeader(root) || !BuildUser(root) || !BuildSoftware(root))
        return std::nullopt;
    try {
        appendTextElement(root, "transactionId", transactionId);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return serializeRequest(document);
}

// Asks for page 1 only.
std::optional<std::string> TInvoiceService::buildQueryInvoiceDataRequest(std::string_view invoiceNumber)
{
    pugi::xml_document document;
    const pugi::xml_node root = newRequestRoot(document, "QueryInvoiceDataRequest");
    if (!BuildHeader(root) || !BuildUser(root) || !BuildSoftware(root))
        return std::nullopt;
    try {
        appendTextElement(root, "page", "1");
        pugi::xml_node query = appendTextElement(root, "invoiceQuery", {});
        appendTextElement(query, "invoiceNumber", invoiceNumber);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return serializeRequest(document);
}

// Must run before the request is built. The timestamp comes first because the id's prefix derives
// from it, and NewRequestId alone would keep an old one. FuncCode, ErrorCode and Message keep
// their earlier values until exchange has read a new reply.
void TInvoiceService::beginOperation()
{
    NewTimestamp();
    NewRequestId();
    LastResult.RequestXml.clear();
    LastResult.ReplyXml.clear();
}

// True means that a reply arrived and was read, not that the service accepted the request;
// sendRequest judges that by the function code.
bool TInvoiceService::exchange(std::string_view operation, pugi::xml_document& reply)
{
    std::string replyText;
    const bool sent = PostXMLRequest(operation, LastResult.RequestXml, replyText);
    // Stored before the check, so that whatever came back from a failed transfer can still be
    // looked at.
    LastResult.ReplyXml = std::move(replyText);
    if (!sent)
        return false;
    parseReplyDocument(LastResult.ReplyXml, reply);
    const pugi::xml_node root = reply.document_element();
    // Read all three before storing any, so that an error in one leaves the earlier values.
    std::string funcCode = FindNodeText(root, "funcCode");
    std::string errorCode = FindNodeText(root, "errorCode");
    std::string message = FindNodeText(root, "message");
    LastResult.FuncCode = std::move(funcCode);
    LastResult.ErrorCode = std::move(errorCode);
    LastResult.Message = std::move(message);
    return true;
}

// An empty `request` means building failed: nothing is sent and RequestXml stays cleared.
bool TInvoiceService::sendRequest(std::string_view operation,
                                  std::optional<std::string> request,
                                  pugi::xml_document& reply)
{
    if (!request)
        return false;
    LastResult.RequestXml = std::move(*request);
    // The order matters: FuncCode belongs to this reply only once exchange has returned true.
    // Letter case is ignored, so "Ok" counts as success.
    return exchange(operation, reply) && asciiUpper(LastResult.FuncCode) == "OK";
}

// `token` is assigned only after an OK reply. ExchangeKey has to be the one belonging to the
// login, as the received token is processed with it.
bool TInvoiceService::TokenExchange(TExchangeToken& token)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("tokenExchange", buildTokenExchangeRequest(), reply))
        return false;
    const pugi::xml_node root = reply.document_element();
    token = receivedExchangeToken(FindNodeText(root, "encodedExchangeToken"),
                                  FindNodeText(root, "tokenValidityFrom"),
                                  FindNodeText(root, "tokenValidityTo"),
                                  ExchangeKey);
    return true;
}

bool TInvoiceService::ManageInvoice(const TExchangeToken& token,
                                    std::string_view operation,
                                    std::string_view invoice,
                                    std::string& transactionId)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("manageInvoice", buildManageInvoiceRequest(token, operation, invoice), reply))
        return false;
    transactionId = FindNodeText(reply.document_element(), "transactionId");
    return true;
}

// True says only that the query was answered; how the invoice itself fared is in `invoiceStatus`.
bool TInvoiceService::QueryInvoiceStatus(std::string_view transactionId, std::string& invoiceStatus)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("queryInvoiceStatus", buildQueryInvoiceStatusRequest(transactionId), reply))
        return false;
    invoiceStatus = FindNodeText(reply.document_element(), "invoiceStatus");
    return true;
}

// True with `found` false means the reply was OK but held no invoice result. The data is gathered
// in a local object, so `stored` stays unchanged when the invoice text is not valid base64 and
// NavXmlError is thrown.
bool TInvoiceService::queryInvoiceData(std::string_view invoiceNumber, StoredInvoice& stored)
{
    beginOperation();
    pugi::xml_document reply;
    if (!sendRequest("queryInvoiceData", buildQueryInvoiceDataRequest(invoiceNumber), reply))
        return false;
    StoredInvoice result;
    // Searches the whole tree below the root, ignoring letter case. pugixml leaves a namespace
    // prefix in the name, so a prefixed element would not match.
    const pugi::xml_node invoiceResult = reply.document_element().find_node([](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && asciiLower(node.name()) == "invoiceresult";
    });
    if (invoiceResult) {
        const auto decoded = base64DecodeStrict(FindNodeText(invoiceResult, "invoice"));
        if (!decoded)
            throw NavXmlError(std::string(user_text::kReplyInvoiceNotBase64));
        result.found = true;
        result.invoice = *decoded;
        result.transactionId = FindNodeText(invoiceResult, "transactionId");
    }
    stored = std::move(result);
    return true;
}

void TInvoiceService::processEvents()
{
    if (m_userPort != nullptr)
        m_userPort->processEvents();
}

// Events are processed on the calling thread between the waits, and `record` is left alone until
// the loop ends. The worker's destructor has nothing left to join on the normal way out.
void TInvoiceService::runOnWorker(TPostXMLRequestRecord& record)
{
    ExchangeWorker worker(record);
    while (!worker.waitFor(kWaitSlice))
        processEvents();
}

bool TInvoiceService::PostXMLRequest(std::string_view operation,
                                     const std::string& requestXml,
                                     std::string& replyXml)
{
    processEvents();
    // Reset first, so that an exchange ending early by an exception does not show the codes of the
    // one before.
    LastResult.ResponseCode = 0;
    LastResult.HttpStatus = 0;
    LastResult.RefusalXml.clear();

    // The record holds its own copies of the settings and the request, so the worker thread never
    // reads this object's members.
    TPostXMLRequestRecord record;
    record.ServerUri = ServerUri;
    record.ServicePath = ServicePath;
    record.Timeout = Timeout;
    record.ContentType = ContentType;
    record.Operation = std::string(operation);
    record.RequestText = requestXml;
    record.TransferTimeout = TransferTimeout;

    // Only WinINet mode keeps events running during the transfer; otherwise the call blocks until
    // the exchange is over.
    if (ConnectionType == TConnectionType::WinINet)
        runOnWorker(record);
    else
        executePostXmlRequest(record);

    LastResult.ResponseCode = record.StatusCode;
    LastResult.HttpStatus = record.HttpStatus;
    LastResult.RefusalXml = std::move(record.RefusalText);
    replyXml = std::move(record.ReplyText);
    // Runs for failed exchanges too. The reply is passed as `replyXml`, since record.ReplyText has
    // just been moved from.
    if (Trace)
        appendTraceRecord(TraceFolder, record.RequestText, replyXml, LastResult.ResponseCode);
    // A 200 with an empty body counts as failure, because exchange would have nothing to parse.
    return LastResult.ResponseCode == 200 && !replyXml.empty();
}

} // namespace fiscora::client::nav
