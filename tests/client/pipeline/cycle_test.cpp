#include <map>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/status_mirror.h"
#include "client/pipeline/submission.h"
#include "client/store/sqlite_db.h"
#include "tests/client/pipeline/cycle_fixture.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/support/json_line.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::client::pipeline {
namespace {

using fixture::technicalUserOf;
using std::chrono::milliseconds;
using test::jsonField;
using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

const SimUser kUser1 = NavsimProcess::sampleUser("testuser1", "12345678");
const SimUser kUser2 = NavsimProcess::sampleUser("testuser2", "11112222");

/// Records what the tick asks of the window.
class RecordingView : public CycleView
{
public:
    void setTrayImage(TrayImage image) override { trayImages.push_back(image); }

    void setTrayHint(std::string_view text) override { trayHint = text; }

    void refreshInvoiceList() override
    {
        ++refreshes;
        if (failRefresh)
            throw std::runtime_error("the list cannot be refreshed");
    }

    bool balloonShowing() const override { return showingBalloon; }

    void showHeaderStatus() override { ++headerPaints; }

    std::vector<TrayImage> trayImages;
    std::string trayHint;
    int refreshes = 0;
    int headerPaints = 0;
    bool showingBalloon = false;
    bool failRefresh = false;
};

/// A client pointed at a navsim of its own that knows two users; the client has a technical user
/// for the first.
class CycleTest : public fixture::CycleFixture
{
protected:
    CycleTest()
        : CycleFixture(
            {.navsimUsers = {kUser1, kUser2},
             .navsimArguments =
                 {"--delays", "10,10", "--frozen-clock", "--warn-if", "WARNME", "--abort-if", "ABORTME"},
             .clientUsers = {kUser1}})
    {}

