/*
 * Answers the XML requests of the Online Invoice API 3.0 from an in-memory state. handle() passes
 * a request to process(), which checks it step by step, fills a Request with what later steps need
 * and then calls one method for the operation named in the path. Submissions first use up an
 * exchange token, then have each decoded item checked, and finally hand the judged items on as one
 * transaction; a bad item marks that item and does not refuse the request. Queries read the state
 * back and build their reply at the time the lookup reports or the state's clock gives. Two
 * mutexes keep a check and the record that depends on it together when requests run in parallel.
 */
#include "tools/navsim/simulator3.h"

#include <optional>
#include <regex>
#include <stdexcept>

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include "common/base64.h"
#include "tools/navsim/business_rules3.h"
#include "tools/navsim/sim_xml.h"

namespace fiscora::tools::navsim {

namespace {

constexpr std::string_view kApi3 = "http://schemas.nav.gov.hu/OSA/3.0/api";
constexpr std::string_view kCommon = "http://schemas.nav.gov.hu/NTCA/1.0/common";
constexpr std::string_view kData3 = "http://schemas.nav.gov.hu/OSA/3.0/data";
constexpr std::string_view kBase3 = "http://schemas.nav.gov.hu/OSA/3.0/base";
constexpr std::string_view kAnnul3 = "http://schemas.nav.gov.hu/OSA/3.0/annul";

// Version 3.0 writes header and result in the common namespace (prefix "ns2"), as the authority.
constexpr ReplyForm kReplyForm3{.apiNamespace = kApi3,
                                .commonNamespace = kCommon,
                                .requestVersion = "3.0",
                                .declaration =
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"};

// The authority's error codes of version 3.0 and their HTTP statuses.
struct ErrorKind
{
    std::string_view code;
    int status;
};

// The general refusal: malformed XML, a wrong root, a schema mismatch, bad base64, an unknown
// transaction and an unreadable query interval share this code, so the message has to tell them
// apart.
constexpr ErrorKind kInvalidRequest{"INVALID_REQUEST", 400};
constexpr ErrorKind kInvalidSecurityUser{"INVALID_SECURITY_USER", 401};
constexpr ErrorKind kInvalidSignature{"INVALID_REQUEST_SIGNATURE", 400};
constexpr ErrorKind kInvalidExchangeToken{"INVALID_EXCHANGE_TOKEN", 400};
constexpr ErrorKind kInvalidTimestamp{"INVALID_TIMESTAMP", 400};
constexpr ErrorKind kPasswordCrypto{"INVALID_PASSWORD_HASH_CRYPTO", 400};
constexpr ErrorKind kSignatureCrypto{"INVALID_REQUEST_SIGNATURE_HASH_CRYPTO", 400};
constexpr ErrorKind kRequestVersion{"INVALID_REQUEST_VERSION", 400};
constexpr ErrorKind kHeaderVersion{"INVALID_HEADER_VERSION", 400};
constexpr ErrorKind kIndexNotSequential{"INDEX_NOT_SEQUENTIAL", 400};
// Used by simulatedError() alone; no check in process() leads to it.
constexpr ErrorKind kOperationFailed{"OPERATION_FAILED", 500};
constexpr ErrorKind kQueryOverlap{"BAD_QUERY_PARAM_OVERLAP", 400};
constexpr ErrorKind kQueryRange{"BAD_QUERY_PARAM_RANGE_EXCEEDED", 400};

// Transactions a page of queryTransactionList holds, and the longest interval it may ask for.
constexpr std::size_t kTransactionsPerPage = 100;
// The limit itself is allowed: an interval of exactly 35 days passes, one second more is refused.
constexpr auto kLongestListInterval = std::chrono::days(35);

// The operations of version 3.0.
std::optional<std::string> requestRootOf(std::string_view operation)
{
    // The call must name the namespace, because the function being defined here has the same name
    // and would hide the two-argument one. An empty result makes process() answer 404.
    return navsim::requestRootOf(operation,
                                 {"tokenExchange",
                                  "manageInvoice",
                                  "manageAnnulment",
                                  "queryTransactionStatus",
                                  "queryTransactionList",
                                  "queryInvoiceData"});
}

// Gives 128 upper-case hex digits for the 64 bytes of a SHA3-512 digest. The case matters, as
// process() compares the result with the request's signature as plain text. Throws when OpenSSL
// reports a failure, so a partly written digest is never used.
std::string sha3Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha3_512(), nullptr) != 1)
        throw std::runtime_error("SHA3-512 failed");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x4F becomes "4F".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

// The header time stamp of 3.0: seconds required, up to three fraction digits, Z.
std::optional<UtcTime> parseTimestamp(const std::string& text)
{
    // Compiled once and kept, since each request needs it. The whole text must match, but the
    // pattern tests the shape alone: a month 13 would fit it.
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,3})?Z)");
    if (!std::regex_match(text, pattern))
        return std::nullopt;
    // Drops the closing Z, which the pattern has guaranteed: "2024-05-01T10:20:30.5Z" is handed on
    // as "2024-05-01T10:20:30.5".
    return parseStoreTimestamp(std::string_view(text).substr(0, text.size() - 1));
}

