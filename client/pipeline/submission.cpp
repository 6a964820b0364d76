#include "client/pipeline/submission.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "client/nav/invoice_api.h"
#include "client/nav/invoice_service.h"
#include "client/nav/invoice_service3.h"
#include "client/nav/schema_check.h"
#include "client/nav/trace_file.h"
#include "client/pipeline/in_flight3.h"
#include "client/pipeline/mirror_sync.h"
#include "client/pipeline/submission3.h"
#include "client/pipeline/submission_attempts.h"
#include "client/pipeline/submission_outcome.h"
#include "client/store/invoice_reasons.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/authority_endpoints.h"
#include "common/date_time.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::pipeline {
namespace {

constexpr std::string_view kNow = "STRFTIME('%Y-%m-%d %H:%M:%f', 'now')";

/// A failure of a pass step whose text goes to the message queue.
class PassFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

void configure(nav::TInvoiceService& service, store::TdmMain& dm, bool withDevTaxNumber)
{
    service.ServerUri = dm.serverUri();
    service.ServicePath = std::string(kServicePath);
    service.Timeout = dm.serverTimeout();
    service.ConnectionType = nav::connectionTypeFromSetting(dm.commInterface());
    service.TraceFolder = dm.programFolder();
    service.setSoftwareIdentity(dm.softwareIdentity(), withDevTaxNumber);
}

std::string revealed(store::TdmMain& dm, const std::string& stored, std::string_view taxNumber)
{
    auto plain = dm.revealSecret(stored);
    if (!plain)
        throw PassFailure("A(z) " + std::string(taxNumber)
                          + " adószámú technikai felhasználó titkos adatai ezen a gépen nem olvashatók!\r\n"
                            "Kérem rögzítse újra a felhasználót a beállításokban.");
    return std::move(*plain);
}

// The credentials of a row of v_files whose columns are tax_number, username, password, xml_key
// and xml_public_key.
nav::NavCredentials credentialsOf(store::TdmMain& dm, const store::Statement& row)
{
    const std::string taxNumber = row.text("tax_number");
    return {row.text("username"),
            revealed(dm, row.text("password"), taxNumber),
            revealed(dm, row.text("xml_key"), taxNumber),
            revealed(dm, row.text("xml_public_key"), taxNumber),
            taxNumber};
}

[[noreturn]] void communicationFailure(store::TdmMain& dm, const std::string& detail)
{
    dm.cycleFlags().commError = true;
    throw PassFailure("Hiba a NAV szerverrel történő kommunikációban!\r\n" + detail);
}

// A token exchange whose failure (refused, failed exchange or a reply that is not XML) is a
// communication error.
nav::TExchangeToken
exchangeToken(store::TdmMain& dm, nav::TInvoiceService& service, nav::InvoiceApi& api, bool requireToken)
{
    nav::TExchangeToken token;
    bool ok = false;
    try {
        ok = api.TokenExchange(token);
    } catch (const nav::NavXmlError& e) {
        communicationFailure(dm, e.what());
    }
    if (!ok || (requireToken && trimBlanks(token.Token).empty()))
        communicationFailure(dm, service.LastResult.Message);
    return token;
}

// The tray message of an invoice the authority did not accept, with the reasons of its reply.
std::string abortedMessage(const std::string& invoiceNumber, const std::string& replyXml)
{
    std::string text = std::string(user_text::kInvoiceAbortedBefore) + invoiceNumber
                       + std::string(user_text::kInvoiceAbortedAfter);
    const std::string reasons = store::reasonsText(store::invoiceReasons(std::nullopt, replyXml), "\r\n");
    if (!reasons.empty())
        text += "\r\n" + reasons;
    return text;
}

void queueUnlessCommError(store::TdmMain& dm, const std::string& text)
{
    if (!dm.cycleFlags().commError)
        dm.PendingMessages().push(text);
}

struct SendRow
{
    std::int64_t id = 0;
    std::string invoiceNumber;
};

struct SendList
{
    std::vector<SendRow> due;
    int waiting = 0; // rows whose next try is later
};

SendList readSendList(store::TdmMain& dm)
{
    SendList list;
    const auto guard = dm.lock();
    ensureAttemptTable(dm.db());
    auto rows = dm.db().prepare(
        "select v.id, v.invoice_number, a.next_try is not null and a.next_try > " + std::string(kNow)
        + " from v_files v left join submission_attempts a on a.file_id = v.id "
          "where v.supplier_name is not null "
          "and (v.send_timestamp is null or v.send_status is null or v.send_status <> 'OK') "
          "and (v.send_status is null or v.send_status <> 'ERROR') order by v.id");
    while (rows.step()) {
        if (rows.int64(2) != 0)
            ++list.waiting;
        else
            list.due.push_back({rows.int64(0), rows.text(1)});
    }
    return list;
}

// Runs one update of a `files` row as its own transaction and returns the time stamp column that
// the update set, as stored. `timeColumn` is a constant of this file. `also` runs on the store in
// the same commit, after the update.
template <class Bind, class Also>
std::string updateRow(store::TdmMain& dm,
                      std::int64_t id,
                      const std::string& sql,
                      std::string_view timeColumn,
                      Bind bind,
                      Also also)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    auto update = dm.db().prepare(sql);
    bind(update);
    update.bindInt(":id", id).execute();
    also(dm.db());
    auto row = dm.db().prepare("select " + std::string(timeColumn) + " from files where id = :id");
    row.bindInt(":id", id);
    std::string stored = row.step() ? row.text(0) : std::string();
    tx.commit();
    return stored;
}

