#include "tools/navsim/simulator.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pugixml.hpp>

#include "common/base64.h"
#include "common/crc32.h"
#include "common/sha512.h"
#include "common/text_codec.h"

namespace fiscora::tools::navsim {

// One request after its structure has been read.
struct Simulator::Request
{
    std::string operation;
    XmlDocPtr document;
    std::string requestId;
    UtcTime timestamp = kZeroTime;
    std::string login;
    std::string passwordHash;
    std::string taxNumber;
    std::string signature;
    std::string exchangeToken;
    std::vector<std::pair<int, std::string>> invoices; // index, base64 text
    std::vector<std::string> decodedInvoices;
    std::string transactionId;
    bool returnOriginalRequest = false;
    std::string queriedInvoiceNumber; // queryInvoiceData by invoice number
};

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kServicePrefix = "/invoiceService/";
constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTokenLength = 48;

// The request root element each operation expects.
std::optional<std::string_view> requestRootOf(std::string_view operation)
{
    if (operation == "tokenExchange")
        return "TokenExchangeRequest";
    if (operation == "manageInvoice")
        return "ManageInvoiceRequest";
    if (operation == "queryInvoiceStatus")
        return "QueryInvoiceStatusRequest";
    if (operation == "queryInvoiceData")
        return "QueryInvoiceDataRequest";
    return std::nullopt;
}

std::string randomText(std::size_t length, std::string_view alphabet)
{
    std::string bytes(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(length)) != 1)
        throw std::runtime_error("no random bytes");
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = alphabet[static_cast<unsigned char>(bytes[i]) % alphabet.size()];
    return text;
}

// ---- reading requests (libxml2) ----

bool isApiElement(const xmlNode* node, std::string_view localName)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr
           && node->ns->href != nullptr && kApiNamespace == reinterpret_cast<const char*>(node->ns->href)
           && localName == reinterpret_cast<const char*>(node->name);
}

xmlNode* childElement(const xmlNode* parent, std::string_view localName)
{
    if (parent == nullptr)
        return nullptr;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next)
        if (isApiElement(child, localName))
            return child;
    return nullptr;
}

std::vector<xmlNode*> childElements(const xmlNode* parent, std::string_view localName)
{
    std::vector<xmlNode*> found;
    if (parent != nullptr)
        for (xmlNode* child = parent->children; child != nullptr; child = child->next)
            if (isApiElement(child, localName))
                found.push_back(child);
    return found;
}

std::string textOf(const xmlNode* node)
{
    if (node == nullptr)
        return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string childText(const xmlNode* parent, std::string_view localName)
{
    return textOf(childElement(parent, localName));
}

// The header time stamp form "2018-07-01T12:34:56.789Z".
std::optional<UtcTime> parseHeaderTimestamp(const std::string& text)
{
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    if (!std::regex_match(text, pattern))
        return std::nullopt;
    return parseStoreTimestamp(std::string_view(text).substr(0, 23));
}

bool isValidRequestId(const std::string& text)
{
    static const std::regex pattern(R"([+a-zA-Z0-9_]{1,30})");
    return std::regex_match(text, pattern);
}

// The first element with this local name in the data namespace, depth first.
const xmlNode* findDataElement(const xmlNode* node, std::string_view localName)
{
    for (const xmlNode* child = node; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (child->ns != nullptr && kDataNamespace == reinterpret_cast<const char*>(child->ns->href)
            && localName == reinterpret_cast<const char*>(child->name))
            return child;
        if (const xmlNode* found = findDataElement(child->children, localName))
            return found;
    }
    return nullptr;
}

// ---- writing replies (pugixml) ----

class StringWriter : public pugi::xml_writer
{
public:
    explicit StringWriter(std::string& out)
        : m_out(out)
    {}

    void write(const void* data, size_t size) override { m_out.append(static_cast<const char*>(data), size); }

private:
    std::string& m_out;
};

std::string serialize(const pugi::xml_document& document)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    StringWriter writer(out);
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out;
}

pugi::xml_node add(pugi::xml_node parent, const char* name, std::string_view text = {})
{
    pugi::xml_node element = parent.append_child(name);
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
    return element;
}

