/*
 * Holds the simulator's users, tokens and transactions in memory and works out what the service
 * would say about them at a given time. No background work moves a transaction along: it keeps its
 * submission time and the final status of each item, and its progress is computed from the clock
 * when someone asks. Tokens, transactions and the clock offset are used under m_mutex, and
 * functions ending in Locked expect the caller to hold it. The users are filled in by the
 * constructor and read without the lock. Items must pass through conclude before addTransaction
 * stores them, because later lookups rely on finalStatus.
 */
#include "tools/navsim/sim_state.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/base64.h"
#include "common/sha512.h"
#include "tools/navsim/sim_xml.h"

namespace fiscora::tools::navsim {

using namespace std::chrono_literals;

namespace {

// Three AES blocks of 16 bytes, so a token from newExchangeToken needs no zero filling when it is
// encrypted.
constexpr std::size_t kTokenLength = 48;

// Lets a unique_ptr own the OpenSSL context, so it is freed on the throwing path too.
struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

SimExchange okExchange(std::string body, std::string_view operation, std::string_view requestId)
{
    SimExchange exchange;
    exchange.body = std::move(body);
    exchange.operation = std::string(operation);
    exchange.requestId = std::string(requestId);
    exchange.funcCode = "OK";
    return exchange;
}

SimExchange errorRecord(std::string body,
                        int status,
                        std::string_view operation,
                        std::string_view requestId,
                        std::string_view errorCode,
                        std::string_view message)
{
    SimExchange exchange;
    exchange.status = status;
    exchange.body = std::move(body);
    exchange.operation = std::string(operation);
    exchange.requestId = std::string(requestId);
    exchange.funcCode = "ERROR";
    exchange.errorCode = std::string(errorCode);
    exchange.message = fitText(message, 1024);
    return exchange;
}

// A request without an id still needs one in its reply: "NAVSIM" and 20 random characters, 26 in
// all.
std::string replyRequestId(std::string_view requestId)
{
    return requestId.empty() ? "NAVSIM" + randomText(20, kIdAlphabet) : std::string(requestId);
}

// `alphabet` must not be empty, since its size is the divisor below. Throws std::runtime_error
// when OpenSSL can't supply random bytes.
std::string randomText(std::size_t length, std::string_view alphabet)
{
    std::string bytes(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(length)) != 1)
        throw std::runtime_error("no random bytes");
    std::string text(length, ' ');
    // Each byte picks a character by remainder: with 16 characters, byte 200 picks index 8.
    // Without the unsigned cast a byte above 127 could turn negative and index wrongly.
    for (std::size_t i = 0; i < length; ++i)
        text[i] = alphabet[static_cast<unsigned char>(bytes[i]) % alphabet.size()];
    return text;
}

// A path without a slash is returned whole. One ending in a slash gives an empty name, which
// requestRootOf turns down.
std::string operationOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string newExchangeToken()
{
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string token = randomText(36, hex);
    // Overwrites four of the 36 random digits to give the 8-4-4-4-12 grouping of a UUID.
    token[8] = token[13] = token[18] = token[23] = '-';
    token[14] = '4'; // the UUID version digit, for the look of it
    return token + randomText(kTokenLength - 36, kIdAlphabet);
}

// The key's length chooses the cipher: up to 16 bytes AES-128, 17 to 24 AES-192, longer AES-256,
// with anything past 32 bytes dropped. Shorter keys are filled with zero bytes, so a 20-byte key
// becomes 24 bytes for AES-192.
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
    // Rounds up to whole blocks with zero bytes: 48 stays 48, 50 becomes 64. Cipher padding is
    // switched off below, so the length must be a multiple of 16.
    plain.resize((plain.size() + 15) / 16 * 16, '\0');

    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    // One block more than the input, as room for what EVP_EncryptUpdate may write; the surplus is
    // cut off afterwards.
    std::string encrypted(plain.size() + 16, '\0');
    int written = 0;
    // Padding can be switched off once the context is initialised, and must be before data goes
    // in. With whole blocks and no padding, EVP_EncryptUpdate writes the entire result, so no
    // final call is needed.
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
        throw std::runtime_error("AES encryption failed");
    encrypted.resize(static_cast<std::size_t>(written));
    return base64Encode(encrypted);
}