// What a submission's row keeps: its send columns.
struct SendRecord
{
    std::string status; // send_status
    std::string token;
    std::optional<std::string> request; // masked; unknown after a restart
    std::optional<std::string> reply;
    std::optional<std::string> transactionId;
};

// Stores the end of a submission (accepted, or refused for good) and ends its attempt record in
// the same commit; returns the stored send time.
std::string storeSent(store::TdmMain& dm, std::int64_t id, const SendRecord& record)
{
    const auto bindOptional =
        [](store::Statement& st, const char* name, const std::optional<std::string>& value) {
            if (value)
                st.bindText(name, *value);
            else
                st.bindNull(name);
        };
    return updateRow(
        dm,
        id,
        "update files set send_timestamp = " + std::string(kNow)
            + ", send_status = :status, send_token = :token, send_xml = :request, "
              "send_reply_xml = :reply, transaction_id = :transaction where id = :id",
        "send_timestamp",
        [&](store::Statement& update) {
            update.bindText(":status", record.status).bindText(":token", record.token);
            bindOptional(update, ":request", record.request);
            bindOptional(update, ":reply", record.reply);
            bindOptional(update, ":transaction", record.transactionId);
        },
        [id](store::Database& db) { endAttempt(db, id); });
}

// Stores a successful status query; returns the stored query time. A `warning` read from the
// reply overrides what the store's own rule found in it (that rule reads 1.0 replies only).
std::string storeQueried(store::TdmMain& dm,
                         std::int64_t id,
                         const std::string& status,
                         const nav::TExchangeToken& token,
                         const std::string& replyXml,
                         std::optional<bool> warning)
{
    return updateRow(
        dm,
        id,
        "update files set query_timestamp = " + std::string(kNow)
            + ", query_status = :status, query_token = :token, query_reply_xml = :reply where id = :id",
        "query_timestamp",
        [&](store::Statement& update) {
            update.bindText(":status", status).bindText(":token", token.Token).bindText(":reply", replyXml);
        },
        [&](store::Database& db) {
            if (warning)
                db.prepare("update files set warning = :warning where id = :id")
                    .bindInt(":warning", *warning ? 1 : 0)
                    .bindInt(":id", id)
                    .execute();
        });
}