// The software block of a request, echoed in the reply; navsim's own when the request has none.
SoftwareFields softwareOf(const xmlNode* root)
{
    // Collects the child elements of the block in document order, under their local names without
    // prefix, so the reply can repeat them in the same order. Text nodes and comments between them
    // are skipped.
    SoftwareFields software;
    if (const xmlNode* block = childElement(root, kApi3, "software"))
        for (const xmlNode* c = block->children; c != nullptr; c = c->next)
            if (c->type == XML_ELEMENT_NODE)
                software.emplace_back(reinterpret_cast<const char*>(c->name), textOf(c));
    // Also reached when the block is present but holds no elements. process() and simulatedError()
    // pass nullptr on purpose to get these values when the request cannot be read.
    if (software.empty())
        software = {{"softwareId", "NAVSIM-00000000001"},
                    {"softwareName", "navsim"},
                    {"softwareOperation", "ONLINE_SERVICE"},
                    {"softwareMainVersion", "3.0"},
                    {"softwareDevName", "navsim"},
                    {"softwareDevContact", "navsim@127.0.0.1"}};
    return software;
}

// Writes the same code and message twice, into the XML reply and into the exchange record. The
// reply carries the id that replyRequestId() gives, while the record keeps the id as it was
// received.
SimExchange errorExchange(std::string_view operation,
                          std::string_view requestId,
                          UtcTime now,
                          const ErrorKind& kind,
                          std::string_view message,
                          const SoftwareFields& software)
{
    Reply reply(kReplyForm3, "GeneralErrorResponse", replyRequestId(requestId), now, software);
    reply.result("ERROR", kind.code, message);
    return errorRecord(reply.text(), kind.status, operation, requestId, kind.code, message);
}

} // namespace

// What process() learns about one request, filled in as the checks advance. A field is meaningful
// only after its check has passed; until then it has its initial value.
struct Simulator3::Request : RequestHead
{
    // Owns the XML tree that root points into, so it has to live as long as root is used.
    XmlDocPtr document;
    const xmlNode* root = nullptr;
    // The sender's time from the header, not the server's. It is part of the signed text, so the
    // signature cannot be recomputed without it.
    UtcTime timestamp = kZeroTime;
    std::vector<std::pair<std::string, std::string>> invoices; // operation, base64 text
    // Runs parallel to invoices: entry i is the decoded form of the base64 text in invoices[i].
    // Both lists also carry the items of manageAnnulment, and both are empty for the other
    // operations.
    std::vector<std::string> decodedInvoices;
};