// Texts of the schema's "not blank" types: at most `limit` bytes, never blank.
std::string fitText(std::string_view text, std::size_t limit)
{
    std::string fitted(truncateUtf8(text, limit));
    if (trimBlanks(fitted).empty())
        fitted = "-";
    return fitted;
}

class Reply
{
public:
    Reply(const char* rootName, std::string_view requestId, UtcTime now)
    {
        m_root = m_document.append_child(rootName);
        m_root.append_attribute("xmlns").set_value(kApiNamespace.data(), kApiNamespace.size());
        pugi::xml_node header = add(m_root, "header");
        add(header, "requestId", requestId);
        add(header, "timestamp", formatIsoUtc(now));
        add(header, "requestVersion", "1.0");
        add(header, "headerVersion", "1.0");
    }

    void result(std::string_view funcCode, std::string_view errorCode = {}, std::string_view message = {})
    {
        pugi::xml_node result = add(m_root, "result");
        add(result, "funcCode", funcCode);
        if (!errorCode.empty())
            add(result, "errorCode", fitText(errorCode, 50));
        if (!message.empty())
            add(result, "message", fitText(message, 1024));
    }

    pugi::xml_node root() const { return m_root; }

    std::string text() const { return serialize(m_document); }

private:
    pugi::xml_document m_document;
    pugi::xml_node m_root;
};

std::string cipherError()
{
    return "AES encryption failed";
}

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

// ---- free helpers ----

std::string newExchangeToken()
{
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string token = randomText(36, hex);
    token[8] = token[13] = token[18] = token[23] = '-';
    token[14] = '4'; // the UUID version digit, for the look of it
    return token + randomText(kTokenLength - 36, kIdAlphabet);
}

std::string encryptExchangeToken(std::string_view token, std::string_view exchangeKey)
{
    std::string key(exchangeKey.substr(0, 32));
    const EVP_CIPHER* cipher = EVP_aes_256_ecb();
    if (key.size() <= 16) {
        key.resize(16, '\0');
        cipher = EVP_aes_128_ecb();
    } else if (key.size() <= 24) {
        key.resize(24, '\0');
        cipher = EVP_aes_192_ecb();
    } else {
        key.resize(32, '\0');
    }
    std::string plain(token);
    plain.resize((plain.size() + 15) / 16 * 16, '\0');

    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    std::string encrypted(plain.size() + 16, '\0');
    int written = 0;
    if (!context
        || EVP_EncryptInit_ex(
               context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr)
               != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1
        || EVP_EncryptUpdate(context.get(),
                             reinterpret_cast<unsigned char*>(encrypted.data()),
                             &written,
                             reinterpret_cast<const unsigned char*>(plain.data()),
                             static_cast<int>(plain.size()))
               != 1)
        throw std::runtime_error(cipherError());
    encrypted.resize(static_cast<std::size_t>(written));
    return base64Encode(encrypted);
}

std::string prefixElements(std::string_view replyXml, std::string_view prefix)
{
    pugi::xml_document document;
    if (!document.load_buffer(replyXml.data(), replyXml.size()))
        return std::string(replyXml);
    const std::string p(prefix);

    struct Renamer : pugi::xml_tree_walker
    {
        std::string prefix;

        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_element)
                node.set_name((prefix + ":" + node.name()).c_str());
            return true;
        }
    } renamer;

    renamer.prefix = p;
    pugi::xml_node root = document.document_element();
    const std::string rootName = p + ":" + root.name();
    root.set_name(rootName.c_str());
    if (pugi::xml_attribute xmlns = root.attribute("xmlns"))
        xmlns.set_name(("xmlns:" + p).c_str());
    root.traverse(renamer);
    return serialize(document);
}

// ---- the simulator ----

Simulator::Simulator(const SchemaSet& schemas,
                     std::vector<SimUser> users,
                     SimOptions options,
                     std::function<UtcTime()> clock)
    : m_schemas(schemas)
    , m_options(std::move(options))
    , m_clock(std::move(clock))
{
    for (SimUser& user : users)
        m_users.emplace(user.login, std::move(user));
}