struct InvoiceToSend
{
    std::string command;
    std::string file;
    std::string invoiceNumber;
    nav::NavCredentials credentials;
};

// The row with its technical user; nullopt when the row is gone or has no technical user.
std::optional<InvoiceToSend> readInvoiceToSend(store::TdmMain& dm, std::int64_t id)
{
    const auto guard = dm.lock();
    auto row = dm.db().prepare(
        "select tax_number, command, username, password, xml_key, xml_public_key, file, supplier_name, "
        "invoice_number from v_files where id = :id");
    row.bindInt(":id", id);
    if (!row.step() || row.isNull("supplier_name"))
        return std::nullopt;
    return InvoiceToSend{
        row.text("command"), row.text("file"), row.text("invoice_number"), credentialsOf(dm, row)};
}

constexpr std::size_t kMaxQueryNumberLength = 50; // characters of invoiceQuery/invoiceNumber

void mirrorSent(store::TdmMain& dm,
                std::int64_t id,
                const std::string& sendTimestamp,
                const std::string& status)
{
    if (dm.IsStatusMirrorEnabled() && !mirrorUpdateSent(dm, id, sendTimestamp, status))
        throw PassFailure(mirrorRecordMissingText(id));
}

// 1.0 asks for the invoice number: the authority lists an invoice once it is processed and DONE.
SubmissionSearch lookUpByNumber(nav::TInvoiceService& service,
                                nav::InvoiceApi& api,
                                const InvoiceToSend& invoice,
                                const std::string& payload)
{
    const std::string number(trimBlanks(invoice.invoiceNumber));
    // A number the query cannot carry cannot be at the authority either: its data would not
    // pass the invoice schema.
    const auto characters =
        std::count_if(invoice.invoiceNumber.begin(), invoice.invoiceNumber.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
    SubmissionSearch lookup;
    if (number.empty() || static_cast<std::size_t>(characters) > kMaxQueryNumberLength) {
        lookup.answered = true;
        return lookup;
    }
    nav::TInvoiceService::StoredInvoice stored;
    try {
        lookup.answered = api.queryInvoiceData(invoice.invoiceNumber, stored);
        if (!lookup.answered)
            lookup.problem = exchangeFailure("queryInvoiceData", service.LastResult);
    } catch (const nav::NavXmlError& e) {
        lookup.problem = std::string("queryInvoiceData: ") + e.what();
    }
    // Ours when it holds the bytes sent: the invoice data of this version, or the document itself
    // when the version was switched while the invoice was on its way.
    if (lookup.answered && stored.found && (stored.invoice == payload || stored.invoice == invoice.file)) {
        lookup.transactionId = stored.transactionId;
        lookup.replyXml = service.LastResult.ReplyXml;
    }
    return lookup;
}

// 3.0 lists the transactions received since the attempt: a submission is found whatever its
// processing state, also one the authority aborted.
SubmissionSearch lookUpInTransactions(store::TdmMain& dm,
                                      nav::TInvoiceService& service,
                                      nav::TInvoiceService3& api,
                                      const InvoiceToSend& invoice,
                                      const std::string& payload,
                                      const Attempt& attempt)
{
    const UtcTime now = service.Clock();
    const UtcTime sentAt = parseStoreTimestamp(attempt.started).value_or(now);
    try {
        return findSubmission3(dm, api, sentAt, now, {payload, invoice.file}, invoice.command == "A");
    } catch (const nav::NavXmlError& e) {
        SubmissionSearch failed;
        failed.problem = std::string("queryTransactionStatus: ") + e.what();
        return failed;
    }
}

// Asks the authority about an invoice whose submission may have reached it. True when it is to be
// sent (again) now.
bool resolveInFlight(store::TdmMain& dm,
                     nav::TInvoiceService& service,
                     nav::InvoiceApi& api,
                     std::int64_t id,
                     const InvoiceToSend& invoice,
                     const std::string& payload,
                     const Attempt& attempt)
{
    const SubmissionSearch lookup =
        api.version3() != nullptr
            ? lookUpInTransactions(dm, service, *api.version3(), invoice, payload, attempt)
            : lookUpByNumber(service, api, invoice, payload);
    if (lookup.answered && !lookup.transactionId.empty()) {
        const std::string sendTimestamp =
            storeSent(dm, id, {"OK", attempt.token, attempt.request, lookup.replyXml, lookup.transactionId});
        dm.cycleFlags().statusListEmpty = false;
        dm.WriteLog("DM",
                    "SEND_XML",
                    "Invoice " + std::to_string(id) + " found at the authority: transaction "
                        + lookup.transactionId);
        mirrorSent(dm, id, sendTimestamp, "OK");
        return false;
    }
    if (lookup.answered && attempt.settled)
        return true; // the authority has none of it
    postpone(dm,
             id,
             kSending,
             attempt.attempts + 1,
             lookup.answered ? "not at the authority yet" : lookup.problem,
             std::nullopt);
    return false;
}

// What is submitted for the row: the document as taken in 1.0 (unless it is 3.0 invoice data),
// its invoice data in 3.0; nullopt when the document cannot be sent in the version (the row is
// then marked as a wrong invoice).
std::optional<std::string>
payloadOf(store::TdmMain& dm, const nav::InvoiceApi& api, std::int64_t id, const InvoiceToSend& invoice)
{
    std::optional<std::string> data;
    if (!api.isVersion3()) {
        data = documentForApi10(dm, id, invoice.invoiceNumber, invoice.file);
    } else {
        // Without its schemas no document can be checked: the row waits, it is not marked wrong.
        try {
            static_cast<void>(nav::schemaSet3());
        } catch (const std::runtime_error& e) {
            throw PassFailure(std::string("A 3.0-s számlaadatok sémái nem olvashatók:\r\n") + e.what());
        }
        data = invoice.command == "A"
                   ? annulmentDataForApi3(dm, id, invoice.invoiceNumber, invoice.file)
                   : invoiceDataForApi3(
                       dm, id, invoice.credentials.taxNumber, invoice.invoiceNumber, invoice.file);
    }
    if (!data) {
        const auto guard = dm.lock();
        endAttempt(dm.db(), id);
    }
    return data;
}

void submit(store::TdmMain& dm,
            nav::TInvoiceService& service,
            nav::InvoiceApi& api,
            std::int64_t id,
            const InvoiceToSend& invoice,
            const std::string& payload,
            const Attempt& attempt)
{
    const nav::TExchangeToken token = exchangeToken(dm, service, api, true);
    markSending(dm, id, token.Token, attempt.attempts);
    std::string transactionId;
    bool accepted = false;
    std::optional<std::string> unreadable;
    try {
        accepted = api.ManageInvoice(token, invoiceCommand(invoice.command), payload, transactionId);
    } catch (const nav::NavXmlError& e) {
        unreadable = e.what();
    }
    const nav::NavResult& result = service.LastResult;
    const std::string request = nav::maskPasswordHash(result.RequestXml);
    switch (classifySubmission(result, accepted, !unreadable, transactionId)) {
    case SendOutcome::Accepted: {
        const std::string sendTimestamp =
            storeSent(dm, id, {result.FuncCode, token.Token, request, result.ReplyXml, transactionId});
        dm.cycleFlags().statusListEmpty = false;
        mirrorSent(dm, id, sendTimestamp, result.FuncCode);
        break;
    }
    case SendOutcome::Refused: {
        const std::string reason = refusalReason(result);
        const std::string sendTimestamp =
            storeSent(dm, id, {"ERROR", token.Token, request, refusalReply(result), std::nullopt});
        dm.WriteLog("DM", "SEND_XML", "Invoice " + std::to_string(id) + " refused: " + reason);
        dm.PendingMessages().push("A NAV elutasította a(z) " + invoice.invoiceNumber + " számla beküldését: "
                                  + reason + "\r\nA számla nem kerül újra beküldésre.");
        mirrorSent(dm, id, sendTimestamp, "ERROR");
        break;
    }
    case SendOutcome::RefusedForNow:
        postpone(dm, id, kWaiting, attempt.attempts + 1, refusalReason(result), std::nullopt);
        break;
    case SendOutcome::Unknown:
        postpone(dm,
                 id,
                 kSending,
                 attempt.attempts + 1,
                 unreadable ? *unreadable
                            : "no usable reply (HTTP " + std::to_string(result.HttpStatus) + ")",
                 request);
        if (unreadable)
            throw PassFailure(*unreadable);
        break;
    }
}

// ---- an invoice sent twice ----

bool refusedForTakenNumber(const std::string& replyXml)
{
    const auto reasons = store::invoiceReasons(std::nullopt, replyXml);
    return std::any_of(reasons.begin(), reasons.end(), [](const store::InvoiceReason& reason) {
        return reason.code == "INVOICE_NUMBER_NOT_UNIQUE";
    });
}

// The transaction, other than `refused`, under which the authority holds the row's invoice with
// exactly the bytes the row sends; nullopt when it holds none or another invoice of that number.
std::optional<std::string> earlierReport(store::TdmMain& dm,
                                         nav::TInvoiceService& service,
                                         nav::InvoiceApi& api,
                                         std::int64_t id,
                                         const std::string& refused)
{
    const auto invoice = readInvoiceToSend(dm, id);
    if (!invoice)
        return std::nullopt;
    const auto payload = payloadOf(dm, api, id, *invoice);
    if (!payload)
        return std::nullopt;
    const SubmissionSearch lookup = lookUpByNumber(service, api, *invoice, *payload);
    if (!lookup.answered || lookup.transactionId.empty() || lookup.transactionId == refused)
        return std::nullopt;
    return lookup.transactionId;
}

void repointTransaction(store::TdmMain& dm, std::int64_t id, const std::string& transactionId)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    dm.db()
        .prepare("update files set transaction_id = :t where id = :id")
        .bindText(":t", transactionId)
        .bindInt(":id", id)
        .execute();
    dm.WriteLog("DM",
                "QUERY_XML",
                "Invoice " + std::to_string(id) + " was reported earlier: transaction " + transactionId
                    + " followed");
    tx.commit();
}

} // namespace

