/*
 * Answers the requests of version 1.0 of the simulated invoice service. A request passes through
 * routing, envelope, content and authentication before its operation runs; the phases fill one
 * Request between them, and the first error answer ends the exchange. The order matters: each
 * phase relies on what the earlier ones have read or checked, and a request refused before its
 * operation has used no token and stored nothing. Users, tokens and transactions live in the
 * shared m_state, which also supplies the time of each answer. Finally handle() checks the
 * finished reply against the API schema.
 */
#include "tools/navsim/simulator.h"

#include <algorithm>
#include <optional>
#include <regex>

#include <libxml/tree.h>
#include <pugixml.hpp>

#include "common/base64.h"
#include "common/crc32.h"
#include "common/sha512.h"
#include "tools/navsim/sim_xml.h"

namespace fiscora::tools::navsim {

// One request after its structure has been read.
struct Simulator::Request : RequestHead
{
    // Owns the parsed tree. Later phases look their nodes up again from its root, so it has to
    // live as long as the request.
    XmlDocPtr document;
    // Holds the real value only after parseEnvelope has accepted the header; the signature check
    // reads it from here.
    UtcTime timestamp = kZeroTime;
    std::string passwordHash;
    std::string taxNumber;
    std::string signature;
    std::string exchangeToken;
    // This list, operations and decodedInvoices run in parallel: checkContent appends to all three
    // in one step, and manageInvoice reads them with one index. An entry added to one alone would
    // pair an invoice with the wrong operation or text.
    std::vector<std::pair<int, std::string>> invoices; // index, base64 text
    std::vector<std::string> operations;               // the operation of each invoice
    std::vector<std::string> decodedInvoices;
    std::string transactionId;
    bool returnOriginalRequest = false;
    std::string queriedInvoiceNumber; // queryInvoiceData by invoice number
};

namespace {

constexpr std::string_view kServicePrefix = "/invoiceService/";

// Version 1.0 writes every element of its replies in the API namespace.
constexpr ReplyForm kReplyForm{.apiNamespace = kApiNamespace, .commonNamespace = {}, .requestVersion = "1.0"};

// The operations of version 1.0.
std::optional<std::string> requestRootOf(std::string_view operation)
{
    // The qualified name is needed, because the one-parameter function of this unnamed namespace
    // hides the shared one from an unqualified call.
    return navsim::requestRootOf(
        operation, {"tokenExchange", "manageInvoice", "queryInvoiceStatus", "queryInvoiceData"});
}

// ---- reading requests: every element of a request is in the API namespace ----

const xmlNode* apiChild(const xmlNode* parent, std::string_view localName)
{
    return childElement(parent, kApiNamespace, localName);
}

std::string apiText(const xmlNode* parent, std::string_view localName)
{
    return childText(parent, kApiNamespace, localName);
}

// The header time stamp form "2018-07-01T12:34:56.789Z".
std::optional<UtcTime> parseHeaderTimestamp(const std::string& text)
{
    // The pattern tests the shape only, so a month 13 still matches it. Exactly three decimals and
    // the closing Z are required.
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    if (!std::regex_match(text, pattern))
        return std::nullopt;
    // The first 23 characters are the time stamp without its Z, as in "2018-07-01T12:34:56.789".
    return parseStoreTimestamp(std::string_view(text).substr(0, 23));
}

bool isValidRequestId(const std::string& text)
{
    // At least one character is required, so a missing requestId, which reads as an empty text, is
    // refused by the same test.
    static const std::regex pattern(R"([+a-zA-Z0-9_]{1,30})");
    return std::regex_match(text, pattern);
}

} // namespace

// ---- the simulator ----

Simulator::Simulator(const SchemaSet& schemas,
                     std::vector<SimUser> users,
                     SimOptions options,
                     std::function<UtcTime()> clock)
    : SimService(kReplyForm, std::move(users), std::move(options), std::move(clock))
    , m_schemas(schemas)
{}

namespace {

// When requestId is empty the reply carries a made-up one, while the log record keeps the empty id
// it was given. The HTTP status stays 200 unless the caller passes another, so clients have to
// read the error from the body.
SimExchange errorExchange(std::string_view operation,
                          std::string_view requestId,
                          UtcTime now,
                          std::string_view errorCode,
                          std::string_view message,
                          int status = 200)
{
    Reply reply(kReplyForm, "GeneralErrorResponse", replyRequestId(requestId), now);
    reply.result("ERROR", errorCode, message);
    return errorRecord(reply.text(), status, operation, requestId, errorCode, message);
}

// Exactly one segment may follow the prefix: "/invoiceService/manageInvoice" passes,
// "/invoiceService/x/manageInvoice" does not. "/invoiceService/" passes as well, with an empty
// operation.
bool isServicePath(std::string_view path)
{
    return path.substr(0, kServicePrefix.size()) == kServicePrefix
           && path.find('/', kServicePrefix.size()) == std::string_view::npos;
}

} // namespace

SimExchange Simulator::handle(std::string_view path, std::string_view body)
{
    SimExchange exchange = process(path, body);
    const auto problem = m_schemas.api.validate(exchange.body);
    // The outcome is only recorded in the exchange; a reply that breaks the schema is still
    // returned unchanged.
    exchange.replySchemaValid = !problem.has_value();
    return exchange;
}

// Goes round process(), so the request is not authenticated, no token is used and no transaction
// is stored. The body is read only to give the request id back.
SimExchange Simulator::simulatedError(std::string_view path, std::string_view body)
{
    std::string requestId;
    std::string error;
    // A body that does not parse or has no valid id is no obstacle: the id stays empty and the
    // reply gets a made-up one.
    if (const XmlDocPtr document = parseXml(body, error)) {
        const std::string id = apiText(apiChild(xmlDocGetRootElement(document.get()), "header"), "requestId");
        if (isValidRequestId(id))
            requestId = id;
    }
    SimExchange exchange = errorExchange(operationOf(path),
                                         requestId,
                                         m_state.now(),
                                         error_code::kSimulatedError,
                                         "Simulated failure of the service");
    exchange.replySchemaValid = !m_schemas.api.validate(exchange.body).has_value();
    return exchange;
}

// Answers one request in phases: routing, parsing of the envelope, checks of the content,
// authentication, then the operation itself. Each phase either fills the request or gives the
// error answer that ends the exchange.
SimExchange Simulator::process(std::string_view path, std::string_view body)
{
    // Read once, so that an error of any phase before the operation carries the same time. The
    // operations take their time from the state together with the data they look up.
    const UtcTime now = m_state.now();
    Request request;
    request.operation = operationOf(path);
    // A path outside the service is unknown even if its last segment names a real operation.
    const auto expectedRoot = isServicePath(path) ? requestRootOf(request.operation) : std::nullopt;
    if (!expectedRoot)
        return errorExchange(request.operation,
                             {},
                             now,
                             error_code::kInvalidOperation,
                             "Unknown operation: " + std::string(path),
                             404);
    // The order is fixed: checkContent reads the tree that parseEnvelope stores, and authenticate
    // needs the user fields and invoices that checkContent collects.
    if (auto refusal = parseEnvelope(body, *expectedRoot, now, request))
        return std::move(*refusal);
    if (auto refusal = checkContent(now, request))
        return std::move(*refusal);
    if (auto refusal = authenticate(now, request))
        return std::move(*refusal);
    return dispatch(request);
}

// Well-formed XML, the expected root in the API namespace, the header and user blocks, a valid
// request id and a time stamp within the tolerance of the real clock.
std::optional<SimExchange> Simulator::parseEnvelope(std::string_view body,
                                                    std::string_view expectedRoot,
                                                    UtcTime now,
                                                    Request& request) const
{
    std::string parseError;
    request.document = parseXml(body, parseError);
    if (!request.document)
        return errorExchange(request.operation,
                             {},
                             now,
                             error_code::kInvalidXml,
                             "The request is not well-formed XML: " + parseError);

    const xmlNode* root = xmlDocGetRootElement(request.document.get());
    if (!isElement(root, kApiNamespace, expectedRoot))
        return errorExchange(request.operation,
                             {},
                             now,
                             error_code::kInvalidRoot,
                             "The root element must be " + std::string(expectedRoot) + " in the namespace "
                                 + std::string(kApiNamespace));

    const xmlNode* header = apiChild(root, "header");
    const xmlNode* user = apiChild(root, "user");
    if (header == nullptr || user == nullptr)
        return errorExchange(request.operation,
                             {},
                             now,
                             error_code::kMissingBlock,
                             header == nullptr ? "The header block is missing" : "The user block is missing");

    request.requestId = apiText(header, "requestId");
    // Until this test has passed, refusals are given an empty id, so a malformed one is never
    // repeated in a reply.
    if (!isValidRequestId(request.requestId))
        return errorExchange(
            request.operation, {}, now, error_code::kInvalidRequestId, "Malformed requestId");

    const std::string timestampText = apiText(header, "timestamp");
    const auto timestamp = parseHeaderTimestamp(timestampText);
    // A malformed time stamp and one out of tolerance share one error code; the text received is
    // added to the message to tell them apart.
    if (!timestamp || !m_state.timestampAcceptable(*timestamp))
        return errorExchange(request.operation,
                             request.requestId,
                             now,
                             error_code::kInvalidTimestamp,
                             "The request time stamp is malformed or too far from the current time: "
                                 + timestampText);
    request.timestamp = *timestamp;
    return std::nullopt;
}

// The invoices of a manageInvoice (base64 of well-formed XML), the whole request against the
// schema, then the fields the operations read.
std::optional<SimExchange> Simulator::checkContent(UtcTime now, Request& request) const
{
    const xmlNode* root = xmlDocGetRootElement(request.document.get());
    // The invoices are examined before the schema check so that bad base64 or bad XML inside one
    // gets its own error code and names the index.
    if (request.operation == "manageInvoice") {
        const xmlNode* operations = apiChild(root, "invoiceOperations");
        for (const xmlNode* item : childElements(operations, kApiNamespace, "invoiceOperation")) {
            const std::string indexText = apiText(item, "index");
            // The schema has not been applied yet, so the index may be missing or not a number;
            // both give 0 here.
            const int index = indexText.empty() ? 0 : std::atoi(indexText.c_str());
            std::string text = apiText(item, "invoice");
            const auto decoded = base64DecodeStrict(text);
            if (!decoded)
                return errorExchange(request.operation,
                                     request.requestId,
                                     now,
                                     error_code::kInvalidInvoiceBase64,
                                     "The invoice of index " + indexText + " is not valid base64");
            std::string invoiceError;
            // Only well-formedness matters at this point and the tree is dropped; checkInvoice
            // parses the decoded text again.
            if (!parseXml(*decoded, invoiceError))
                return errorExchange(request.operation,
                                     request.requestId,
                                     now,
                                     error_code::kInvalidInvoiceXml,
                                     "The invoice of index " + indexText
                                         + " is not well-formed XML: " + invoiceError);
            // The base64 text is kept as received because the signature is computed over it and
            // queries return it. It is moved only here, after its last use in the loop.
            request.invoices.emplace_back(index, std::move(text));
            request.operations.push_back(apiText(item, "operation"));
            request.decodedInvoices.push_back(*decoded);
        }
        request.exchangeToken = apiText(root, "exchangeToken");
    }

    // Validates the tree already parsed, not the body again. The fields below are read only from a
    // request that matches the schema.
    if (const auto problem = m_schemas.api.validate(request.document.get()))
        return errorExchange(request.operation,
                             request.requestId,
                             now,
                             error_code::kSchemaViolation,
                             "The request does not match the schema: " + *problem);

    const xmlNode* user = apiChild(root, "user");
    request.login = apiText(user, "login");
    request.passwordHash = apiText(user, "passwordHash");
    request.taxNumber = apiText(user, "taxNumber");
    request.signature = apiText(user, "requestSignature");
    // Read for every operation alike; where the request has no such element, the text is empty and
    // the flag false.
    request.transactionId = apiText(root, "transactionId");
    request.returnOriginalRequest = apiText(root, "returnOriginalRequest") == "true";
    request.queriedInvoiceNumber = apiText(apiChild(root, "invoiceQuery"), "invoiceNumber");
    return std::nullopt;
}

// A known technical user of the tax number, its password hash and the request signature over
// the request id, the time stamp, the signature key and the CRC-32 of every invoice.
std::optional<SimExchange> Simulator::authenticate(UtcTime now, const Request& request) const
{
    // Each refusal records the login as the request claims it, so the log shows who tried even
    // when no such user exists.
    const auto refuse = [&](std::string_view code, std::string_view message) {
        SimExchange exchange = errorExchange(request.operation, request.requestId, now, code, message);
        exchange.login = request.login;
        return exchange;
    };
    // An unknown login and a login of another tax number both give null and so the same answer.
    const SimUser* simUser = m_state.user(request.login, request.taxNumber);
    if (simUser == nullptr)
        return refuse(error_code::kInvalidUser, "Unknown technical user or tax number");
    if (!hasPasswordHash(*simUser, request.passwordHash))
        return refuse(error_code::kInvalidPasswordHash, "Wrong password hash");
    std::string signedText = signatureBase(request.requestId, request.timestamp, *simUser);
    // The checksums cover the base64 texts, not the decoded invoices, in request order. With two
    // invoices the signed text is the base, the CRC of the first text, then that of the second; a
    // request without invoices signs the base alone.
    for (const auto& [index, text] : request.invoices)
        signedText += crc32Decimal(text);
    // The hex texts are compared exactly, so upper and lower case are different signatures.
    if (request.signature != sha512Hex(signedText))
        return refuse(error_code::kInvalidSignature, "Wrong request signature");
    return std::nullopt;
}

// The last branch takes whatever is left. That is right only because process() lets just the four
// operations of requestRootOf through; an operation added there without a branch here would be
// answered as a status query.
SimExchange Simulator::dispatch(const Request& request)
{
    SimExchange exchange;
    if (request.operation == "tokenExchange")
        exchange = tokenExchange(request);
    else if (request.operation == "manageInvoice")
        exchange = manageInvoice(request);
    else if (request.operation == "queryInvoiceData")
        exchange = queryInvoiceData(request);
    else
        exchange = queryInvoiceStatus(request);
    // These two fields are set after the operation, since its result replaces the whole exchange.
    exchange.login = request.login;
    const xmlNode* root = xmlDocGetRootElement(request.document.get());
    exchange.softwareDevTaxNumber = apiText(apiChild(root, "software"), "softwareDevTaxNumber");
    return exchange;
}

InvoiceItem Simulator::checkInvoice(int index,
                                    const std::string& operation,
                                    const std::string& base64Text,
                                    const std::string& decoded,
                                    const SimUser& user) const
{
    InvoiceItem item;
    item.index = index;
    item.operation = operation;
    item.invoice = base64Text;
    std::string error;
    // The text was found well-formed in checkContent, so a document is expected here.
    const XmlDocPtr document = parseXml(decoded, error);
    const xmlNode* root = xmlDocGetRootElement(document.get());
    // Takes the first invoiceNumber in document order, before the schema check, so that an invoice
    // that fails the schema still carries its number.
    if (const xmlNode* number = findElement(root, kDataNamespace, "invoiceNumber"))
        item.invoiceNumber = textOf(number);
    // An invoice that breaks the schema gets this one technical finding and its supplier is not
    // looked at, since its structure cannot be relied on.
    if (const auto problem = m_schemas.data.validate(document.get()))
        item.technical.push_back({"ERROR", "INVOICE_SCHEMA_VIOLATION", fitText(*problem, 1024)});
    else
        checkSupplier(item, supplierTaxpayerId(root, kDataNamespace, kDataNamespace), user);
    // Has to come last: the final status follows from the findings gathered above, and the test
    // for a number already taken needs invoiceNumber and operation.
    m_state.conclude(item, decoded, user.taxNumber);
    return item;
}

SimExchange Simulator::manageInvoice(const Request& request)
{
    // The lookup throws for an unknown login, so this relies on authenticate having found the
    // user.
    const SimUser& user = m_state.knownUser(request.login);
    // The token is spent before any invoice is examined, so a submission whose invoices all end
    // ABORTED still needs a new token for the next attempt.
    const SimState::TokenUse use = m_state.useToken(request.exchangeToken, request.login);
    if (use.problem != SimState::TokenProblem::None) {
        // The last case stands for an unknown token, the only problem left once None, Used and
        // Expired are ruled out.
        const std::string_view code =
            use.problem == SimState::TokenProblem::Used      ? error_code::kExchangeTokenReused
            : use.problem == SimState::TokenProblem::Expired ? error_code::kExchangeTokenExpired
                                                             : error_code::kInvalidExchangeToken;
        return errorExchange(request.operation, request.requestId, use.now, code, use.message);
    }

    std::vector<InvoiceItem> items;
    for (std::size_t i = 0; i < request.invoices.size(); ++i)
        items.push_back(checkInvoice(request.invoices[i].first,
                                     request.operations[i],
                                     request.invoices[i].second,
                                     request.decodedInvoices[i],
                                     user));
    // The submission carries the time at which its token was used, not a second reading of the
    // clock.
    return acceptSubmission(request, use.now, std::move(items));
}

SimExchange Simulator::queryInvoiceStatus(const Request& request)
{
    // The lookup returns its own copy of the transaction along with the time it was made, so the
    // statuses below are all judged at one instant.
    const SimState::TransactionLookup lookup = m_state.transaction(request.transactionId, request.login);
    if (!lookup.transaction)
        return errorExchange(request.operation,
                             request.requestId,
                             lookup.now,
                             error_code::kUnknownTransaction,
                             "Unknown transaction: " + request.transactionId);
    return transactionStatus(request,
                             "QueryInvoiceStatusResponse",
                             request.transactionId,
                             *lookup.transaction,
                             lookup.now,
                             ResultsForm{.originalRequest = request.returnOriginalRequest});
}

SimExchange Simulator::queryInvoiceData(const Request& request)
{
    // An invoice that is not found is no error: the reply still says OK and merely lacks
    // queryResults.
    const SimState::InvoiceLookup lookup = m_state.findInvoice(request.login, request.queriedInvoiceNumber);
    Reply reply(kReplyForm, "QueryInvoiceDataResponse", request.requestId, lookup.now);
    reply.result("OK");
    if (lookup.found) {
        // The lookup gives one invoice at most, so the result is always page 1 of 1.
        pugi::xml_node results = addElement(reply.root(), "queryResults");
        addElement(results, "currentPage", "1");
        addElement(results, "availablePage", "1");
        pugi::xml_node invoiceResult = addElement(addElement(results, "queryResult"), "invoiceResult");
        addElement(invoiceResult, "invoice", lookup.found->item.invoice);
        // No originalRequestVersion is passed, so the element is left out of this version's
        // replies.
        addAuditData(invoiceResult, *lookup.found);
        addElement(invoiceResult, "compressedContentIndicator", "false");
        // The parent is queryResult, so the empty digest list becomes the sibling after
        // invoiceResult, not part of it.
        addElement(invoiceResult.parent(), "invoiceDigestList");
    }

    return invoiceDataExchange(reply.text(), request, lookup, request.queriedInvoiceNumber);
}

} // namespace fiscora::tools::navsim
