#include "tools/navsim/simulator3.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <stdexcept>

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pugixml.hpp>

#include "common/base64.h"
#include "common/sha512.h"
#include "common/text_codec.h"

namespace fiscora::tools::navsim {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kApi3 = "http://schemas.nav.gov.hu/OSA/3.0/api";
constexpr std::string_view kCommon = "http://schemas.nav.gov.hu/NTCA/1.0/common";
constexpr std::string_view kData3 = "http://schemas.nav.gov.hu/OSA/3.0/data";
constexpr std::string_view kBase3 = "http://schemas.nav.gov.hu/OSA/3.0/base";
constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The authority's error codes of version 3.0 and their HTTP statuses.
struct ErrorKind
{
    std::string_view code;
    int status;
};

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
constexpr ErrorKind kOperationFailed{"OPERATION_FAILED", 500};

std::optional<std::string_view> requestRootOf(std::string_view operation)
{
    if (operation == "tokenExchange")
        return "TokenExchangeRequest";
    if (operation == "manageInvoice")
        return "ManageInvoiceRequest";
    if (operation == "queryTransactionStatus")
        return "QueryTransactionStatusRequest";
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

std::string sha3Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha3_512(), nullptr) != 1)
        throw std::runtime_error("SHA3-512 failed");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

// ---- reading requests (libxml2, by namespace and local name) ----

bool isElement(const xmlNode* node, std::string_view ns, std::string_view localName)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr
           && node->ns->href != nullptr && ns == reinterpret_cast<const char*>(node->ns->href)
           && localName == reinterpret_cast<const char*>(node->name);
}

const xmlNode* child(const xmlNode* parent, std::string_view ns, std::string_view localName)
{
    if (parent != nullptr)
        for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
            if (isElement(c, ns, localName))
                return c;
    return nullptr;
}

std::vector<const xmlNode*> children(const xmlNode* parent, std::string_view ns, std::string_view localName)
{
    std::vector<const xmlNode*> found;
    if (parent != nullptr)
        for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
            if (isElement(c, ns, localName))
                found.push_back(c);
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

std::string childText(const xmlNode* parent, std::string_view ns, std::string_view localName)
{
    return textOf(child(parent, ns, localName));
}

std::string attributeOf(const xmlNode* node, const char* name)
{
    if (node == nullptr)
        return {};
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

const xmlNode* findElement(const xmlNode* node, std::string_view ns, std::string_view localName)
{
    for (const xmlNode* c = node; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (isElement(c, ns, localName))
            return c;
        if (const xmlNode* found = findElement(c->children, ns, localName))
            return found;
    }
    return nullptr;
}

// The header time stamp of 3.0: seconds required, up to three fraction digits, Z.
std::optional<UtcTime> parseTimestamp(const std::string& text)
{
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,3})?Z)");
    if (!std::regex_match(text, pattern))
        return std::nullopt;
    return parseStoreTimestamp(std::string_view(text).substr(0, text.size() - 1));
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

pugi::xml_node add(pugi::xml_node parent, const char* name, std::string_view text = {})
{
    pugi::xml_node element = parent.append_child(name);
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
    return element;
}

std::string fitText(std::string_view text, std::size_t limit)
{
    std::string fitted(truncateUtf8(text, limit));
    if (trimBlanks(fitted).empty())
        fitted = "-";
    return fitted;
}

// The software block of a request, echoed in the reply; navsim's own when the request has none.
struct Software
{
    std::vector<std::pair<std::string, std::string>> fields;
};

Software softwareOf(const xmlNode* root)
{
    Software software;
    if (const xmlNode* block = child(root, kApi3, "software"))
        for (const xmlNode* c = block->children; c != nullptr; c = c->next)
            if (c->type == XML_ELEMENT_NODE)
                software.fields.emplace_back(reinterpret_cast<const char*>(c->name), textOf(c));
    if (software.fields.empty())
        software.fields = {{"softwareId", "NAVSIM-00000000001"},
                           {"softwareName", "navsim"},
                           {"softwareOperation", "ONLINE_SERVICE"},
                           {"softwareMainVersion", "3.0"},
                           {"softwareDevName", "navsim"},
                           {"softwareDevContact", "navsim@127.0.0.1"}};
    return software;
}