Simulator3::Simulator3(const XmlSchema& schemaSet,
                       std::vector<SimUser> users,
                       SimOptions options,
                       std::function<UtcTime()> clock)
    : SimService(kReplyForm3, std::move(users), std::move(options), std::move(clock))
    , m_schema(schemaSet)
{}

// Tests the prefix alone; whether an operation of that name exists is decided in process().
bool Simulator3::servesPath(std::string_view path)
{
    // substr() shortens its count to the text available, so a path shorter than the prefix
    // compares unequal instead of throwing.
    return path.substr(0, kService3Prefix.size()) == kService3Prefix;
}

// Validates the simulator's own reply as well, so a reply that breaks the schema shows up in the
// record. A bare 404 has no body to validate and leaves replySchemaValid at its initial value.
SimExchange Simulator3::handle(std::string_view path, std::string_view body)
{
    SimExchange exchange = process(path, body);
    if (!exchange.body.empty())
        exchange.replySchemaValid = !m_schema.validate(exchange.body).has_value();
    return exchange;
}

// Skips all checks of process() and changes nothing in the state: no token is used and no
// transaction is stored. The body is read just to echo its request id and software block; if it
// cannot be parsed, the reply goes out with an empty id and navsim's own software.
SimExchange Simulator3::simulatedError(std::string_view path, std::string_view body)
{
    std::string requestId;
    SoftwareFields software;
    std::string error;
    if (const XmlDocPtr document = parseXml(body, error)) {
        const xmlNode* root = xmlDocGetRootElement(document.get());
        requestId = childText(childElement(root, kCommon, "header"), kCommon, "requestId");
        software = softwareOf(root);
    } else {
        software = softwareOf(nullptr);
    }
    SimExchange exchange = errorExchange(operationOf(path),
                                         requestId,
                                         m_state.now(),
                                         kOperationFailed,
                                         "Simulated failure of the service",
                                         software);
    exchange.replySchemaValid = !m_schema.validate(exchange.body).has_value();
    return exchange;
}

