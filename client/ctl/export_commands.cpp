// fiscoractl commands that do without a desktop what the tray menu and the settings dialog do:
// the two archive exports and the deletion of every stored invoice.
#include <ostream>

#include "client/ctl/ctl_commands.h"
#include "client/ctl/ctl_texts.h"
#include "client/pipeline/exports.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/tdm_main.h"
#include "common/control_channel.h"

namespace fiscora::client::ctl {
namespace {

// export wrong FILE.zip: the invoices the authority did not accept, with their documents;
// export log FILE.zip: the whole event log as a CSV table.
int exportCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (args.size() != 2 || (args[0] != "wrong" && args[0] != "log") || args[1].empty()) {
        ctx.err() << text::kProgram << user_text::kUsage << "export wrong|log FÁJL.zip\n";
        return kExitUsage;
    }
    store::TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    const std::filesystem::path archive = std::filesystem::absolute(args[1]);
    const bool wrong = args[0] == "wrong";
    dm->WriteLog("CTL", "EXPORT", (wrong ? "Save wrong invoices: " : "Save log: ") + archive.string());
    const pipeline::ExportResult result =
        wrong ? pipeline::SaveWrongInvoices(*dm, archive) : pipeline::SaveLogArchive(*dm, archive);
    if (!result.ok)
        return kExitFailure; // the reason has been written to the error stream
    ctx.out() << archive.string() << ": " << result.rows
              << (wrong ? text::kExportedInvoices : text::kExportedLogRows) << '\n';
    return kExitOk;
}

} // namespace

int clearInvoices(CtlContext& ctx)
{
    store::TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    if (!dm->DeleteAllInvoices())
        return kExitFailure;
    // The status table follows the store: with it on, it is written anew, empty.
    if (dm->IsStatusMirrorEnabled() && !pipeline::CreateStatusMirrorFiles(*dm)) {
        ctx.err() << text::kProgram << "A DBF fájlokat nem sikerült létrehozni!\n";
        return kExitFailure;
    }
    // A running client refreshes its lists at its next tick.
    postControlMessage(control::kClientWindowClass, {.message = control::kClearSettingsCache});
    return kExitOk;
}

void addExportCommands(CommandTable& table)
{
    table.add({"export",
               "export wrong FÁJL.zip     az el nem fogadott számlák a dokumentumaikkal, ZIP-archívumban\n"
               "export log FÁJL.zip       a teljes eseménynapló CSV-táblázatként, ZIP-archívumban",
               exportCommand});
}

} // namespace fiscora::client::ctl
