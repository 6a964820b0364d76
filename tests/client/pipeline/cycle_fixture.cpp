/*
 * Drives a whole invoice run for the cycle tests, with a client store on one side and a navsim
 * process on the other, both working in the folder that env owns. The constructor connects the
 * two, then invoices are dropped as files, ticks of an InvoiceCycle carry them to navsim and back,
 * and the expectations read the result from the store. The check of the reasons also reads
 * balloons, JSON answers and fiscoractl output, so it needs runSampleInvoicesToTheirEnd to have
 * run first in the same test.
 */
#include "tests/client/pipeline/cycle_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "client/ctl/ctl_texts.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/invoice_reasons.h"
#include "client/store/settings_keys.h"
#include "client/web/status_queries.h"
#include "common/user_texts.h"
#include "tests/support/json_line.h"
#include "tests/support/process.h"

namespace fiscora::client::pipeline::fixture {

using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

store::TechnicalUser technicalUserOf(const SimUser& user)
{
    return technicalUser(user.taxNumber, user.login, user.password, user.signatureKey, user.exchangeKey);
}

// env is declared before navsim, so its program folder exists when the navsim process is started
// in it. The CA path and the base URI come from the running navsim, which is why both are set in
// the body. A setting or status table that fails throws, so no test body runs on a half-prepared
// client.
CycleFixture::CycleFixture(const Setup& setup)
    : env(PipelineEnv::Options{.statusMirror = true, .technicalUser = false})
    , navsim(env.programFolder(), NavsimProcess::Options{setup.navsimUsers, setup.navsimArguments, 120})
{
    ::setenv("SSL_CERT_FILE", navsim.caFile().c_str(), 1);
    env.dm().setServerUri(navsim.baseUri());
    // An empty apiVersion skips the store call altogether, leaving the default in place.
    if (!setup.apiVersion.empty() && !env.dm().setTextSetting(store::SettingId::ApiVersion, setup.apiVersion))
        throw std::runtime_error("API_VERSION was not stored");
    store::TechnicalUserList users;
    for (const SimUser& user : setup.clientUsers)
        users.push_back(technicalUserOf(user));
    // env was built with technicalUser = false, so this list alone decides whom the client can log
    // in as; an empty clientUsers saves an empty list.
    env.saveUsers(users);
    if (!startStatusMirror(env.dm()))
        throw std::runtime_error("the status table did not start");
}

// The variable is removed, not set back to an earlier value. This happens before navsim and env
// are destroyed, since members go after the destructor body.
CycleFixture::~CycleFixture()
{
    ::unsetenv("SSL_CERT_FILE");
}

// The markers act only if the setup passes them to navsim with --warn-if and --abort-if, as
// CycleTest does. The client also needs a technical user for 12345678, or the files are taken in
// but never submitted.
void CycleFixture::dropSampleInvoices() const
{
    env.dropFile("C-12345678-1.xml", invoiceDocument("12345678", "CY-1"));
    env.dropFile("C-12345678-2.xml", invoiceDocument("12345678", "CY-2", " WARNME"));
    env.dropFile("C-12345678-3.xml", invoiceDocument("12345678", "CY-3", " ABORTME"));
}

void CycleFixture::expectSampleOutcomes()
{
    // operator[] adds an empty row for a number that is not there, so a lost invoice shows up as a
    // failed status comparison.
    auto rows = rowsByNumber();
    EXPECT_EQ(rows["CY-1"].queryStatus, "DONE");
    EXPECT_EQ(rows["CY-1"].warning, 0);
    EXPECT_EQ(rows["CY-2"].queryStatus, "DONE");
    EXPECT_EQ(rows["CY-2"].warning, 1);
    EXPECT_EQ(rows["CY-3"].queryStatus, "ABORTED");
}

namespace {

// Overrides nothing, so the cycle runs on CycleView's own default behaviour.
class SilentView : public CycleView
{};

} // namespace

// With CycleTest's delays of 10 and 10 seconds an invoice is final after 20, so advancing by 25
// passes both steps at once. The loop makes ticks 2 to 9: the status pass falls on tick 5 and the
// next would come on tick 10, so a single pass has to bring the final status.
void CycleFixture::runSampleInvoicesToTheirEnd()
{
    dropSampleInvoices();
    SilentView view;
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick(); // taken and submitted
    // Must come after the submitting tick and before the fifth. Under --frozen-clock navsim's time
    // moves only this way, and the pass would otherwise read RECEIVED.
    navsim.control("/navsim/advance?seconds=25");
    // The status pass runs on the fifth tick; the ticks after it show the queued balloons.
    for (int tick = 0; tick < 8; ++tick)
        cycle.tick();
    expectSampleOutcomes();
}

void CycleFixture::expectSampleReasonsInEveryView()
{
    const std::string abortCode = "SIMULATED_ABORT";
    const std::string abortMessage = "Refused because the invoice contains ABORTME";
    const std::string warnMessage = "Warning because the invoice contains WARNME";
    auto rows = rowsByNumber();
    // Compared field by field with the store, and turned into text by reasonLine for the balloon
    // and fiscoractl. Those text checks therefore prove that the views agree with reasonLine, not
    // how it words a reason.
    const store::InvoiceReason aborted{.source = store::ReasonSource::Business,
                                       .resultCode = "ERROR",
                                       .code = abortCode,
                                       .message = abortMessage};
    const store::InvoiceReason warned{.source = store::ReasonSource::Business,
                                      .resultCode = "WARN",
                                      .code = "SIMULATED_WARNING",
                                      .message = warnMessage};
    {
        // Held just for the direct reads and released at the end of the block, before runCtl
        // closes the database.
        const auto guard = env.dm().lock();
        EXPECT_EQ(store::readInvoiceReasons(env.dm().db(), rows["CY-3"].id), std::vector{aborted});
        EXPECT_EQ(store::readInvoiceReasons(env.dm().db(), rows["CY-2"].id), std::vector{warned});
        EXPECT_TRUE(store::readInvoiceReasons(env.dm().db(), rows["CY-1"].id).empty());
    }

    // The balloon of the aborted invoice, once; none for the accepted ones.
    const std::string balloonText = std::string(user_text::kInvoiceAbortedBefore) + "CY-3"
                                    + std::string(user_text::kInvoiceAbortedAfter) + "\r\n"
                                    + store::reasonLine(aborted);
    // Counted instead of searched for, so a balloon shown twice fails too.
    int shown = 0;
    for (const auto& balloon : env.port().balloons()) {
        shown += balloon.text == balloonText ? 1 : 0;
        EXPECT_EQ(balloon.text.find("CY-2"), std::string::npos) << balloon.text;
    }
    EXPECT_EQ(shown, 1);

    // The JSON answer: the fields as they were, then the reasons.
    const std::string abortedJson = web::GetInvoiceStatusJSON(env.dm(), "12345678", "CY-3");
    // The reply XML itself is not compared: this pins the text up to its start, and ends_with pins
    // all from the warning field on.
    EXPECT_NE(abortedJson.find("\"query_status\":\"ABORTED\", \"query_reply_xml\":\""), std::string::npos);
    EXPECT_TRUE(abortedJson.ends_with(
        "\"warning\":0, \"reasons\":[{\"source\":\"business\", \"result\":\"ERROR\", \"code\":\"" + abortCode
        + "\", \"message\":\"" + abortMessage + "\"}]}}"))
        << abortedJson;
    const std::string warnedJson = web::GetInvoiceStatusJSON(env.dm(), "12345678", "CY-2");
    EXPECT_TRUE(
        warnedJson.ends_with("\"warning\":1, \"reasons\":[{\"source\":\"business\", \"result\":\"WARN\", "
                             "\"code\":\"SIMULATED_WARNING\", \"message\":\""
                             + warnMessage + "\"}]}}"))
        << warnedJson;
    // An invoice without reasons still has the field, as an empty array.
    EXPECT_TRUE(
        web::GetInvoiceStatusJSON(env.dm(), "12345678", "CY-1").ends_with("\"warning\":0, \"reasons\":[]}}"));

    // fiscoractl, run as the program over the same folder.
    const auto ctl = [&](std::vector<std::string> args) {
        return runCtl(std::move(args));
    };
    const auto abortedShown = ctl({"show", std::to_string(rows["CY-3"].id)});
    EXPECT_EQ(abortedShown.exitCode, 0) << abortedShown.output;
    // The line breaks on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(abortedShown.output.find("\n" + std::string(ctl::text::kReasonLabel)
                                       + store::reasonLine(aborted) + "\n"),
              std::string::npos)
        << abortedShown.output;
    const auto warnedShown = ctl({"show", std::to_string(rows["CY-2"].id)});
    EXPECT_NE(warnedShown.output.find("\n" + std::string(ctl::text::kReasonLabel) + store::reasonLine(warned)
                                      + "\n"),
              std::string::npos)
        << warnedShown.output;
    const auto listed = ctl({"invoices"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    // The columns after the status are the warning and the reason. CY-1 leaves both blank, CY-2
    // fills both, and CY-3 has a reason but a blank warning.
    EXPECT_NE(listed.output.find("\tDONE\t\t\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("\tDONE\tWARN\t" + store::reasonLine(warned) + "\n"), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("\tABORTED\t\t" + store::reasonLine(aborted) + "\n"), std::string::npos)
        << listed.output;
}

// The result is a snapshot, so call again after more ticks. If two rows share a number, the later
// one in env.files() wins.
std::map<std::string, store::InvoiceFile> CycleFixture::rowsByNumber()
{
    std::map<std::string, store::InvoiceFile> rows;
    for (auto& row : env.files())
        rows[row.invoiceNumber] = row;
    return rows;
}

fiscora::test::ProcessResult CycleFixture::runCtl(std::vector<std::string> args)
{
    env.dm().CloseDatabase();
    // The program and its folder go in front of the caller's words, so {"invoices"} becomes
    // fiscoractl --dir <folder> invoices.
    args.insert(args.begin(), {FISCORA_BINARY_DIR "/bin/fiscoractl", "--dir", env.programFolder().string()});
    auto result = fiscora::test::runProcess(
        args, {"FISCORA_KEY_DIR=" + env.keyFolder().string()}, {}, std::chrono::minutes(1));
    // Reopened before returning, so callers can go on using env.dm() between runs.
    env.dm().OpenDatabase();
    return result;
}

std::vector<std::string> CycleFixture::logOf(std::string_view operation) const
{
    return test::linesWhere(navsim.logLines(), "operation", operation);
}

} // namespace fiscora::client::pipeline::fixture