// The first check that fails decides the answer, so the order below fixes which error a request
// with several faults gets. Exchange tokens are looked at after all of these checks, in the
// methods for submissions, so a request refused here has not used up its token.
SimExchange Simulator3::process(std::string_view path, std::string_view body)
{
    const UtcTime now = m_state.now();
    Request request;
    request.operation = operationOf(path);
    // A path with another slash behind the service prefix counts as unknown, even if its last part
    // is the name of an operation.
    const auto expectedRoot =
        servesPath(path) && path.find('/', kService3Prefix.size()) == std::string_view::npos
            ? requestRootOf(request.operation)
            : std::nullopt;
    if (!expectedRoot) {
        SimExchange exchange; // the authority answers an unknown endpoint with a bare 404
        exchange.status = 404;
        exchange.operation = request.operation;
        return exchange;
    }
    // Captures the request by reference and so reports what is known when it is called. The
    // refusals for malformed XML, a wrong root or a schema mismatch come before the header is read
    // and therefore carry no request id, no login and navsim's own software.
    const auto fail = [&](const ErrorKind& kind, std::string_view message) {
        SimExchange exchange =
            errorExchange(request.operation, request.requestId, now, kind, message, request.software);
        exchange.login = request.login;
        return exchange;
    };

    std::string parseError;
    request.document = parseXml(body, parseError);
    request.software = softwareOf(nullptr);
    if (!request.document)
        return fail(kInvalidRequest, "The request is not well-formed XML: " + parseError);
    request.root = xmlDocGetRootElement(request.document.get());
    // Needed besides the schema check: the same schema set also accepts other documents, such as
    // replies and invoice data, so a valid document of another operation would otherwise get
    // through.
    if (!isElement(request.root, kApi3, *expectedRoot))
        return fail(kInvalidRequest,
                    "The root element must be " + std::string(*expectedRoot) + " in the namespace "
                        + std::string(kApi3));
    // Later steps build on this check, for example the conversion of the page number in
    // queryTransactionList().
    if (const auto problem = m_schema.validate(request.document.get()))
        return fail(kInvalidRequest, "The request does not match the schema: " + *problem);

    const xmlNode* header = childElement(request.root, kCommon, "header");
    const xmlNode* user = childElement(request.root, kCommon, "user");
    request.software = softwareOf(request.root);
    request.requestId = childText(header, kCommon, "requestId");
    request.login = childText(user, kCommon, "login");
    if (childText(header, kCommon, "requestVersion") != "3.0")
        return fail(kRequestVersion, "The request version must be 3.0");
    // A missing header version is accepted; a version that is present must be exactly "1.0".
    if (const xmlNode* version = childElement(header, kCommon, "headerVersion");
        version != nullptr && textOf(version) != "1.0")
        return fail(kHeaderVersion, "The header version must be 1.0");

    const std::string timestampText = childText(header, kCommon, "timestamp");
    const auto timestamp = parseTimestamp(timestampText);
    // An unreadable time stamp and one outside the accepted window get the same answer. The test
    // for a value has to come first, as the second half dereferences it.
    if (!timestamp || !m_state.timestampAcceptable(*timestamp))
        return fail(kInvalidTimestamp,
                    "The request time stamp is too far from the current time: " + timestampText);
    request.timestamp = *timestamp;

    const xmlNode* passwordHash = childElement(user, kCommon, "passwordHash");
    const xmlNode* signature = childElement(user, kCommon, "requestSignature");
    // The declared algorithms are compared as exact text and before the user is looked up, so a
    // wrong algorithm is reported even for an unknown login.
    if (attributeOf(passwordHash, "cryptoType") != "SHA-512")
        return fail(kPasswordCrypto, "The password hash must be SHA-512");
    if (attributeOf(signature, "cryptoType") != "SHA3-512")
        return fail(kSignatureCrypto, "The request signature must be SHA3-512");

    // The items of a submission, each signed by its index hash: invoices, or technical annulments.
    const bool annulment = request.operation == "manageAnnulment";
    // Has to run before the signature check, which covers the operation and base64 text of each
    // item collected here. An unreadable item at this stage refuses the whole request, unlike the
    // content errors found later, which belong to a single item.
    if (annulment || request.operation == "manageInvoice") {
        const char* listName = annulment ? "annulmentOperations" : "invoiceOperations";
        const char* itemName = annulment ? "annulmentOperation" : "invoiceOperation";
        const char* dataName = annulment ? "invoiceAnnulment" : "invoiceData";
        int expected = 1;
        for (const xmlNode* item :
             childElements(childElement(request.root, kApi3, listName), kApi3, itemName)) {
            // Compared as text against 1, 2, 3 and so on: the sequence 1, 3 is refused at the
            // second item, and "01" is not taken for 1.
            if (childText(item, kApi3, "index") != std::to_string(expected++))
                return fail(kIndexNotSequential, "The indices of the operations are not sequential");
            std::string text = childText(item, kApi3, dataName);
            auto decoded = base64DecodeStrict(text);
            if (!decoded)
                return fail(kInvalidRequest, std::string("The ") + dataName + " content is not valid base64");
            // The element with the operation has the same name as the item that encloses it, hence
            // itemName again. The base64 text is kept exactly as received, because the signature
            // is computed over it and queryInvoiceData() later returns it.
            request.invoices.emplace_back(childText(item, kApi3, itemName), std::move(text));
            request.decodedInvoices.push_back(std::move(*decoded));
        }
    }

    const SimUser* simUser = m_state.user(request.login, childText(user, kCommon, "taxNumber"));
    // An unknown login, a wrong tax number and a wrong password hash share one answer. The null
    // test must stay first, as the user is dereferenced after it.
    if (simUser == nullptr || !hasPasswordHash(*simUser, textOf(passwordHash)))
        return fail(kInvalidSecurityUser, "Unknown technical user, wrong password hash or tax number");
    // The signed text is the base from request id, time stamp and user, followed by the hash of
    // each item's operation and base64 text in document order. Two items add 2 x 128 hex digits;
    // queries and tokenExchange sign the base alone.
    std::string signedText = signatureBase(request.requestId, request.timestamp, *simUser);
    for (const auto& [operation, text] : request.invoices)
        signedText += sha3Hex(operation + text);
    if (textOf(signature) != sha3Hex(signedText))
        return fail(kInvalidSignature, "Wrong request signature");

    // The last branch needs no test of its own: requestRootOf() knows six operations and the other
    // five are named here. A new operation added there needs a branch here too, or it would be
    // answered as a status query.
    SimExchange exchange;
    if (request.operation == "tokenExchange")
        exchange = tokenExchange(request);
    else if (request.operation == "manageInvoice")
        exchange = manageInvoice(request);
    else if (request.operation == "manageAnnulment")
        exchange = manageAnnulment(request);
    else if (request.operation == "queryInvoiceData")
        exchange = queryInvoiceData(request);
    else if (request.operation == "queryTransactionList")
        exchange = queryTransactionList(request);
    else
        exchange = queryTransactionStatus(request);
    exchange.login = request.login;
    exchange.softwareDevTaxNumber =
        childText(childElement(request.root, kApi3, "software"), kApi3, "softwareDevTaxNumber");
    return exchange;
}