UtcTime Simulator::simNow() const
{
    const std::lock_guard lock(m_mutex);
    return m_clock() + m_offset;
}

void Simulator::advance(std::chrono::milliseconds step)
{
    const std::lock_guard lock(m_mutex);
    m_offset += step;
}

void Simulator::expireTokens()
{
    const std::lock_guard lock(m_mutex);
    const UtcTime past = m_clock() + m_offset - 1ms;
    for (auto& [token, issued] : m_tokens)
        issued.validTo = std::min(issued.validTo, past);
}

namespace {

SimExchange errorExchange(std::string_view operation,
                          std::string_view requestId,
                          UtcTime now,
                          std::string_view errorCode,
                          std::string_view message,
                          int status = 200)
{
    const std::string id =
        requestId.empty() ? "NAVSIM" + randomText(20, kIdAlphabet) : std::string(requestId);
    Reply reply("GeneralErrorResponse", id, now);
    reply.result("ERROR", errorCode, message);
    SimExchange exchange;
    exchange.status = status;
    exchange.body = reply.text();
    exchange.operation = std::string(operation);
    exchange.requestId = std::string(requestId);
    exchange.funcCode = "ERROR";
    exchange.errorCode = std::string(errorCode);
    exchange.message = fitText(message, 1024);
    return exchange;
}

// The last path segment, which names the operation (also for the request log of a wrong path).
std::string operationOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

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
    exchange.replySchemaValid = !problem.has_value();
    return exchange;
}

SimExchange Simulator::simulatedError(std::string_view path, std::string_view body)
{
    std::string requestId;
    std::string error;
    if (const XmlDocPtr document = parseXml(body, error)) {
        const std::string id =
            childText(childElement(xmlDocGetRootElement(document.get()), "header"), "requestId");
        if (isValidRequestId(id))
            requestId = id;
    }
    SimExchange exchange = errorExchange(operationOf(path),
                                         requestId,
                                         simNow(),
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
    const UtcTime now = simNow();
    Request request;
    request.operation = operationOf(path);
    const auto expectedRoot = isServicePath(path) ? requestRootOf(request.operation) : std::nullopt;
    if (!expectedRoot)
        return errorExchange(request.operation,
                             {},
                             now,
                             error_code::kInvalidOperation,
                             "Unknown operation: " + std::string(path),
                             404);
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
    if (!isApiElement(root, expectedRoot))
        return errorExchange(request.operation,
                             {},
                             now,
                             error_code::kInvalidRoot,
                             "The root element must be " + std::string(expectedRoot) + " in the namespace "
                                 + std::string(kApiNamespace));

    const xmlNode* header = childElement(root, "header");
    const xmlNode* user = childElement(root, "user");
    if (header == nullptr || user == nullptr)
        return errorExchange(request.operation,
                             {},
                             now,
                             error_code::kMissingBlock,
                             header == nullptr ? "The header block is missing" : "The user block is missing");

    request.requestId = childText(header, "requestId");
    if (!isValidRequestId(request.requestId))
        return errorExchange(
            request.operation, {}, now, error_code::kInvalidRequestId, "Malformed requestId");

    const std::string timestampText = childText(header, "timestamp");
    const auto timestamp = parseHeaderTimestamp(timestampText);
    const UtcTime realNow = m_clock();
    if (!timestamp || *timestamp < realNow - m_options.timestampTolerance
        || *timestamp > realNow + m_options.timestampTolerance)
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
    if (request.operation == "manageInvoice") {
        const xmlNode* operations = childElement(root, "invoiceOperations");
        for (const xmlNode* item : childElements(operations, "invoiceOperation")) {
            const std::string indexText = childText(item, "index");
            const int index = indexText.empty() ? 0 : std::atoi(indexText.c_str());
            std::string text = childText(item, "invoice");
            const auto decoded = base64DecodeStrict(text);
            if (!decoded)
                return errorExchange(request.operation,
                                     request.requestId,
                                     now,
                                     error_code::kInvalidInvoiceBase64,
                                     "The invoice of index " + indexText + " is not valid base64");
            std::string invoiceError;
            if (!parseXml(*decoded, invoiceError))
                return errorExchange(request.operation,
                                     request.requestId,
                                     now,
                                     error_code::kInvalidInvoiceXml,
                                     "The invoice of index " + indexText
                                         + " is not well-formed XML: " + invoiceError);
            request.invoices.emplace_back(index, std::move(text));
            request.decodedInvoices.push_back(*decoded);
        }
        request.exchangeToken = childText(root, "exchangeToken");
    }

    if (const auto problem = m_schemas.api.validate(request.document.get()))
        return errorExchange(request.operation,
                             request.requestId,
                             now,
                             error_code::kSchemaViolation,
                             "The request does not match the schema: " + *problem);

    const xmlNode* user = childElement(root, "user");
    request.login = childText(user, "login");
    request.passwordHash = childText(user, "passwordHash");
    request.taxNumber = childText(user, "taxNumber");
    request.signature = childText(user, "requestSignature");
    request.transactionId = childText(root, "transactionId");
    request.returnOriginalRequest = childText(root, "returnOriginalRequest") == "true";
    request.queriedInvoiceNumber = childText(childElement(root, "invoiceQuery"), "invoiceNumber");
    return std::nullopt;
}

// A known technical user of the tax number, its password hash and the request signature over
// the request id, the time stamp, the signature key and the CRC-32 of every invoice.
std::optional<SimExchange> Simulator::authenticate(UtcTime now, const Request& request) const
{
    const auto refuse = [&](std::string_view code, std::string_view message) {
        SimExchange exchange = errorExchange(request.operation, request.requestId, now, code, message);
        exchange.login = request.login;
        return exchange;
    };
    const auto found = m_users.find(request.login);
    if (found == m_users.end() || found->second.taxNumber != request.taxNumber)
        return refuse(error_code::kInvalidUser, "Unknown technical user or tax number");
    const SimUser& simUser = found->second;
    if (request.passwordHash != sha512Hex(simUser.password))
        return refuse(error_code::kInvalidPasswordHash, "Wrong password hash");
    std::string signedText = request.requestId;
    signedText += formatDateTime("yyyymmddhhnnss", request.timestamp, Zone::Utc);
    signedText += simUser.signatureKey;
    for (const auto& [index, text] : request.invoices)
        signedText += crc32Decimal(text);
    if (request.signature != sha512Hex(signedText))
        return refuse(error_code::kInvalidSignature, "Wrong request signature");
    return std::nullopt;
}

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
    exchange.login = request.login;
    const xmlNode* root = xmlDocGetRootElement(request.document.get());
    exchange.softwareDevTaxNumber = childText(childElement(root, "software"), "softwareDevTaxNumber");
    return exchange;
}

