// fiscoractl commands that talk to the running client or list what it has done: control
// messages over the local channel, and the invoices with their status.
#include <ostream>

#include "client/ctl/ctl_commands.h"
#include "client/ctl/ctl_texts.h"
#include "client/store/invoice_list.h"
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
// processing status and the warning mark, separated by tabs.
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
        store::readInvoiceList(dm->db(), {.order = store::InvoiceListOrder::ById}, [&ctx](const auto& row) {
            ctx.out() << row.id << '\t' << row.taxNumber.value_or("") << '\t'
                      << row.invoiceNumber.value_or("") << '\t' << row.loadTimestamp.value_or("") << '\t'
                      << row.sendStatus.value_or("-") << '\t' << row.queryStatus.value_or("-") << '\t'
                      << (row.warning.value_or(0) != 0 ? "WARN" : "") << '\n';
        });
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
}

} // namespace fiscora::client::ctl
