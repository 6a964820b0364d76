// fiscoractl commands that do what the client's dialogs do, for machines without a desktop: the
// technical-user check, the communication test and the XML viewer.
#include <ostream>
#include <vector>

#include "client/ctl/ctl_commands.h"
#include "client/ctl/ctl_texts.h"
#include "client/store/invoice_reasons.h"
#include "client/store/tdm_main.h"
#include "client/ui/communication_test.h"
#include "client/ui/invoice_documents.h"
#include "client/ui/user_check.h"
#include "common/text_codec.h"

namespace fiscora::client::ctl {
namespace {

using store::TdmMain;

// Writes the message to the error stream behind the program prefix and returns the usage exit
// code, so a command can report a wrong call and leave in one return statement.
int usageError(CtlContext& ctx, std::string_view message)
{
    ctx.err() << text::kProgram << message << '\n';
    return kExitUsage;
}

// The store with the software identity the requests carry; nullptr (reason written) when either
// cannot be read.
TdmMain* storeWithIdentity(CtlContext& ctx)
{
    TdmMain* dm = ctx.store();
    // The null test must stay first: the identity is loaded through the store, so it can only be
    // asked of one that was opened.
    if (dm == nullptr || !dm->LoadSoftwareIdentity())
        return nullptr;
    return dm;
}

// Prints each protocol line as it grows: the attempt's start at once, its result when known.
class StreamProtocol : public ui::CommTestProtocol
{
public:
    explicit StreamProtocol(std::ostream& out)
        : m_out(out)
    {}

    // If the test ends between a start and its result, the line is still open; ending it here
    // makes whatever is printed next begin on a line of its own.
    ~StreamProtocol() override { endOpenLine(); }

    // A copy would share the stream but keep its own m_open, and both objects could then end the
    // same line.
    StreamProtocol(const StreamProtocol&) = delete;
    StreamProtocol& operator=(const StreamProtocol&) = delete;

    // Writes the line without a newline and keeps its text, so that completeLastLine can continue
    // on the same line. The flush makes the start visible while the attempt is still running.
    void appendLine(const std::string& line) override
    {
        endOpenLine();
        m_out << line << std::flush;
        m_open = true;
        m_shown = line;
    }

    void completeLastLine(const std::string& line) override
    {
        // Only the part not yet on the screen is added: after "1. attempt", the completed "1.
        // attempt: OK" prints just ": OK". A line that does not begin with the shown text cannot
        // be continued, so it is written whole on the next line.
        if (line.rfind(m_shown, 0) == 0)
            m_out << line.substr(m_shown.size());
        else
            m_out << '\n' << line;
        m_out << '\n' << std::flush;
        m_open = false;
    }

private:
    void endOpenLine()
    {
        if (m_open)
            m_out << '\n' << std::flush;
        m_open = false;
    }

    std::ostream& m_out;
    // The text given to the last appendLine, which completeLastLine compares with the finished
    // line.
    std::string m_shown;
    // True while the last line written still lacks its newline.
    bool m_open = false;
};

} // namespace

// Tells userAdd whether it may store the user. One token test decides; with force a rejection
// becomes a warning and the answer is still true.
bool checkTechnicalUserBeforeAdding(CtlContext& ctx,
                                    TdmMain& dm,
                                    const store::TechnicalUser& user,
                                    bool force)
{
    // Without the software identity no request can be made, so the test is skipped and force alone
    // decides.
    if (!dm.LoadSoftwareIdentity())
        return force;
    const bool ok =
        ui::TestTechnicalUser(user, dm.serverUri(), dm.apiVersion(), dm.softwareIdentity(), nullptr);
    if (ok)
        return true;
    if (force) {
        ctx.err() << text::kProgram << text::kCredentialsRejected << user.taxNumber << text::kStoredAnyway
                  << '\n';
        return true;
    }
    ctx.err() << text::kProgram << text::kCredentialsRejected << user.taxNumber << " (" << dm.serverUri()
              << ")" << text::kNothingStored << '\n';
    return false;
}

// Tests the stored technical users one after another and prints a line for each. It has external
// linkage because userCommand, among the store commands, calls it for "user test".
int userTestCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (args.size() > 1)
        return usageError(ctx, std::string(user_text::kUsage) + "user test [ADÓSZÁM]");
    TdmMain* dm = storeWithIdentity(ctx);
    if (dm == nullptr)
        return kExitFailure;
    store::TechnicalUserList users;
    if (!dm->LoadTechnicalUsers(users)) {
        ctx.err() << text::kProgram << text::kUsersUnreadable << '\n';
        return kExitFailure;
    }
    int tested = 0;
    bool failed = false;
    for (const auto& user : users) {
        // With no argument every user is tested; with one, only a user whose tax number equals it
        // exactly.
        if (!args.empty() && user.taxNumber != args[0])
            continue;
        ++tested;
        const bool ok =
            ui::TestTechnicalUser(user, dm->serverUri(), dm->apiVersion(), dm->softwareIdentity(), nullptr);
        // One failure is remembered to the end, but the loop goes on, so the remaining users are
        // still tested and listed.
        failed = failed || !ok;
        ctx.out() << ui::testedUserLabel(user, ok) << '\n' << std::flush;
    }
    // Nothing tested means either that no users are stored or that none has the given number; the
    // argument tells which message fits. Both count as failure, so a script does not take an empty
    // run for a success.
    if (tested == 0) {
        ctx.err() << text::kProgram
                  << (args.empty() ? std::string(text::kNoUsers) : std::string(text::kNoSuchUser) + args[0])
                  << '\n';
        return kExitFailure;
    }
    return failed ? kExitFailure : kExitOk;
}