std::string_view invoiceCommand(std::string_view letter)
{
    if (letter == "A")
        return "ANNUL";
    if (letter == "C")
        return "CREATE";
    if (letter == "M")
        return "MODIFY";
    if (letter == "S")
        return "STORNO";
    return {};
}

bool SendInvoice(store::TdmMain& dm, std::int64_t id)
{
    try {
        nav::TInvoiceService service(&dm.userPort());
        configure(service, dm, false);
        nav::InvoiceApi api(service, dm.apiVersion());
        if (const auto invoice = readInvoiceToSend(dm, id)) {
            if (const auto payload = payloadOf(dm, api, id, *invoice)) {
                service.setCredentials(invoice->credentials);
                const Attempt attempt = readAttempt(dm, id, api.isVersion3());
                if (attempt.state != kSending
                    || resolveInFlight(dm, service, api, id, *invoice, *payload, attempt))
                    submit(dm, service, api, id, *invoice, *payload, attempt);
            }
            dm.WriteLog("DM", "SEND_XML", "Sending invoice: " + std::to_string(id));
        }
        dm.cycleFlags().listChanged = true;
        return true;
    } catch (const std::exception& e) {
        queueUnlessCommError(dm, e.what());
        return false;
    }
}

int SubmitPending(store::TdmMain& dm)
{
    store::CycleFlags& flags = dm.cycleFlags();
    if (flags.sendListEmpty && !flags.listChanged)
        return 0;
    int count = 0;
    int waiting = 0;
    try {
        const SendList list = readSendList(dm);
        waiting = list.waiting;
        for (const SendRow& row : list.due) {
            ++count;
            if (!SendInvoice(dm, row.id))
                throw PassFailure("Hiba történt a " + row.invoiceNumber + " számla beküldése közben!");
            dm.userPort().processEvents();
        }
    } catch (const std::exception& e) {
        // Always queued, also after a communication error; the flags stay as they were.
        dm.PendingMessages().push(e.what());
        return count;
    }
    // Rows waiting for their next try keep the list open.
    if (count == 0 && waiting == 0)
        flags.sendListEmpty = true;
    if (!flags.listChanged)
        flags.listChanged = count > 0;
    return count;
}

