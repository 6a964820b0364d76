// `alert test` and `alert list`: what the settings dialog's alert page does, and a look into the
// outbox.
#include <ostream>

#include "client/alert/alert_service.h"
#include "client/ctl/ctl_commands.h"
#include "client/ctl/ctl_texts.h"
#include "client/store/tdm_main.h"

namespace fiscora::client::ctl {
namespace {

// The outcome's text goes to standard output for a failed test too, so a script has to go by the
// exit code: kExitOk only when testSucceeded accepts the outcome.
int alertTest(CtlContext& ctx)
{
    store::TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    try {
        const alert::TestOutcome outcome = alert::sendTestAlert(*dm);
        ctx.out() << alert::testOutcomeText(outcome);
        return alert::testSucceeded(outcome) ? kExitOk : kExitFailure;
    } catch (const std::exception& error) {
        ctx.err() << text::kProgram << error.what() << '\n';
        return kExitFailure;
    }
}

// One tab-separated row per message: id, created (UTC), kind, e-mail state, webhook state,
// tries, the last failure.
int alertList(CtlContext& ctx)
{
    store::TdmMain* dm = ctx.readOnlyStore();
    if (dm == nullptr)
        return kExitFailure;
    try {
        // Held until the last row is printed. The statement is declared after the guard and so is
        // destroyed before the lock is released.
        const auto guard = dm->lock();
        // The coalesce turns a missing error into empty text, so each row keeps its seven fields.
        auto st = dm->db().prepare("select id, created, kind, mail_state, webhook_state, attempts, "
                                   "coalesce(last_error, '') from alert_messages order by id");
        // When a later step throws, the rows already written stay on the output; the error line
        // and the exit code tell that the list is cut short.
        while (st.step()) {
            ctx.out() << st.int64(0) << '\t' << st.text(1) << '\t' << st.text(2) << '\t' << st.text(3) << '\t'
                      << st.text(4) << '\t' << st.int64(5) << '\t' << st.text(6) << '\n';
        }
    } catch (const std::exception& error) {
        ctx.err() << text::kProgram << error.what() << '\n';
        return kExitFailure;
    }
    return kExitOk;
}

// Needs one argument, since args[0] is read without a size check; the entry in addAlertCommands
// sets minArgs to 1 for this.
int alertCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (args[0] == "test")
        return alertTest(ctx);
    if (args[0] == "list")
        return alertList(ctx);
    ctx.err() << text::kProgram << user_text::kUsage << "alert test | alert list\n";
    return kExitUsage;
}

} // namespace

void addAlertCommands(CommandTable& table)
{
    table.add({.name = "alert",
               .usage = "alert test                próba értesítő most, minden beállított csatornán\n"
                        "alert list                az értesítők a kézbesítésük állapotával, soronként egy",
               .handler = alertCommand,
               .minArgs = 1,
               .maxArgs = 1});
}

} // namespace fiscora::client::ctl