namespace {

int commTestCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (!args.empty())
        return usageError(ctx, std::string(user_text::kUsage) + "comm-test");
    TdmMain* dm = storeWithIdentity(ctx);
    if (dm == nullptr)
        return kExitFailure;
    ui::CommTestOutcome outcome;
    {
        // The inner block destroys the protocol before the outcome is looked at, so an open line
        // is ended on the output before an error message follows.
        StreamProtocol protocol(ctx.out());
        outcome = ui::runCommunicationTest(*dm, protocol, {}, nullptr);
    }
    if (!outcome.failure.empty()) {
        ctx.err() << text::kProgram << text::kTestEndedWithError << outcome.failure << '\n';
        return kExitFailure;
    }
    // An outcome with its error flag set but no failure text adds no message here; it changes only
    // the exit status.
    return outcome.error ? kExitFailure : kExitOk;
}

int showCommand(CtlContext& ctx, std::span<const std::string> args)
{
    const bool zip = args.size() == 3 && args[1] == "--zip";
    // A missing or malformed id becomes 0, which the next test refuses together with negative ids.
    // "show abc" therefore ends as a usage error, and so does "show 12 --zip", which has neither
    // one argument nor the three that zip needs.
    const std::int64_t id = args.empty() ? 0 : parseWholeNumber<std::int64_t>(args[0]).value_or(0);
    if ((args.size() != 1 && !zip) || id < 1)
        return usageError(ctx,
                          std::string(user_text::kUsage) + "show AZONOSÍTÓ [--zip FÁJL]"
                              + std::string(text::kShowIdHint));
    TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    const ui::InvoiceDocuments documents = ui::LoadInvoiceDocuments(*dm, id);
    // A row that was not found without an error text gets its own message with the id; when there
    // is an error text, that text is shown instead.
    if (!documents.found && documents.error.empty()) {
        ctx.err() << text::kProgram << text::kNoSuchInvoiceRow << id << '\n';
        return kExitFailure;
    }
    if (!documents.error.empty()) {
        ctx.err() << text::kProgram << documents.error << '\n';
        return kExitFailure;
    }
    if (zip) {
        // With --zip the documents go only into the archive: the output is just its path, and
        // neither the reasons nor the texts are printed.
        const auto result = ui::saveInvoiceDocuments(*dm, args[2], documents.invoiceNumber, documents.texts);
        if (!result.ok) {
            ctx.err() << text::kProgram << result.error << '\n';
            return kExitFailure;
        }
        ctx.out() << args[2] << '\n';
        return kExitOk;
    }
    std::vector<store::InvoiceReason> reasons;
    // The guard covers only the reading and is released before anything is printed; an exception
    // from the database becomes an error line and a failure status.
    try {
        const auto guard = dm->lock();
        reasons = store::readInvoiceReasons(dm->db(), id);
    } catch (const std::exception& e) {
        ctx.err() << text::kProgram << e.what() << '\n';
        return kExitFailure;
    }
    ctx.out() << text::kTaxNumberLabel << documents.taxNumber << '\n'
              << text::kInvoiceNumberLabel << documents.invoiceNumber << '\n';
    for (const store::InvoiceReason& reason : reasons)
        ctx.out() << text::kReasonLabel << store::reasonLine(reason) << '\n';
    // The texts and the kinds are matched by index alone, so both must keep the same order.
    for (std::size_t i = 0; i < ui::kInvoiceDocumentCount; ++i) {
        ctx.out() << "\n===== " << ui::kInvoiceDocumentKinds[i].caption << " ("
                  << ui::kInvoiceDocumentKinds[i].entryName << ") =====\n"
                  << documents.texts[i];
    }
    return kExitOk;
}

} // namespace

// Registers comm-test and show; "user test" is missing here because userCommand reaches it.
void addDialogCommands(CommandTable& table)
{
    table.add({"comm-test",
               "comm-test                 tíz időmért tokenkérés a teszt-azonosítóval (COMM_TEST_*),\n"
               "                          nyomon követve a Fiscora.log fájlban; 1-es állapot, ha\n"
               "                          valamelyik nem sikerült",
               commTestCommand});
    table.add({"show",
               "show AZONOSÍTÓ [--zip FÁJL]\n"
               "                          egy számlasor négy XML-dokumentuma újratördelve, vagy\n"
               "                          ZIP-archívumba mentve",
               showCommand});
}

} // namespace fiscora::client::ctl