class Reply3
{
public:
    Reply3(const char* rootName, std::string_view requestId, UtcTime now)
    {
        m_root = m_document.append_child(rootName);
        m_root.append_attribute("xmlns").set_value(kApi3.data(), kApi3.size());
        m_root.append_attribute("xmlns:ns2").set_value(kCommon.data(), kCommon.size());
        pugi::xml_node header = add(m_root, "ns2:header");
        add(header, "ns2:requestId", requestId);
        add(header, "ns2:timestamp", formatIsoUtc(now));
        add(header, "ns2:requestVersion", "3.0");
        add(header, "ns2:headerVersion", "1.0");
    }

    void result(std::string_view funcCode,
                std::string_view errorCode,
                std::string_view message,
                const Software& software)
    {
        pugi::xml_node result = add(m_root, "ns2:result");
        add(result, "ns2:funcCode", funcCode);
        if (!errorCode.empty())
            add(result, "ns2:errorCode", fitText(errorCode, 50));
        if (!message.empty())
            add(result, "ns2:message", fitText(message, 1024));
        pugi::xml_node block = add(m_root, "software");
        for (const auto& [name, value] : software.fields)
            add(block, name.c_str(), fitText(value, 200));
    }

    pugi::xml_node root() const { return m_root; }

    std::string text() const
    {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
        StringWriter writer(out);
        m_document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        return out;
    }

private:
    pugi::xml_document m_document;
    pugi::xml_node m_root;
};

std::string operationOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

SimExchange errorExchange(std::string_view operation,
                          std::string_view requestId,
                          UtcTime now,
                          const ErrorKind& kind,
                          std::string_view message,
                          const Software& software)
{
    const std::string id =
        requestId.empty() ? "NAVSIM" + randomText(20, kIdAlphabet) : std::string(requestId);
    Reply3 reply("GeneralErrorResponse", id, now);
    reply.result("ERROR", kind.code, message, software);
    SimExchange exchange;
    exchange.status = kind.status;
    exchange.body = reply.text();
    exchange.operation = std::string(operation);
    exchange.requestId = std::string(requestId);
    exchange.funcCode = "ERROR";
    exchange.errorCode = std::string(kind.code);
    exchange.message = fitText(message, 1024);
    return exchange;
}

} // namespace

struct Simulator3::Request
{
    std::string operation;
    XmlDocPtr document;
    const xmlNode* root = nullptr;
    Software software;
    std::string requestId;
    UtcTime timestamp = kZeroTime;
    std::string login;
    std::vector<std::pair<std::string, std::string>> invoices; // operation, base64 text
    std::vector<std::string> decodedInvoices;
};

Simulator3::Simulator3(const XmlSchema& schemaSet,
                       std::vector<SimUser> users,
                       SimOptions options,
                       std::function<UtcTime()> clock)
    : m_schema(schemaSet)
    , m_options(std::move(options))
    , m_clock(std::move(clock))
{
    for (SimUser& user : users)
        m_users.emplace(user.login, std::move(user));
}

bool Simulator3::servesPath(std::string_view path)
{
    return path.substr(0, kService3Prefix.size()) == kService3Prefix;
}

UtcTime Simulator3::simNow() const
{
    const std::lock_guard lock(m_mutex);
    return m_clock() + m_offset;
}

void Simulator3::advance(std::chrono::milliseconds step)
{
    const std::lock_guard lock(m_mutex);
    m_offset += step;
}

void Simulator3::expireTokens()
{
    const std::lock_guard lock(m_mutex);
    const UtcTime past = m_clock() + m_offset - 1ms;
    for (auto& [token, issued] : m_tokens)
        issued.validTo = std::min(issued.validTo, past);
}

SimExchange Simulator3::handle(std::string_view path, std::string_view body)
{
    SimExchange exchange = process(path, body);
    if (!exchange.body.empty())
        exchange.replySchemaValid = !m_schema.validate(exchange.body).has_value();
    return exchange;
}

SimExchange Simulator3::simulatedError(std::string_view path, std::string_view body)
{
    std::string requestId;
    Software software;
    std::string error;
    if (const XmlDocPtr document = parseXml(body, error)) {
        const xmlNode* root = xmlDocGetRootElement(document.get());
        requestId = childText(child(root, kCommon, "header"), kCommon, "requestId");
        software = softwareOf(root);
    } else {
        software = softwareOf(nullptr);
    }
    SimExchange exchange = errorExchange(operationOf(path),
                                         requestId,
                                         simNow(),
                                         kOperationFailed,
                                         "Simulated failure of the service",
                                         software);
    exchange.replySchemaValid = !m_schema.validate(exchange.body).has_value();
    return exchange;
}

