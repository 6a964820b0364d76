// fiscoractl commands that talk to the running client or list what it has done: control
// messages over the local channel, and the invoices with their status.
#include <optional>
#include <ostream>
#include <vector>

#include "client/ctl/ctl_commands.h"
#include "client/ctl/ctl_texts.h"
#include "client/pipeline/annulment_request.h"
#include "client/store/invoice_list.h"
#include "client/store/invoice_reasons.h"
#include "client/store/tdm_main.h"
#include "common/control_channel.h"
#include "common/text_codec.h"

namespace fiscora::client::ctl {
namespace {

// send NUMBER: the control message NUMBER; send NUMBER TEXT: a copy-data record with the
// identifier NUMBER and the text (1129 sets the drop folder).
int sendCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (args.empty() || args.size() > 2) {
        ctx.err() << text::kProgram << user_text::kUsage << "send SZÁM [SZÖVEG]\n";
        return kExitUsage;
    }
    const auto number = parseWholeNumber<std::uint32_t>(args[0]);
    if (!number) {
        ctx.err() << text::kProgram << text::kNotAMessageNumber << args[0] << '\n';
        return kExitUsage;
    }
    ControlMessage message{*number, 0, 0, 0, {}};
    if (args.size() == 2)
        message = ControlMessage{.message = control::kCopyData, .copyDataId = *number, .data = args[1]};
    const auto answer = sendControlMessage(control::kClientWindowClass, message);
    if (!answer) {
        // A client that shows a message box still holds its channel open but serves it only once
        // the box is answered: it runs, and is not to be started a second time.
        const bool listening = controlWindowExists(control::kClientWindowClass);
        ctx.err() << text::kProgram << (listening ? text::kClientNotAnswering : text::kClientNotListening)
                  << '\n';
        return kExitFailure;
    }
    return kExitOk;
}

// One line per invoice: id, tax number, invoice number, intake time, submission status,
// processing status, the warning mark and the authority's reasons (joined by " | "), separated by
// tabs.
// Rows whose outcome the authority (or the client) explained: not accepted, refused, or warned.
bool hasOutcomeReasons(const store::InvoiceListRow& row)
{
    return row.queryStatus == "ABORTED" || row.sendStatus == "ERROR" || row.warning.value_or(0) != 0;
}

// Control characters and tabs would break the one-row-per-line output.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return text;
}

int invoicesCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (!args.empty() && args[0] == "clear") {
        if (args.size() != 2 || args[1] != "--yes") {
            ctx.err() << text::kProgram << text::kClearNeedsConfirmation << '\n';
            return kExitUsage;
        }
        return clearInvoices(ctx);
    }
    if (!args.empty()) {
        ctx.err() << text::kProgram << user_text::kUsage << "invoices [clear --yes]\n";
        return kExitUsage;
    }
    store::TdmMain* dm = ctx.readOnlyStore();
    if (dm == nullptr)
        return kExitFailure;
    try {
        auto guard = dm->lock();
        std::vector<store::InvoiceListRow> rows;
        store::readInvoiceList(dm->db(), {.order = store::InvoiceListOrder::ById}, [&rows](const auto& row) {
            rows.push_back(row);
        });
        for (const store::InvoiceListRow& row : rows) {
            const std::string reasons =
                hasOutcomeReasons(row)
                    ? store::reasonsText(store::readInvoiceReasons(dm->db(), row.id), " | ")
                    : std::string();
            ctx.out() << row.id << '\t' << row.taxNumber.value_or("") << '\t'
                      << row.invoiceNumber.value_or("") << '\t' << row.loadTimestamp.value_or("") << '\t'
                      << row.sendStatus.value_or("-") << '\t' << row.queryStatus.value_or("-") << '\t'
                      << (row.warning.value_or(0) != 0 ? "WARN" : "") << '\t' << oneLine(reasons) << '\n';
        }
    } catch (const std::exception& error) {
        ctx.err() << text::kProgram << error.what() << '\n';
        return kExitFailure;
    }
    return kExitOk;
}

// annul ID --code CODE --reason TEXT: the technical annulment of a reported invoice, written into
// the drop folder for the client to send.
int annulCommand(CtlContext& ctx, std::span<const std::string> args)
{
    constexpr std::string_view kUsageText = "annul AZONOSÍTÓ --code KÓD --reason SZÖVEG\n";
    std::optional<std::string> code;
    std::optional<std::string> reason;
    bool unknownOption = false;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--code")
            code = args[i + 1];
        else if (args[i] == "--reason")
            reason = args[i + 1];
        else
            unknownOption = true;
    }
    const auto id = args.empty() ? std::nullopt : parseWholeNumber<std::int64_t>(args[0]);
    if (args.size() != 5 || unknownOption || !id || !code || !reason) {
        ctx.err() << text::kProgram << user_text::kUsage << kUsageText;
        return kExitUsage;
    }
    store::TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    try {
        const auto written = pipeline::requestAnnulment(*dm, *id, *code, *reason);
        ctx.out() << "A technikai érvénytelenítés a beküldendő számlák közé került: " << written.string()
                  << '\n';
    } catch (const std::exception& error) {
        ctx.err() << text::kProgram << error.what() << '\n';
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

void addClientCommands(CommandTable& table)
{
    table.add({"send",
               "send SZÁM [SZÖVEG]        a SZÁM vezérlőüzenet a futó kliensnek; SZÖVEG-gel copy-data\n"
               "                          rekord (1129 SZÖVEG: a számlák könyvtára)",
               sendCommand});
    table.add({"invoices",
               "invoices                  a számlák az állapotukkal, soronként egy\n"
               "invoices clear --yes      minden tárolt számla törlése (az állapottábla újra készül)",
               invoicesCommand});
    table.add({"annul",
               "annul AZONOSÍTÓ --code KÓD --reason SZÖVEG\n"
               "                          a befogadott (DONE) számla technikai érvénytelenítése; KÓD:\n"
               "                          ERRATIC_DATA, ERRATIC_INVOICE_NUMBER, ERRATIC_INVOICE_ISSUE_DATE\n"
               "                          vagy ERRATIC_ELECTRONIC_HASH_VALUE",
               annulCommand});
}

} // namespace fiscora::client::ctl
