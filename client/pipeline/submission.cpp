#include "client/pipeline/submission.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "client/nav/invoice_service.h"
#include "client/nav/trace_file.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/endpoints.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/text_codec.h"

namespace fiscora::client::pipeline {
namespace {

constexpr std::string_view kNow = "STRFTIME('%Y-%m-%d %H:%M:%f', 'now')";

/// A failure of a pass step whose text goes to the message queue.
class PassFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

nav::TSoftwareIdentity toServiceIdentity(const store::TSoftwareIDRecord& record)
{
    return {record.softwareId,
            record.softwareName,
            record.softwareOperation,
            record.softwareMainVersion,
            record.softwareDevName,
            record.softwareDevContact,
            record.softwareDevCountryCode,
            record.softwareDevTaxNumber};
}

void configure(nav::TInvoiceService& service, store::TdmMain& dm, bool withDevTaxNumber)
{
    service.ServerUri = dm.serverUri();
    service.ServicePath = std::string(store::kServicePath);
    service.Timeout = dm.serverTimeout();
    service.ConnectionType = nav::connectionTypeFromSetting(dm.commInterface());
    service.TraceFolder = dm.programFolder();
    service.SetSoftwareIdentity(toServiceIdentity(dm.softwareIdentity()), withDevTaxNumber);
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
nav::TExchangeToken exchangeToken(store::TdmMain& dm, nav::TInvoiceService& service, bool requireToken)
{
    nav::TExchangeToken token;
    bool ok = false;
    try {
        ok = service.TokenExchange(token);
    } catch (const nav::NavXmlError& e) {
        communicationFailure(dm, e.what());
    }
    if (!ok || (requireToken && trimBlanks(token.Token).empty()))
        communicationFailure(dm, service.LastResult.Message);
    return token;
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

std::vector<SendRow> readSendList(store::TdmMain& dm)
{
    std::vector<SendRow> rows;
    const auto guard = dm.lock();
    auto list = dm.db().prepare(
        "select id, invoice_number from v_files where supplier_name is not null "
        "and (send_timestamp is null or send_status is null or send_status <> 'OK') order by id");
    while (list.step())
        rows.push_back({list.int64(0), list.text(1)});
    return rows;
}

// Runs one update of a `files` row as its own transaction and returns the time stamp column that
// the update set, as stored. `timeColumn` is a constant of this file.
template <class Bind>
std::string
updateRow(store::TdmMain& dm, std::int64_t id, const std::string& sql, std::string_view timeColumn, Bind bind)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    auto update = dm.db().prepare(sql);
    bind(update);
    update.bindInt(":id", id).execute();
    auto row = dm.db().prepare("select " + std::string(timeColumn) + " from files where id = :id");
    row.bindInt(":id", id);
    std::string stored = row.step() ? row.text(0) : std::string();
    tx.commit();
    return stored;
}

// Stores an accepted submission; returns the stored send time.
std::string storeAccepted(store::TdmMain& dm,
                          std::int64_t id,
                          const nav::NavResult& result,
                          const nav::TExchangeToken& token,
                          const std::string& transactionId)
{
    return updateRow(dm,
                     id,
                     "update files set send_timestamp = " + std::string(kNow)
                         + ", send_status = :status, send_token = :token, send_xml = :request, "
                           "send_reply_xml = :reply, transaction_id = :transaction where id = :id",
                     "send_timestamp",
                     [&](store::Statement& update) {
                         update.bindText(":status", result.FuncCode)
                             .bindText(":token", token.Token)
                             .bindText(":request", nav::MaskPasswordHash(result.RequestXml))
                             .bindText(":reply", result.ReplyXml)
                             .bindText(":transaction", transactionId);
                     });
}

// Stores a successful status query; returns the stored query time.
std::string storeQueried(store::TdmMain& dm,
                         std::int64_t id,
                         const std::string& status,
                         const nav::TExchangeToken& token,
                         const std::string& replyXml)
{
    return updateRow(
        dm,
        id,
        "update files set query_timestamp = " + std::string(kNow)
            + ", query_status = :status, query_token = :token, query_reply_xml = :reply where id = :id",
        "query_timestamp",
        [&](store::Statement& update) {
            update.bindText(":status", status).bindText(":token", token.Token).bindText(":reply", replyXml);
        });
}

struct InvoiceToSend
{
    std::string command;
    std::string file;
    nav::NavCredentials credentials;
};

// The row with its technical user; nullopt when the row is gone or has no technical user.
std::optional<InvoiceToSend> readInvoiceToSend(store::TdmMain& dm, std::int64_t id)
{
    const auto guard = dm.lock();
    auto row = dm.db().prepare(
        "select tax_number, command, username, password, xml_key, xml_public_key, file, supplier_name "
        "from v_files where id = :id");
    row.bindInt(":id", id);
    if (!row.step() || row.isNull("supplier_name"))
        return std::nullopt;
    return InvoiceToSend{row.text("command"), row.text("file"), credentialsOf(dm, row)};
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
        if (const auto invoice = readInvoiceToSend(dm, id)) {
            service.SetCredentials(invoice->credentials);
            const nav::TExchangeToken token = exchangeToken(dm, service, true);
            std::string transactionId;
            if (service.ManageInvoice(
                    token, invoiceCommand(invoice->command), invoice->file, transactionId)) {
                const std::string sendTimestamp =
                    storeAccepted(dm, id, service.LastResult, token, transactionId);
                dm.cycleFlags().statusListEmpty = false;
                if (dm.IsStatusMirrorEnabled()
                    && !mirrorUpdateSent(dm, id, sendTimestamp, service.LastResult.FuncCode))
                    throw PassFailure(mirrorRecordMissingText(id));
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
    try {
        for (const SendRow& row : readSendList(dm)) {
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
    if (count == 0)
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

        struct StatusRow
        {
            std::int64_t id;
            nav::NavCredentials credentials;
            std::string transactionId;
        };

        std::vector<StatusRow> rows;
        {
            const auto guard = dm.lock();
            auto list = dm.db().prepare(
                "select id, tax_number, username, password, xml_key, xml_public_key, transaction_id from "
                "v_files "
                "where supplier_name is not null and send_status = 'OK' "
                "and (query_status is null or query_status in ('', 'PROCESSING', 'RECEIVED')) order by id");
            while (list.step())
                rows.push_back({list.int64("id"), credentialsOf(dm, list), list.text("transaction_id")});
        }

        for (const StatusRow& row : rows) {
            ++count;
            service.SetCredentials(row.credentials);
            const nav::TExchangeToken token = exchangeToken(dm, service, false);
            std::string status;
            if (service.QueryInvoiceStatus(row.transactionId, status)) {
                const std::string queryTimestamp =
                    storeQueried(dm, row.id, status, token, service.LastResult.ReplyXml);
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