// The comparison is exact, so the hash must use the same letter case as sha512Hex.
bool hasPasswordHash(const SimUser& user, std::string_view passwordHash)
{
    return passwordHash == sha512Hex(user.password);
}

// The parts are joined without separators, the time in UTC: 5 March 2024 07:08:09 becomes
// 20240305070809 between the request id and the key.
std::string signatureBase(std::string_view requestId, UtcTime timestamp, const SimUser& user)
{
    std::string text(requestId);
    text += formatDateTime("yyyymmddhhnnss", timestamp, Zone::Utc);
    text += user.signatureKey;
    return text;
}

// A missing supplier number adds no message. A mismatch adds a business error, which makes
// conclude abort the item, so this has to run before conclude.
void checkSupplier(InvoiceItem& item,
                   const std::optional<std::string>& supplierTaxpayerId,
                   const SimUser& user)
{
    if (supplierTaxpayerId && *supplierTaxpayerId != user.taxNumber)
        item.business.push_back({"ERROR",
                                 "INVALID_SUPPLIER_TAX_NUMBER",
                                 "The supplier tax number differs from the technical user's tax number"});
}

// ---- the state ----

SimState::SimState(std::vector<SimUser> users, SimOptions options, std::function<UtcTime()> clock)
    : m_options(std::move(options))
    , m_clock(std::move(clock))
{
    // Uses the members, because the parameters have been moved from by now.
    if (m_options.frozenClock)
        m_frozenAt = m_clock();
    // If two users share a login the first one stays, since emplace doesn't replace an entry.
    for (SimUser& user : users)
        m_users.emplace(user.login, std::move(user));
}

UtcTime SimState::now() const
{
    const std::lock_guard lock(m_mutex);
    return nowLocked();
}

// Compares with the real clock rather than the simulator's, so that advance() or a frozen clock
// doesn't cause correctly stamped requests to be refused. Both limits are inclusive: with a
// tolerance of five minutes, a stamp exactly five minutes old passes.
bool SimState::timestampAcceptable(UtcTime timestamp) const
{
    const UtcTime realNow = m_clock();
    return timestamp >= realNow - m_options.timestampTolerance
           && timestamp <= realNow + m_options.timestampTolerance;
}

void SimState::advance(std::chrono::milliseconds step)
{
    const std::lock_guard lock(m_mutex);
    // Steps add up. Stored times stay as they are; tokens and transactions age because later
    // readings of the clock include the offset.
    m_offset += step;
}

void SimState::expireTokens()
{
    const std::lock_guard lock(m_mutex);
    // useToken still accepts a token whose validTo equals the present, so the end is put one
    // millisecond earlier. Taking the minimum keeps an end that has already passed from moving
    // later.
    const UtcTime past = nowLocked() - 1ms;
    for (auto& [token, issued] : m_tokens)
        issued.validTo = std::min(issued.validTo, past);
}

// An unknown login and a wrong tax number both give nullptr, so the caller can't tell them apart.
// The pointer leads into m_users and belongs to the state.
const SimUser* SimState::user(const std::string& login, std::string_view taxNumber) const
{
    const auto found = m_users.find(login);
    return found != m_users.end() && found->second.taxNumber == taxNumber ? &found->second : nullptr;
}

SimState::IssuedToken SimState::issueToken(const std::string& login)
{
    IssuedToken issued{newExchangeToken(), {}, {}};
    const std::lock_guard lock(m_mutex);
    issued.validFrom = nowLocked();
    issued.validTo = issued.validFrom + m_options.tokenValidity;
    // Forget tokens that ran out more than an hour ago.
    std::erase_if(m_tokens, [&](const auto& entry) { return entry.second.validTo < issued.validFrom - 1h; });
    // Tokens that ran out within the last hour are still in the map, which lets useToken answer
    // Expired for them rather than Unknown.
    m_tokens[issued.token] = TokenRecord{login, issued.validTo, false};
    return issued;
}