// Returns the parsed document, owned by the caller, if it is well-formed, has the expected root
// and matches the schema. Otherwise it adds one SCHEMA_VIOLATION to the technical messages of the
// item and returns null, so callers have to test the result before reading fields. The first
// failing test supplies the message.
XmlDocPtr Simulator3::validDocument(InvoiceItem& item,
                                    const std::string& decoded,
                                    std::string_view rootName,
                                    std::string_view namespaceUri,
                                    std::string_view what) const
{
    std::string error;
    XmlDocPtr document = parseXml(decoded, error);
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    std::string problem;
    if (!document)
        problem = fitText("The " + std::string(what) + " is not well-formed XML: " + error, 1024);
    else if (!isElement(root, namespaceUri, rootName))
        problem = "The " + std::string(what) + " must be an " + std::string(rootName) + " element of "
                  + std::string(namespaceUri);
    else if (const auto invalid = m_schema.validate(document.get()))
        problem = fitText(*invalid, 1024);
    if (problem.empty())
        return document;
    item.technical.push_back({"ERROR", "SCHEMA_VIOLATION", std::move(problem)});
    return nullptr;
}

// Judges one invoice in two stages, technical and then business, lets the state conclude the
// result and records the modification index of an accepted modification. The recording happens
// before the next item starts, so two modifications with the same index in one submission meet the
// same test as two in separate requests.
InvoiceItem Simulator3::checkInvoice(int index,
                                     const std::string& operation,
                                     const std::string& decoded,
                                     const SimUser& user) const
{
    InvoiceItem item;
    item.index = index;
    item.operation = operation;
    const XmlDocPtr document = validDocument(item, decoded, "InvoiceData", kData3, "invoice data");
    if (document) {
        const xmlNode* root = xmlDocGetRootElement(document.get());
        item.invoiceNumber = childText(root, kData3, "invoiceNumber");
        checkSupplier(item, supplierTaxpayerId(root, kData3, kBase3), user);
    }
    // The business validation and the record of an accepted modification under one lock, so
    // that two modifications with the same index cannot both pass.
    const std::lock_guard lock(m_modificationsMutex);
    // Business rules run only while there are no technical messages, so a document refused by
    // validDocument() never reaches them.
    if (item.technical.empty()) {
        const BusinessContext3 context{
            .operation = operation,
            .submissionDate = formatDateTime("yyyy-mm-dd", m_state.now(), Zone::Utc),
            .modificationIndexTaken = [&](const std::string& original, const std::string& modificationIndex) {
                // Reads the set under the lock taken above. The tax number is part of the key, so
                // equal invoice numbers of two taxpayers do not collide.
                return m_modifications.contains({user.taxNumber, original, modificationIndex});
            }};
        for (ValidationMessage& message : validateBusinessRules3(decoded, context))
            item.business.push_back(std::move(message));
        // An invoice that is created refers to no earlier one; the other operations do, and are
        // refused while the annulment of that original is undecided.
        if (operation != "CREATE") {
            const std::string original = modificationKey3(decoded).first;
            if (!original.empty() && m_state.annulmentInProgress(user.taxNumber, original))
                item.business.push_back(
                    {"ERROR",
                     "ANNULMENT_IN_PROGRESS",
                     "A technical annulment of invoice " + original + " waits for approval"});
        }
    }
    // Must follow all checks, as it receives the item with its collected messages, and must
    // precede the test of finalStatus below.
    m_state.conclude(item, decoded, user.taxNumber);
    // An index is taken by a modification that ended DONE. If a modification with index 1 fails,
    // index 1 stays free and can be sent again.
    if (item.finalStatus == "DONE" && operation != "CREATE") {
        auto [original, modificationIndex] = modificationKey3(decoded);
        if (!original.empty())
            m_modifications.emplace(user.taxNumber, std::move(original), std::move(modificationIndex));
    }
    return item;
}