SimExchange Simulator::tokenExchange(const Request& request)
{
    const SimUser& user = m_users.at(request.login);
    const std::string token = newExchangeToken();
    UtcTime now;
    UtcTime validTo;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        validTo = now + m_options.tokenValidity;
        // Forget tokens that ran out more than an hour ago.
        std::erase_if(m_tokens,
                      [&](const auto& entry) { return entry.second.validTo < now - std::chrono::hours(1); });
        m_tokens[token] = IssuedToken{user.login, validTo, false};
    }
    Reply reply("TokenExchangeResponse", request.requestId, now);
    reply.result("OK");
    add(reply.root(), "encodedExchangeToken", encryptExchangeToken(token, user.exchangeKey));
    add(reply.root(), "tokenValidityFrom", formatIsoUtc(now));
    add(reply.root(), "tokenValidityTo", formatIsoUtc(validTo));

    SimExchange exchange;
    exchange.body = reply.text();
    exchange.operation = request.operation;
    exchange.requestId = request.requestId;
    exchange.funcCode = "OK";
    return exchange;
}

Simulator::InvoiceItem Simulator::checkInvoice(int index,
                                               const std::string& base64Text,
                                               const std::string& decoded,
                                               const SimUser& user) const
{
    InvoiceItem item;
    item.index = index;
    item.invoice = base64Text;
    std::string error;
    const XmlDocPtr document = parseXml(decoded, error);
    if (const xmlNode* number = findDataElement(xmlDocGetRootElement(document.get()), "invoiceNumber"))
        item.invoiceNumber = textOf(number);
    if (const auto problem = m_schemas.data.validate(document.get())) {
        item.technical.push_back({"ERROR", "INVOICE_SCHEMA_VIOLATION", fitText(*problem, 1024)});
    } else {
        const xmlNode* supplier = findDataElement(xmlDocGetRootElement(document.get()), "supplierTaxNumber");
        const xmlNode* taxpayerId =
            supplier != nullptr ? findDataElement(supplier->children, "taxpayerId") : nullptr;
        if (taxpayerId != nullptr && textOf(taxpayerId) != user.taxNumber)
            item.business.push_back({"ERROR",
                                     "INVALID_SUPPLIER_TAX_NUMBER",
                                     "The supplier tax number differs from the technical user's tax number"});
    }
    for (const std::string& text : m_options.abortIf)
        if (decoded.find(text) != std::string::npos)
            item.business.push_back(
                {"ERROR", "SIMULATED_ABORT", fitText("Refused because the invoice contains " + text, 512)});
    for (const std::string& text : m_options.warnIf)
        if (decoded.find(text) != std::string::npos)
            item.business.push_back(
                {"WARN", "SIMULATED_WARNING", fitText("Warning because the invoice contains " + text, 512)});

    const auto isError = [](const ValidationMessage& m) {
        return m.resultCode == "ERROR" || m.resultCode == "CRITICAL";
    };
    const bool failed = std::any_of(item.technical.begin(), item.technical.end(), isError)
                        || std::any_of(item.business.begin(), item.business.end(), isError);
    item.finalStatus = failed ? "ABORTED" : "DONE";
    return item;
}