// Checks and marks the token under one lock, so two simultaneous requests can't both spend it.
// Another user's token counts as Unknown, and a spent token reports Used even after it has run
// out. A failed attempt leaves the token unmarked.
SimState::TokenUse SimState::useToken(const std::string& token, const std::string& login)
{
    const std::lock_guard lock(m_mutex);
    TokenUse use{nowLocked(), TokenProblem::None, {}};
    const auto found = m_tokens.find(token);
    if (found == m_tokens.end() || found->second.login != login)
        use = {use.now, TokenProblem::Unknown, "Unknown exchange token"};
    else if (found->second.used)
        use = {use.now, TokenProblem::Used, "The exchange token has been used already"};
    else if (found->second.validTo < use.now)
        use = {use.now, TokenProblem::Expired, "The exchange token has expired"};
    else
        found->second.used = true;
    return use;
}

std::string SimState::addTransaction(Transaction transaction)
{
    const std::string id = randomText(16, kIdAlphabet);
    const std::lock_guard lock(m_mutex);
    m_transactions.emplace(id, std::move(transaction));
    return id;
}

// Returns a copy, so the caller can read it after the lock is released while decideAnnulment may
// be changing the stored one. The login must be the one that submitted; for any other the
// transaction looks as if it didn't exist.
SimState::TransactionLookup SimState::transaction(const std::string& id, const std::string& login) const
{
    const std::lock_guard lock(m_mutex);
    TransactionLookup lookup{nowLocked(), std::nullopt};
    const auto found = m_transactions.find(id);
    if (found != m_transactions.end() && found->second.login == login)
        lookup.transaction = found->second;
    return lookup;
}

bool SimState::numberTaken(const std::string& taxNumber, const std::string& invoiceNumber) const
{
    const std::lock_guard lock(m_mutex);
    return validReportLocked(taxNumber, invoiceNumber, true);
}

namespace {

// Looks at the stored final statuses, which are known from the start, even while the service would
// still show PROCESSING. True for a transaction without items.
bool allDone(const Transaction& transaction)
{
    return std::all_of(transaction.items.begin(), transaction.items.end(), [](const InvoiceItem& item) {
        return item.finalStatus == "DONE";
    });
}

bool refersTo(const Transaction& transaction, const std::string& invoiceNumber)
{
    return std::any_of(transaction.items.begin(), transaction.items.end(), [&](const InvoiceItem& item) {
        return item.invoiceNumber == invoiceNumber;
    });
}

} // namespace

// Annulments submitted before `reportedAt` don't count, so a number can be reported again.
// Reported at 10:00, annulled at 11:00 and reported again at 12:00, the first report is annulled
// and the second stands. The tax number is compared, not the login, so another user of the same
// taxpayer can annul.
bool SimState::annulledLocked(const std::string& taxNumber,
                              const std::string& invoiceNumber,
                              UtcTime reportedAt,
                              UtcTime now) const
{
    for (const auto& [id, transaction] : m_transactions)
        if (transaction.annulment && transaction.submitted >= reportedAt
            && m_users.at(transaction.login).taxNumber == taxNumber && refersTo(transaction, invoiceNumber)
            && annulmentVerificationAt(transaction, now) == "VERIFICATION_DONE")
            return true;
    return false;
}

// Takes no lock, as it reads just its arguments and the options. Empty means the transaction is no
// annulment or is still being processed.
std::string SimState::annulmentVerificationAt(const Transaction& transaction, UtcTime now) const
{
    if (!transaction.annulment || !isFinished(transaction, now))
        return {};
    if (!allDone(transaction))
        return "NOT_VERIFIABLE";
    // With confirmAnnulments set, a finished annulment goes straight to this state without being
    // pending, so decideAnnulment answers NotPending for it.
    if (transaction.decision == AnnulmentDecision::Confirmed || m_options.confirmAnnulments)
        return "VERIFICATION_DONE";
    if (transaction.decision == AnnulmentDecision::Rejected)
        return "VERIFICATION_REJECTED";
    return "VERIFICATION_PENDING";
}