    RecordingView view;
};

TEST_F(CycleTest, DocumentsGoFromTheFolderToTheirFinalStatus)
{
    dropSampleInvoices();
    InvoiceCycle cycle(env.dm(), view);

    // Events let in during the pass may try to run a tick: it does not start.
    std::optional<std::optional<milliseconds>> nested;
    env.port().setEventHook([&] {
        if (!nested)
            nested = cycle.tick();
    });

    // Tick 1: taken and submitted in the same tick.
    EXPECT_EQ(cycle.tick(), InvoiceCycle::kInterval);
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, std::nullopt);
    env.port().setEventHook({});
    EXPECT_TRUE(env.dropFolderNames().empty());
    ASSERT_FALSE(env.port().balloons().empty());
    EXPECT_EQ(env.port().balloons()[0].text, "3 új számla került beolvasásra!");
    EXPECT_EQ(env.port().balloons()[0].kind, BalloonKind::Info);
    auto rows = rowsByNumber();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& [number, row] : rows) {
        EXPECT_EQ(row.sendStatus, "OK") << number;
        EXPECT_TRUE(row.transactionId && !row.transactionId->empty()) << number;
        ASSERT_TRUE(row.sendXml) << number;
        // The stored request keeps no password hash: it is all asterisks.
        EXPECT_TRUE(std::regex_search(*row.sendXml, std::regex("<passwordHash>\\*{128}</passwordHash>")))
            << *row.sendXml;
        EXPECT_FALSE(row.queryStatus) << number;
    }
    EXPECT_EQ(logOf("manageInvoice").size(), 3u);
    EXPECT_EQ(env.logDescriptions("SEND_XML").size(), 3u);
    EXPECT_TRUE(std::regex_match(view.trayHint, std::regex("Fiscora \\[[1-9][0-9]* Kb\\]"))) << view.trayHint;
    EXPECT_EQ(view.trayImages.back(), TrayImage::Ready);
    EXPECT_GE(view.refreshes, 1);

    // Ticks 2 to 4 ask for no status; tick 5 does.
    for (int tick = 2; tick <= 4; ++tick)
        EXPECT_EQ(cycle.tick(), InvoiceCycle::kInterval);
    EXPECT_TRUE(logOf("queryInvoiceStatus").empty());
    EXPECT_EQ(cycle.statusCountdown(), 1);
    cycle.tick();
    EXPECT_EQ(logOf("queryInvoiceStatus").size(), 3u);
    for (const auto& [number, row] : rowsByNumber())
        EXPECT_EQ(row.queryStatus, "RECEIVED") << number;

    // PROCESSING keeps the rows in the status list.
    navsim.control("/navsim/advance?seconds=10");
    for (int tick = 6; tick <= 10; ++tick)
        cycle.tick();
    EXPECT_EQ(logOf("queryInvoiceStatus").size(), 6u);
    for (const auto& [number, row] : rowsByNumber())
        EXPECT_EQ(row.queryStatus, "PROCESSING") << number;

    // DONE and ABORTED leave it; the warning result sets `warning`.
    navsim.control("/navsim/advance?seconds=10");
    for (int tick = 11; tick <= 15; ++tick)
        cycle.tick();
    expectSampleOutcomes();
    for (int tick = 16; tick <= 20; ++tick)
        cycle.tick();
    EXPECT_EQ(logOf("queryInvoiceStatus").size(), 9u);
    EXPECT_EQ(env.logDescriptions("QUERY_XML").size(), 9u);

    // Submissions carry no developer tax number; status queries and their token exchanges do.
    for (const std::string& line : logOf("manageInvoice"))
        EXPECT_EQ(jsonField(line, "softwareDevTaxNumber"), "") << line;
    for (const std::string& line : logOf("queryInvoiceStatus"))
        EXPECT_EQ(jsonField(line, "softwareDevTaxNumber"), "87654321") << line;
    const auto tokens = logOf("tokenExchange");
    ASSERT_EQ(tokens.size(), 12u);
    EXPECT_EQ(
        std::count_if(tokens.begin(),
                      tokens.end(),
                      [](const auto& line) { return jsonField(line, "softwareDevTaxNumber") == "87654321"; }),
        9);

    // The status table followed every step.
    const auto table = fixture::readWithDbfread(env.programFolder() / "FISCORA.DBF");
    ASSERT_EQ(table.size(), 4u);
    const auto aborted = std::find_if(table.begin(), table.end(), [](const std::string& record) {
        return record.find(R"("INVOICENUM": "CY-3")") != std::string::npos;
    });
    ASSERT_NE(aborted, table.end());
    EXPECT_NE(aborted->find(R"("SENDSTATUS": "OK", "QRYSTATUS": "ABORTED", "RESPONDXML": "<?xml)"),
              std::string::npos)
        << *aborted;
    EXPECT_EQ(aborted->find(R"("SENDTIME": "")"), std::string::npos) << *aborted;
    EXPECT_TRUE(env.port().messages().empty());
}

TEST_F(CycleTest, TheAuthoritysReasonsReachTheBalloonTheJsonAnswerAndFiscoractl)
{
    runSampleInvoicesToTheirEnd();
    expectSampleReasonsInEveryView();
}

TEST_F(CycleTest, FailingTokenExchangePausesTheCycleAndQueuesTheFailure)
{
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "CE-1"));
    InvoiceCycle cycle(env.dm(), view);
    navsim.control("/navsim/fault?kind=http500&count=1");

    EXPECT_EQ(cycle.tick(), InvoiceCycle::kCommErrorInterval);
    const auto balloons = env.port().balloons();
    ASSERT_EQ(balloons.size(), 2u); // the intake's, then the communication balloon
    EXPECT_EQ(balloons[1].title, "Fiscora - Kovex Kft.");
    EXPECT_EQ(
        balloons[1].text,
        "Hiba történt a NAV szerverrel történő kommunikációban!\r\nA kommunikáció 1 percre felfüggesztve.");
    EXPECT_EQ(balloons[1].kind, BalloonKind::Error);
    EXPECT_EQ(balloons[1].seconds, 10);
    EXPECT_EQ(env.dm().PendingMessages().snapshot(),
              std::vector<std::string>{"Hiba történt a CE-1 számla beküldése közben!"});
    EXPECT_FALSE(env.files()[0].sendStatus);

    // The next tick works normally again: the invoice goes and the queued text is shown.
    EXPECT_EQ(cycle.tick(), InvoiceCycle::kInterval);
    EXPECT_EQ(env.files()[0].sendStatus, "OK");
    EXPECT_EQ(env.port().balloons().back().text, "Hiba történt a CE-1 számla beküldése közben!");
    EXPECT_EQ(env.port().balloons().back().kind, BalloonKind::Info);
    EXPECT_TRUE(env.dm().PendingMessages().empty());
}