SimExchange Simulator::manageInvoice(const Request& request)
{
    const SimUser& user = m_users.at(request.login);
    UtcTime now;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        const auto token = m_tokens.find(request.exchangeToken);
        std::string_view code;
        std::string message;
        if (token == m_tokens.end() || token->second.login != request.login) {
            code = error_code::kInvalidExchangeToken;
            message = "Unknown exchange token";
        } else if (token->second.used) {
            code = error_code::kExchangeTokenReused;
            message = "The exchange token has been used already";
        } else if (token->second.validTo < now) {
            code = error_code::kExchangeTokenExpired;
            message = "The exchange token has expired";
        }
        if (!code.empty())
            return errorExchange(request.operation, request.requestId, now, code, message);
        token->second.used = true;
    }

    Transaction transaction;
    transaction.login = request.login;
    transaction.submitted = now;
    for (std::size_t i = 0; i < request.invoices.size(); ++i)
        transaction.items.push_back(checkInvoice(
            request.invoices[i].first, request.invoices[i].second, request.decodedInvoices[i], user));

    const std::string transactionId = randomText(16, kIdAlphabet);
    std::vector<std::string> invoiceNumbers;
    for (const InvoiceItem& item : transaction.items)
        invoiceNumbers.push_back(item.invoiceNumber);
    {
        const std::lock_guard lock(m_mutex);
        m_transactions.emplace(transactionId, std::move(transaction));
    }
    Reply reply("ManageInvoiceResponse", request.requestId, now);
    reply.result("OK");
    add(reply.root(), "transactionId", transactionId);

    SimExchange exchange;
    exchange.body = reply.text();
    exchange.operation = request.operation;
    exchange.requestId = request.requestId;
    exchange.funcCode = "OK";
    exchange.transactionId = transactionId;
    exchange.invoiceNumbers = std::move(invoiceNumbers);
    return exchange;
}