SimState::DecisionProblem SimState::decideAnnulment(const std::string& id, bool confirm)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_transactions.find(id);
    if (found == m_transactions.end() || !found->second.annulment)
        return DecisionProblem::Unknown;
    Transaction& transaction = found->second;
    const UtcTime now = nowLocked();
    // A decision is accepted once, between the end of processing and the first answer. After it
    // the state is VERIFICATION_DONE or VERIFICATION_REJECTED, so a second call ends here.
    if (annulmentVerificationAt(transaction, now) != "VERIFICATION_PENDING")
        return DecisionProblem::NotPending;
    transaction.decision = confirm ? AnnulmentDecision::Confirmed : AnnulmentDecision::Rejected;
    transaction.decidedAt = now;
    return DecisionProblem::None;
}

// An annulment counts from its submission until it is decided. Those with an aborted item are
// skipped, since they will end as NOT_VERIFIABLE and wait for no one.
bool SimState::annulmentInProgress(const std::string& taxNumber, const std::string& invoiceNumber) const
{
    const std::lock_guard lock(m_mutex);
    const UtcTime now = nowLocked();
    for (const auto& [id, transaction] : m_transactions) {
        if (!transaction.annulment || m_users.at(transaction.login).taxNumber != taxNumber
            || !refersTo(transaction, invoiceNumber) || !allDone(transaction))
            continue;
        const std::string state = annulmentVerificationAt(transaction, now);
        // Non-annulments were skipped above, so an empty state here means processing hasn't ended
        // yet.
        if (state.empty() || state == "VERIFICATION_PENDING")
            return true;
    }
    return false;
}

// Accepts a report of any operation, whereas numberTaken looks at CREATE alone.
bool SimState::reportValid(const std::string& taxNumber, const std::string& invoiceNumber) const
{
    const std::lock_guard lock(m_mutex);
    return validReportLocked(taxNumber, invoiceNumber, false);
}

// Doesn't wait for processing to finish: a report that will end as DONE counts from its
// submission, so a number is taken while its first invoice is still RECEIVED. Each report is
// tested against annulments with its own submission time, so one annulled report doesn't hide a
// later valid one.
bool SimState::validReportLocked(const std::string& taxNumber,
                                 const std::string& invoiceNumber,
                                 bool invoicesOnly) const
{
    const UtcTime now = nowLocked();
    for (const auto& [id, transaction] : m_transactions) {
        if (transaction.annulment || m_users.at(transaction.login).taxNumber != taxNumber)
            continue;
        for (const InvoiceItem& item : transaction.items)
            if ((!invoicesOnly || item.operation == "CREATE") && item.finalStatus == "DONE"
                && item.invoiceNumber == invoiceNumber
                && !annulledLocked(taxNumber, invoiceNumber, transaction.submitted, now))
                return true;
    }
    return false;
}

// Covers the transactions of every user with the same tax number, both limits included. The login
// must exist, as at() throws otherwise.
std::vector<SimState::ListedTransaction>
SimState::transactionsBetween(const std::string& login, UtcTime from, UtcTime to) const
{
    const std::string& taxNumber = m_users.at(login).taxNumber;
    std::vector<ListedTransaction> listed;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [id, transaction] : m_transactions)
            if (transaction.submitted >= from && transaction.submitted <= to
                && m_users.at(transaction.login).taxNumber == taxNumber)
                listed.push_back({id, transaction});
    }
    // The map is keyed by random ids, so its order says nothing about time. Sorting works on the
    // copies, after the lock has been released.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return a.transaction.submitted < b.transaction.submitted;
    });
    return listed;
}