// Ties the token to the login that signed the request. The result also carries the time of use,
// which the callers take for their reply.
SimState::TokenUse Simulator3::useToken(const Request& request)
{
    return m_state.useToken(childText(request.root, kApi3, "exchangeToken"), request.login);
}

// All token problems share one error code; the message from the state tells them apart.
SimExchange Simulator3::tokenRefusal(const Request& request, const SimState::TokenUse& use) const
{
    return errorExchange(
        request.operation, request.requestId, use.now, kInvalidExchangeToken, use.message, request.software);
}

SimExchange Simulator3::manageInvoice(const Request& request)
{
    // process() has already found this login, so no unknown user can arrive here.
    const SimUser& user = m_state.knownUser(request.login);
    const SimState::TokenUse use = useToken(request);
    // Tested before any item is checked, because checkInvoice() leaves traces in the state that a
    // refused request must not have.
    if (use.problem != SimState::TokenProblem::None)
        return tokenRefusal(request, use);

    std::vector<InvoiceItem> items;
    for (std::size_t i = 0; i < request.decodedInvoices.size(); ++i) {
        // The list counts from 0, the API from 1: entry i carries the index i + 1 that process()
        // has verified.
        items.push_back(checkInvoice(
            static_cast<int>(i + 1), request.invoices[i].first, request.decodedInvoices[i], user));
        items.back().invoice = request.invoices[i].second;
    }
    return acceptSubmission(request, use.now, std::move(items));
}

// Takes no lock itself; manageAnnulment() calls it with m_annulmentsMutex held. The item's
// operation is set to "ANNUL" here, while the one the client sent serves the signature alone.
InvoiceItem Simulator3::checkAnnulment(int index, const std::string& decoded, const SimUser& user) const
{
    InvoiceItem item;
    item.index = index;
    item.operation = "ANNUL";
    const XmlDocPtr document = validDocument(item, decoded, "InvoiceAnnulment", kAnnul3, "annulment data");
    if (document) {
        const xmlNode* root = xmlDocGetRootElement(document.get());
        // Only a valid report of the tax number can be annulled, and only once at a time.
        item.invoiceNumber = childText(root, kAnnul3, "annulmentReference");
        // At most one business message results: whether an annulment is waiting matters only if
        // there is a valid report to annul.
        if (!m_state.reportValid(user.taxNumber, item.invoiceNumber))
            item.business.push_back({"ERROR",
                                     "INVALID_ANNULMENT_REFERENCE",
                                     "The tax number has no valid report of invoice " + item.invoiceNumber});
        else if (m_state.annulmentInProgress(user.taxNumber, item.invoiceNumber))
            item.business.push_back(
                {"ERROR",
                 "ANNULMENT_IN_PROGRESS",
                 "A technical annulment of invoice " + item.invoiceNumber + " waits for approval already"});
    }
    m_state.conclude(item, decoded, user.taxNumber);
    return item;
}