SimExchange Simulator::queryInvoiceStatus(const Request& request)
{
    Transaction transaction;
    UtcTime now;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        const auto found = m_transactions.find(request.transactionId);
        if (found == m_transactions.end() || found->second.login != request.login)
            return errorExchange(request.operation,
                                 request.requestId,
                                 now,
                                 error_code::kUnknownTransaction,
                                 "Unknown transaction: " + request.transactionId);
        transaction = found->second;
    }
    const auto age = now - transaction.submitted;
    const bool finished = age >= m_options.receivedFor + m_options.processingFor;
    const std::string pending = age < m_options.receivedFor ? "RECEIVED" : "PROCESSING";

    Reply reply("QueryInvoiceStatusResponse", request.requestId, now);
    reply.result("OK");
    pugi::xml_node results = add(reply.root(), "processingResults");
    std::string firstStatus;
    for (const InvoiceItem& item : transaction.items) {
        const std::string status = finished ? item.finalStatus : pending;
        if (firstStatus.empty())
            firstStatus = status;
        pugi::xml_node result = add(results, "processingResult");
        add(result, "index", std::to_string(item.index));
        add(result, "invoiceStatus", status);
        if (finished) {
            for (const ValidationMessage& m : item.technical) {
                pugi::xml_node node = add(result, "technicalValidationMessages");
                add(node, "validationResultCode", m.resultCode);
                add(node, "validationErrorCode", m.errorCode);
                add(node, "message", fitText(m.message, 1024));
            }
            for (const ValidationMessage& m : item.business) {
                pugi::xml_node node = add(result, "businessValidationMessages");
                add(node, "validationResultCode", m.resultCode);
                add(node, "validationErrorCode", m.errorCode);
                add(node, "message", fitText(m.message, 512));
            }
        }
        add(result, "compressedContentIndicator", "false");
        if (request.returnOriginalRequest)
            add(result, "originalRequest", item.invoice);
    }
    if (transaction.items.empty())
        reply.root().remove_child(results);

    SimExchange exchange;
    exchange.body = reply.text();
    exchange.operation = request.operation;
    exchange.requestId = request.requestId;
    exchange.funcCode = "OK";
    exchange.transactionId = request.transactionId;
    exchange.invoiceStatus = firstStatus;
    return exchange;
}

SimExchange Simulator::queryInvoiceData(const Request& request)
{
    // Like the authority, only invoices whose processing ended DONE can be found, and only by the
    // users of their supplier's tax number. The first such submission of the number is the one.
    const SimUser& user = m_users.at(request.login);
    UtcTime now;
    std::optional<std::pair<std::string, Transaction>> found;
    int foundIndex = 0;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        for (const auto& [id, transaction] : m_transactions) {
            if (now - transaction.submitted < m_options.receivedFor + m_options.processingFor
                || m_users.at(transaction.login).taxNumber != user.taxNumber
                || request.queriedInvoiceNumber.empty())
                continue;
            for (const InvoiceItem& item : transaction.items)
                if (item.finalStatus == "DONE" && item.invoiceNumber == request.queriedInvoiceNumber
                    && (!found || transaction.submitted < found->second.submitted)) {
                    found.emplace(id, transaction);
                    foundIndex = item.index;
                }
        }
    }

    Reply reply("QueryInvoiceDataResponse", request.requestId, now);
    reply.result("OK");
    if (found) {
        const Transaction& transaction = found->second;
        const auto item = std::find_if(transaction.items.begin(),
                                       transaction.items.end(),
                                       [&](const InvoiceItem& i) { return i.index == foundIndex; });
        pugi::xml_node results = add(reply.root(), "queryResults");
        add(results, "currentPage", "1");
        add(results, "availablePage", "1");
        pugi::xml_node invoiceResult = add(add(results, "queryResult"), "invoiceResult");
        add(invoiceResult, "invoice", item->invoice);
        pugi::xml_node audit = add(invoiceResult, "auditData");
        add(audit, "insdate", formatIsoUtc(transaction.submitted));
        add(audit, "insCusUser", transaction.login);
        add(audit, "source", "MGM");
        add(audit, "transactionId", found->first);
        add(audit, "index", std::to_string(item->index));
        add(invoiceResult, "compressedContentIndicator", "false");
        add(invoiceResult.parent(), "invoiceDigestList");
    }

    SimExchange exchange;
    exchange.body = reply.text();
    exchange.operation = request.operation;
    exchange.requestId = request.requestId;
    exchange.funcCode = "OK";
    exchange.transactionId = found ? found->first : std::string();
    if (!request.queriedInvoiceNumber.empty())
        exchange.invoiceNumbers.push_back(request.queriedInvoiceNumber);
    return exchange;
}

} // namespace fiscora::tools::navsim