SimExchange Simulator3::process(std::string_view path, std::string_view body)
{
    const UtcTime now = simNow();
    Request request;
    request.operation = operationOf(path);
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
    if (!isElement(request.root, kApi3, *expectedRoot))
        return fail(kInvalidRequest,
                    "The root element must be " + std::string(*expectedRoot) + " in the namespace "
                        + std::string(kApi3));
    if (const auto problem = m_schema.validate(request.document.get()))
        return fail(kInvalidRequest, "The request does not match the schema: " + *problem);

    const xmlNode* header = child(request.root, kCommon, "header");
    const xmlNode* user = child(request.root, kCommon, "user");
    request.software = softwareOf(request.root);
    request.requestId = childText(header, kCommon, "requestId");
    request.login = childText(user, kCommon, "login");
    if (childText(header, kCommon, "requestVersion") != "3.0")
        return fail(kRequestVersion, "The request version must be 3.0");
    if (const xmlNode* version = child(header, kCommon, "headerVersion");
        version != nullptr && textOf(version) != "1.0")
        return fail(kHeaderVersion, "The header version must be 1.0");

    const std::string timestampText = childText(header, kCommon, "timestamp");
    const auto timestamp = parseTimestamp(timestampText);
    const UtcTime realNow = m_clock();
    if (!timestamp || *timestamp < realNow - m_options.timestampTolerance
        || *timestamp > realNow + m_options.timestampTolerance)
        return fail(kInvalidTimestamp,
                    "The request time stamp is too far from the current time: " + timestampText);
    request.timestamp = *timestamp;

    const xmlNode* passwordHash = child(user, kCommon, "passwordHash");
    const xmlNode* signature = child(user, kCommon, "requestSignature");
    if (attributeOf(passwordHash, "cryptoType") != "SHA-512")
        return fail(kPasswordCrypto, "The password hash must be SHA-512");
    if (attributeOf(signature, "cryptoType") != "SHA3-512")
        return fail(kSignatureCrypto, "The request signature must be SHA3-512");

    if (request.operation == "manageInvoice") {
        int expected = 1;
        for (const xmlNode* item :
             children(child(request.root, kApi3, "invoiceOperations"), kApi3, "invoiceOperation")) {
            if (childText(item, kApi3, "index") != std::to_string(expected++))
                return fail(kIndexNotSequential, "The indices of the invoice operations are not sequential");
            std::string text = childText(item, kApi3, "invoiceData");
            auto decoded = base64DecodeStrict(text);
            if (!decoded)
                return fail(kInvalidRequest, "The invoice data is not valid base64");
            request.invoices.emplace_back(childText(item, kApi3, "invoiceOperation"), std::move(text));
            request.decodedInvoices.push_back(std::move(*decoded));
        }
    }

    const auto found = m_users.find(request.login);
    if (found == m_users.end() || found->second.taxNumber != childText(user, kCommon, "taxNumber")
        || textOf(passwordHash) != sha512Hex(found->second.password))
        return fail(kInvalidSecurityUser, "Unknown technical user, wrong password hash or tax number");
    std::string signedText = request.requestId;
    signedText += formatDateTime("yyyymmddhhnnss", request.timestamp, Zone::Utc);
    signedText += found->second.signatureKey;
    for (const auto& [operation, text] : request.invoices)
        signedText += sha3Hex(operation + text);
    if (textOf(signature) != sha3Hex(signedText))
        return fail(kInvalidSignature, "Wrong request signature");

    SimExchange exchange;
    if (request.operation == "tokenExchange")
        exchange = tokenExchange(request);
    else if (request.operation == "manageInvoice")
        exchange = manageInvoice(request);
    else if (request.operation == "queryInvoiceData")
        exchange = queryInvoiceData(request);
    else
        exchange = queryTransactionStatus(request);
    exchange.login = request.login;
    exchange.softwareDevTaxNumber =
        childText(child(request.root, kApi3, "software"), kApi3, "softwareDevTaxNumber");
    return exchange;
}

SimExchange Simulator3::tokenExchange(const Request& request)
{
    const SimUser& user = m_users.at(request.login);
    const std::string token = newExchangeToken();
    UtcTime now;
    UtcTime validTo;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        validTo = now + m_options.tokenValidity;
        std::erase_if(m_tokens,
                      [&](const auto& entry) { return entry.second.validTo < now - std::chrono::hours(1); });
        m_tokens[token] = Token{user.login, validTo, false};
    }
    Reply3 reply("TokenExchangeResponse", request.requestId, now);
    reply.result("OK", {}, {}, request.software);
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