int QueryPendingStatuses(store::TdmMain& dm)
{
    store::CycleFlags& flags = dm.cycleFlags();
    if (flags.statusListEmpty && !flags.listChanged)
        return 0;
    int count = 0;
    try {
        nav::TInvoiceService service(&dm.userPort());
        configure(service, dm, true);
        nav::InvoiceApi api(service, dm.apiVersion());

        struct StatusRow
        {
            std::int64_t id;
            nav::NavCredentials credentials;
            std::string transactionId;
            std::string invoiceNumber;
            std::string command;
            std::string queryStatus;
        };

        std::vector<StatusRow> rows;
        {
            const auto guard = dm.lock();
            auto list = dm.db().prepare(
                "select id, tax_number, username, password, xml_key, xml_public_key, transaction_id, "
                "invoice_number, command, query_status from v_files "
                "where supplier_name is not null and send_status = 'OK' "
                "and (query_status is null or query_status in ('', 'PROCESSING', 'RECEIVED', '"
                + std::string(nav::kAwaitingApproval) + "')) order by id");
            while (list.step())
                rows.push_back({list.int64("id"),
                                credentialsOf(dm, list),
                                list.text("transaction_id"),
                                list.text("invoice_number"),
                                list.text("command"),
                                list.text("query_status")});
        }

        for (const StatusRow& row : rows) {
            ++count;
            service.setCredentials(row.credentials);
            // 3.0 asks for a token only before reporting data: its status query goes without one.
            const nav::TExchangeToken token =
                api.isVersion3() ? nav::TExchangeToken{} : exchangeToken(dm, service, api, false);
            std::string status;
            std::optional<bool> warning;
            bool answered = api.queryStatus(row.transactionId, status, warning);
            // A submission sent again while the first was still on its way is refused for its
            // number: the first one is the report, followed from here on.
            if (answered && status == "ABORTED" && refusedForTakenNumber(service.LastResult.ReplyXml)) {
                if (const auto earlier = earlierReport(dm, service, api, row.id, row.transactionId)) {
                    repointTransaction(dm, row.id, *earlier);
                    answered = api.queryStatus(*earlier, status, warning);
                }
            }
            if (answered) {
                const std::string queryTimestamp =
                    storeQueried(dm, row.id, status, token, service.LastResult.ReplyXml, warning);
                // Queued before the status table is updated: a missing table record must not hide it.
                if (status == "ABORTED")
                    dm.PendingMessages().push(abortedMessage(row.invoiceNumber, service.LastResult.ReplyXml));
                else if (row.command == "A" && status != row.queryStatus)
                    if (const auto message = annulmentStatusMessage(row.invoiceNumber, status))
                        dm.PendingMessages().push(*message);
                if (dm.IsStatusMirrorEnabled()
                    && !mirrorUpdateQueried(dm, row.id, queryTimestamp, status, service.LastResult.ReplyXml))
                    throw PassFailure(mirrorRecordMissingText(row.id));
            }
            dm.WriteLog("DM", "QUERY_XML", "Query invoice: " + std::to_string(row.id));
            dm.userPort().processEvents();
        }
    } catch (const std::exception& e) {
        queueUnlessCommError(dm, e.what());
        return count;
    }
    if (count == 0)
        flags.statusListEmpty = true;
    if (!flags.listChanged)
        flags.listChanged = count > 0;
    return count;
}

} // namespace fiscora::client::pipeline