TEST_F(CycleTest, AnInvoiceWithoutTechnicalUserWaitsUntilOneIsSaved)
{
    env.dropFile("C-11112222-1.xml", fixture::invoiceDocument("11112222", "NU-1"));
    InvoiceCycle cycle(env.dm(), view);
    for (int tick = 1; tick <= 3; ++tick)
        cycle.tick();
    ASSERT_EQ(env.files().size(), 1u);
    EXPECT_FALSE(env.files()[0].sendStatus);
    EXPECT_TRUE(logOf("tokenExchange").empty());

    // Another program emptied the status table meanwhile: the store keeps the new status and the
    // pass ends with the table's not-found message.
    StatusMirror(env.programFolder()).createFiles();

    // The settings dialog saves the user and marks the lists changed.
    env.saveUsers({technicalUserOf(kUser1), technicalUserOf(kUser2)});
    env.dm().cycleFlags().listChanged = true;
    view.showingBalloon = true; // queued texts wait while a balloon shows
    cycle.tick();
    EXPECT_EQ(env.files()[0].sendStatus, "OK");
    EXPECT_EQ(env.dm().PendingMessages().snapshot(),
              (std::vector<std::string>{"A DBF fájlban nem találom a 1 azonosítójú számlát!",
                                        "Hiba történt a NU-1 számla beküldése közben!"}));
    view.showingBalloon = false;
    cycle.tick();
    EXPECT_EQ(env.port().balloons().back().text, "A DBF fájlban nem találom a 1 azonosítójú számlát!");
}

TEST_F(CycleTest, AFailureInsideTheTickStillGivesTheNextInterval)
{
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "FT-1"));
    InvoiceCycle cycle(env.dm(), view);
    view.failRefresh = true;
    EXPECT_EQ(cycle.tick(), InvoiceCycle::kInterval);
    ASSERT_EQ(env.port().messages().size(), 1u);
    EXPECT_EQ(env.port().messages()[0].text, "the list cannot be refreshed");
    EXPECT_FALSE(cycle.running());
    view.failRefresh = false;
    EXPECT_EQ(cycle.tick(), InvoiceCycle::kInterval);
}

TEST_F(CycleTest, NotReadyStandsStill)
{
    std::filesystem::remove_all(env.dropFolder());
    InvoiceCycle cycle(env.dm(), view);
    EXPECT_EQ(cycle.tick(), InvoiceCycle::kInterval);
    ASSERT_FALSE(env.dm().Ready());
    const auto balloons = env.port().balloons();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].title, "Figyelmeztetés!");
    EXPECT_EQ(balloons[0].text, "A számlák könyvtára nem létezik!");
    EXPECT_EQ(balloons[0].seconds, 15);
    EXPECT_EQ(view.trayImages.back(), TrayImage::NotReady);

    // The folder comes back, but readiness is tested again only by the settings dialog.
    std::filesystem::create_directory(env.dropFolder());
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "NR-1"));
    cycle.tick();
    EXPECT_EQ(env.port().balloons().size(), 1u);
    EXPECT_TRUE(env.files().empty());
}

TEST(InvoiceCommand, Letters)
{
    EXPECT_EQ(invoiceCommand("A"), "ANNUL");
    EXPECT_EQ(invoiceCommand("C"), "CREATE");
    EXPECT_EQ(invoiceCommand("M"), "MODIFY");
    EXPECT_EQ(invoiceCommand("S"), "STORNO");
    EXPECT_EQ(invoiceCommand("X"), "");
}

} // namespace
} // namespace fiscora::client::pipeline