Simulator3::Item Simulator3::checkInvoice(int index, const std::string& decoded, const SimUser& user) const
{
    Item item;
    item.index = index;
    std::string error;
    const XmlDocPtr document = parseXml(decoded, error);
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!document) {
        item.technical.push_back({"ERROR",
                                  "SCHEMA_VIOLATION",
                                  fitText("The invoice data is not well-formed XML: " + error, 1024)});
    } else if (!isElement(root, kData3, "InvoiceData")) {
        item.technical.push_back(
            {"ERROR",
             "SCHEMA_VIOLATION",
             "The invoice data must be an InvoiceData element of " + std::string(kData3)});
    } else if (const auto problem = m_schema.validate(document.get())) {
        item.technical.push_back({"ERROR", "SCHEMA_VIOLATION", fitText(*problem, 1024)});
    } else {
        item.invoiceNumber = childText(root, kData3, "invoiceNumber");
        const xmlNode* supplier = findElement(root, kData3, "supplierTaxNumber");
        const xmlNode* taxpayerId =
            supplier != nullptr ? findElement(supplier->children, kBase3, "taxpayerId") : nullptr;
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
    const auto isError = [](const Message& m) {
        return m.resultCode == "ERROR" || m.resultCode == "CRITICAL";
    };
    const bool failed = std::any_of(item.technical.begin(), item.technical.end(), isError)
                        || std::any_of(item.business.begin(), item.business.end(), isError);
    item.finalStatus = failed ? "ABORTED" : "DONE";
    return item;
}

SimExchange Simulator3::manageInvoice(const Request& request)
{
    const SimUser& user = m_users.at(request.login);
    const std::string tokenText = childText(request.root, kApi3, "exchangeToken");
    UtcTime now;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        const auto token = m_tokens.find(tokenText);
        std::string message;
        if (token == m_tokens.end() || token->second.login != request.login)
            message = "Unknown exchange token";
        else if (token->second.used)
            message = "The exchange token has been used already";
        else if (token->second.validTo < now)
            message = "The exchange token has expired";
        if (!message.empty()) {
            SimExchange exchange = errorExchange(
                request.operation, request.requestId, now, kInvalidExchangeToken, message, request.software);
            return exchange;
        }
        token->second.used = true;
    }

    Transaction transaction;
    transaction.login = request.login;
    transaction.submitted = now;
    for (std::size_t i = 0; i < request.decodedInvoices.size(); ++i) {
        transaction.items.push_back(checkInvoice(static_cast<int>(i + 1), request.decodedInvoices[i], user));
        transaction.items.back().invoice = request.invoices[i].second;
    }
    std::vector<std::string> numbers;
    for (const Item& item : transaction.items)
        numbers.push_back(item.invoiceNumber);
    const std::string transactionId = randomText(16, kIdAlphabet);
    {
        const std::lock_guard lock(m_mutex);
        m_transactions.emplace(transactionId, std::move(transaction));
    }
    Reply3 reply("ManageInvoiceResponse", request.requestId, now);
    reply.result("OK", {}, {}, request.software);
    add(reply.root(), "transactionId", transactionId);

    SimExchange exchange;
    exchange.body = reply.text();
    exchange.operation = request.operation;
    exchange.requestId = request.requestId;
    exchange.funcCode = "OK";
    exchange.transactionId = transactionId;
    exchange.invoiceNumbers = std::move(numbers);
    return exchange;
}

SimExchange Simulator3::queryTransactionStatus(const Request& request)
{
    const std::string transactionId = childText(request.root, kApi3, "transactionId");
    Transaction transaction;
    UtcTime now;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        const auto found = m_transactions.find(transactionId);
        if (found == m_transactions.end() || found->second.login != request.login)
            return errorExchange(request.operation,
                                 request.requestId,
                                 now,
                                 kInvalidRequest,
                                 "Unknown transaction: " + transactionId,
                                 request.software);
        transaction = found->second;
    }
    const auto age = now - transaction.submitted;
    const bool finished = age >= m_options.receivedFor + m_options.processingFor;
    const std::string pending = age < m_options.receivedFor ? "RECEIVED" : "PROCESSING";

    Reply3 reply("QueryTransactionStatusResponse", request.requestId, now);
    reply.result("OK", {}, {}, request.software);
    pugi::xml_node results = add(reply.root(), "processingResults");
    std::string firstStatus;
    for (const Item& item : transaction.items) {
        const std::string status = finished ? item.finalStatus : pending;
        if (firstStatus.empty())
            firstStatus = status;
        pugi::xml_node result = add(results, "processingResult");
        add(result, "index", std::to_string(item.index));
        add(result, "invoiceStatus", status);
        if (finished) {
            for (const Message& m : item.technical) {
                pugi::xml_node node = add(result, "technicalValidationMessages");
                add(node, "ns2:validationResultCode", m.resultCode);
                add(node, "ns2:validationErrorCode", fitText(m.errorCode, 100));
                add(node, "ns2:message", fitText(m.text, 1024));
            }
            for (const Message& m : item.business) {
                pugi::xml_node node = add(result, "businessValidationMessages");
                add(node, "validationResultCode", m.resultCode);
                add(node, "validationErrorCode", fitText(m.errorCode, 100));
                add(node, "message", fitText(m.text, 512));
            }
        }
        add(result, "compressedContentIndicator", "false");
    }
    add(results, "originalRequestVersion", "3.0");
    if (transaction.items.empty())
        reply.root().remove_child(results);

    SimExchange exchange;
    exchange.body = reply.text();
    exchange.operation = request.operation;
    exchange.requestId = request.requestId;
    exchange.funcCode = "OK";
    exchange.transactionId = transactionId;
    exchange.invoiceStatus = firstStatus;
    return exchange;
}