SimExchange Simulator3::manageAnnulment(const Request& request)
{
    const SimUser& user = m_state.knownUser(request.login);
    const SimState::TokenUse use = useToken(request);
    if (use.problem != SimState::TokenProblem::None)
        return tokenRefusal(request, use);
    // Checked and recorded under one lock, so that two annulments of a number cannot both pass.
    const std::lock_guard lock(m_annulmentsMutex);
    std::vector<InvoiceItem> items;
    for (std::size_t i = 0; i < request.decodedInvoices.size(); ++i) {
        items.push_back(checkAnnulment(static_cast<int>(i + 1), request.decodedInvoices[i], user));
        items.back().invoice = request.invoices[i].second;
    }
    // The guard is still held during this call, which hands the checked items over to be recorded;
    // releasing it earlier would separate the check from the record.
    return acceptSubmission(request, use.now, std::move(items), true);
}

// Stands outside the XML API: the caller decides a waiting annulment by transaction id, and the
// answer is plain text that does not pass through the schema validation in handle(). An unknown id
// gives 404, an annulment that is not waiting gives 409.
SimExchange Simulator3::decideAnnulment(const std::string& transactionId, bool confirm)
{
    SimExchange exchange;
    exchange.operation = "annulmentDecision";
    exchange.transactionId = transactionId;
    switch (m_state.decideAnnulment(transactionId, confirm)) {
    case SimState::DecisionProblem::None:
        exchange.body = confirm ? "CONFIRMED\n" : "REJECTED\n";
        break;
    case SimState::DecisionProblem::Unknown:
        exchange.status = 404;
        exchange.body = "no technical annulment with this transaction id\n";
        break;
    case SimState::DecisionProblem::NotPending:
        exchange.status = 409;
        exchange.body = "the technical annulment does not wait for approval\n";
        break;
    }
    return exchange;
}

SimExchange Simulator3::queryTransactionStatus(const Request& request)
{
    const std::string transactionId = childText(request.root, kApi3, "transactionId");
    // The login is part of the lookup. The time it returns is used for the reply as well, so the
    // reported statuses and the reply's time stamp belong to the same moment.
    const SimState::TransactionLookup lookup = m_state.transaction(transactionId, request.login);
    if (!lookup.transaction)
        return errorExchange(request.operation,
                             request.requestId,
                             lookup.now,
                             kInvalidRequest,
                             "Unknown transaction: " + transactionId,
                             request.software);
    const std::string returnOriginal = childText(request.root, kApi3, "returnOriginalRequest");
    // An XML boolean may be written "true" or "1", so both switch the original request on;
    // anything else, including no value, leaves it off.
    return transactionStatus(request,
                             "QueryTransactionStatusResponse",
                             transactionId,
                             *lookup.transaction,
                             lookup.now,
                             ResultsForm{.originalRequest = returnOriginal == "true" || returnOriginal == "1",
                                         .originalRequestVersion = "3.0",
                                         .annulmentData = true});
}