bool SimState::isFinished(const Transaction& transaction, UtcTime now) const
{
    return now - transaction.submitted >= m_options.receivedFor + m_options.processingFor;
}

// With receivedFor at 2 s and processingFor at 3 s, an item is RECEIVED at 1 s, PROCESSING from 2
// s and shows its final status from 5 s on.
std::string SimState::statusAt(const Transaction& transaction, const InvoiceItem& item, UtcTime now) const
{
    if (isFinished(transaction, now))
        return item.finalStatus;
    return now - transaction.submitted < m_options.receivedFor ? "RECEIVED" : "PROCESSING";
}

// Finds the earliest submitted report of the number that is processed, DONE and not annulled, from
// any user of the same taxpayer. Unlike numberTaken it waits for processing to end, so a number
// can be taken before its data can be queried.
SimState::InvoiceLookup SimState::findInvoice(const std::string& login,
                                              const std::string& invoiceNumber) const
{
    const std::string& taxNumber = m_users.at(login).taxNumber;
    const std::lock_guard lock(m_mutex);
    InvoiceLookup lookup{nowLocked(), std::nullopt};
    // Items may have an empty number, and an empty search would match them.
    if (invoiceNumber.empty())
        return lookup;
    for (const auto& [id, transaction] : m_transactions) {
        // The annulment test comes last because it walks through all the transactions again; the
        // cheaper tests rule most out first, including those no earlier than the one already
        // found.
        if (transaction.annulment || !isFinished(transaction, lookup.now)
            || m_users.at(transaction.login).taxNumber != taxNumber
            || (lookup.found && lookup.found->transaction.submitted <= transaction.submitted)
            || annulledLocked(taxNumber, invoiceNumber, transaction.submitted, lookup.now))
            continue;
        const auto item =
            std::find_if(transaction.items.begin(), transaction.items.end(), [&](const InvoiceItem& i) {
                return i.finalStatus == "DONE" && i.invoiceNumber == invoiceNumber;
            });
        if (item != transaction.items.end())
            lookup.found = FoundInvoice{id, transaction, *item};
    }
    return lookup;
}

// Settles the final status, so it must run after the other checks have added their messages. The
// steps add to one another instead of stopping at the first error, so an item can collect several.
// numberTaken locks the mutex, so the caller must not hold it.
void SimState::conclude(InvoiceItem& item, std::string_view decoded, const std::string& taxNumber) const
{
    // Uniqueness is tested for new invoices with a number and no technical message of any kind.
    if (item.operation == "CREATE" && !item.invoiceNumber.empty() && item.technical.empty()
        && numberTaken(taxNumber, item.invoiceNumber))
        item.business.push_back(
            {"ERROR",
             "INVOICE_NUMBER_NOT_UNIQUE",
             "The tax number has already reported an invoice numbered " + item.invoiceNumber});
    // Each listed text found adds its own error. An empty text would match every invoice.
    for (const std::string& text : m_options.abortIf)
        if (decoded.find(text) != std::string_view::npos)
            item.business.push_back(
                {"ERROR", "SIMULATED_ABORT", "Refused because the invoice contains " + text});
    // Warnings are reported with the item but don't change its final status.
    for (const std::string& text : m_options.warnIf)
        if (decoded.find(text) != std::string_view::npos)
            item.business.push_back(
                {"WARN", "SIMULATED_WARNING", "Warning because the invoice contains " + text});
    const auto isError = [](const ValidationMessage& m) {
        return m.resultCode == "ERROR" || m.resultCode == "CRITICAL";
    };
    // One ERROR or CRITICAL message in either list is enough to abort; other codes, such as WARN,
    // still end as DONE.
    const bool failed = std::any_of(item.technical.begin(), item.technical.end(), isError)
                        || std::any_of(item.business.begin(), item.business.end(), isError);
    item.finalStatus = failed ? "ABORTED" : "DONE";
}

} // namespace fiscora::tools::navsim