SimExchange Simulator3::queryInvoiceData(const Request& request)
{
    // As the authority: only invoices whose processing ended DONE are found, only by the users of
    // their supplier's tax number; the first such submission of the number is the one.
    const SimUser& user = m_users.at(request.login);
    const xmlNode* query = child(request.root, kApi3, "invoiceNumberQuery");
    const std::string number = childText(query, kApi3, "invoiceNumber");
    const bool outbound = childText(query, kApi3, "invoiceDirection") == "OUTBOUND";
    UtcTime now;
    std::optional<std::pair<std::string, Transaction>> found;
    const Item* foundItem = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        now = m_clock() + m_offset;
        for (const auto& [id, transaction] : m_transactions) {
            if (!outbound || now - transaction.submitted < m_options.receivedFor + m_options.processingFor
                || m_users.at(transaction.login).taxNumber != user.taxNumber
                || (found && found->second.submitted <= transaction.submitted))
                continue;
            for (const Item& item : transaction.items)
                if (item.finalStatus == "DONE" && item.invoiceNumber == number) {
                    found.emplace(id, transaction);
                    break;
                }
        }
        if (found)
            for (const Item& item : found->second.items)
                if (item.finalStatus == "DONE" && item.invoiceNumber == number) {
                    foundItem = &item;
                    break;
                }
    }

    Reply3 reply("QueryInvoiceDataResponse", request.requestId, now);
    reply.result("OK", {}, {}, request.software);
    if (foundItem != nullptr) {
        const Transaction& transaction = found->second;
        pugi::xml_node result = add(reply.root(), "invoiceDataResult");
        add(result, "invoiceData", foundItem->invoice);
        pugi::xml_node audit = add(result, "auditData");
        add(audit, "insdate", formatIsoUtc(transaction.submitted));
        add(audit, "insCusUser", transaction.login);
        add(audit, "source", "MGM");
        add(audit, "transactionId", found->first);
        add(audit, "index", std::to_string(foundItem->index));
        add(audit, "originalRequestVersion", "3.0");
        add(result, "compressedContentIndicator", "false");
    }

    SimExchange exchange;
    exchange.body = reply.text();
    exchange.operation = request.operation;
    exchange.requestId = request.requestId;
    exchange.funcCode = "OK";
    exchange.transactionId = foundItem != nullptr ? found->first : std::string();
    exchange.invoiceNumbers.push_back(number);
    return exchange;
}

std::string Simulator3::prefixApiElements(std::string_view replyXml, std::string_view prefix)
{
    pugi::xml_document document;
    if (!document.load_buffer(replyXml.data(), replyXml.size()))
        return std::string(replyXml);

    struct Renamer : pugi::xml_tree_walker
    {
        std::string prefix;

        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_element
                && std::string_view(node.name()).find(':') == std::string_view::npos)
                node.set_name((prefix + ":" + node.name()).c_str());
            return true;
        }
    } renamer;

    renamer.prefix = std::string(prefix);
    pugi::xml_node root = document.document_element();
    root.set_name((renamer.prefix + ":" + root.name()).c_str());
    if (pugi::xml_attribute xmlns = root.attribute("xmlns"))
        xmlns.set_name(("xmlns:" + renamer.prefix).c_str());
    root.traverse(renamer);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    StringWriter writer(out);
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out;
}

} // namespace fiscora::tools::navsim