SimExchange Simulator3::queryTransactionList(const Request& request)
{
    const UtcTime now = m_state.now();
    const xmlNode* interval = childElement(request.root, kApi3, "insDate");
    const auto from = parseTimestamp(childText(interval, kApi3, "dateTimeFrom"));
    const auto to = parseTimestamp(childText(interval, kApi3, "dateTimeTo"));
    const auto fail = [&](const ErrorKind& kind, std::string_view message) {
        return errorExchange(request.operation, request.requestId, now, kind, message, request.software);
    };
    // Has to precede the comparisons below, which dereference both values.
    if (!from || !to)
        return fail(kInvalidRequest, "The interval of the query cannot be read");
    // Equal ends are allowed. After this test the difference below cannot be negative.
    if (*from > *to)
        return fail(kQueryOverlap, "The start of the interval is after its end");
    if (*to - *from > kLongestListInterval)
        return fail(kQueryRange, "The interval of the query is longer than 35 days");

    const auto listed = m_state.transactionsBetween(request.login, *from, *to);
    // Rounds up: 250 transactions give (250 + 99) / 100 = 3 pages, exactly 100 give 1, and none
    // give 0.
    const std::size_t pages = (listed.size() + kTransactionsPerPage - 1) / kTransactionsPerPage;
    const std::size_t page = std::stoul(childText(request.root, kApi3, "page")); // schema: 1 or more
    Reply reply(kReplyForm3, "QueryTransactionListResponse", request.requestId, now, request.software);
    reply.result("OK");
    pugi::xml_node result = addElement(reply.root(), "transactionListResult");
    addElement(result, "currentPage", std::to_string(page));
    addElement(result, "availablePage", std::to_string(pages));
    // For 250 transactions page 3 covers entries 200 to 249. Page 4 would start at 300, beyond the
    // end, so the reply is still OK but lists no transaction.
    for (std::size_t i = (page - 1) * kTransactionsPerPage;
         i < std::min(listed.size(), page * kTransactionsPerPage);
         ++i) {
        const auto& [id, transaction] = listed[i];
        pugi::xml_node entry = addElement(result, "transaction");
        addElement(entry, "insDate", formatIsoUtc(transaction.submitted));
        addElement(entry, "insCusUser", transaction.login);
        addElement(entry, "source", "MGM");
        addElement(entry, "transactionId", id);
        const bool finished = m_state.isFinished(transaction, now);
        // A transaction that is still running shows the status of its first item. The test for an
        // empty list must come before front(), which needs at least one item.
        addElement(entry,
                   "requestStatus",
                   finished || transaction.items.empty()
                       ? "FINISHED"
                       : m_state.statusAt(transaction, transaction.items.front(), now));
        addElement(entry, "technicalAnnulment", transaction.annulment ? "true" : "false");
        addElement(entry, "originalRequestVersion", "3.0");
        // A transaction without items is still reported with a count of 1.
        addElement(entry, "itemCount", std::to_string(std::max<std::size_t>(1, transaction.items.size())));
    }
    return okExchange(reply.text(), request.operation, request.requestId);
}

SimExchange Simulator3::queryInvoiceData(const Request& request)
{
    const xmlNode* query = childElement(request.root, kApi3, "invoiceNumberQuery");
    const std::string number = childText(query, kApi3, "invoiceNumber");
    // Only the supplier's own (outbound) invoices are found.
    const bool outbound = childText(query, kApi3, "invoiceDirection") == "OUTBOUND";
    // Any other direction skips the state and yields an empty lookup, which still needs the
    // current time for the reply.
    const SimState::InvoiceLookup lookup = outbound ? m_state.findInvoice(request.login, number)
                                                    : SimState::InvoiceLookup{m_state.now(), std::nullopt};

    Reply reply(kReplyForm3, "QueryInvoiceDataResponse", request.requestId, lookup.now, request.software);
    reply.result("OK");
    // An invoice that is not found is no error: the reply says OK and simply lacks the
    // invoiceDataResult element.
    if (lookup.found) {
        pugi::xml_node result = addElement(reply.root(), "invoiceDataResult");
        // The base64 text as it was submitted, stored by manageInvoice(), so it is not encoded
        // again here.
        addElement(result, "invoiceData", lookup.found->item.invoice);
        addAuditData(result, *lookup.found, "3.0");
        addElement(result, "compressedContentIndicator", "false");
    }

    return invoiceDataExchange(reply.text(), request, lookup, number);
}

} // namespace fiscora::tools::navsim
