// Fault matrix: every fault navsim can show, once during a submission and once during a status
// query, against the running client. Each invoice must reach its final status once the fault has
// passed, and the authority must accept each one exactly once.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/soak/road.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::test::soak {
namespace {

using namespace std::chrono_literals;

struct FaultCase
{
    const char* name;      // test name part
    const char* fault;     // navsim's fault query
    const char* operation; // the operation whose next call shows it
    const char* apiVersion = "1.0";
};

void PrintTo(const FaultCase& fault, std::ostream* out)
{
    *out << fault.fault << " during " << fault.operation << " (" << fault.apiVersion << ")";
}

// A held-back reply longer than the client's transfer time-out (30 s): the request was processed
// and the client never learns it.
constexpr const char* kTimeOut = "delay&seconds=35";

class FaultMatrix : public ::testing::TestWithParam<FaultCase>
{};

TEST_P(FaultMatrix, InvoiceEndsDoneAndIsAcceptedOnce)
{
    const FaultCase& fault = GetParam();
    RoadOptions options;
    options.withExportService = false;
    options.navsimArguments = {"--delays", "0.3,0.3"};
    options.apiVersion = fault.apiVersion;
    Road road(options);
    road.startClient();
    ASSERT_TRUE(road.clientRunning()) << road.programOutput();

    // Every case must run: a fault navsim refuses fails the case instead of passing it unexercised.
    ASSERT_NO_THROW(road.navsim().control(std::string("/navsim/fault?kind=") + fault.fault
                                          + "&operation=" + fault.operation))
        << "navsim refused the fault " << fault.fault;
    // A second invoice behind the first one shows that the client goes on after the fault.
    road.dropDocument("FM-0001");
    road.dropDocument("FM-0002");
    const bool finished = road.waitUntilFinished(2, 150s);
    road.stopPrograms();
    RoadFigures figures = road.figures();

    EXPECT_TRUE(finished) << road.programOutput();
    EXPECT_EQ(figures.storeRows, 2);
    EXPECT_EQ(figures.finalStatuses["DONE"], 2);
    EXPECT_EQ(figures.integrity, "ok");
    EXPECT_EQ(figures.tableRecords, 2);
    EXPECT_EQ(figures.acceptedSubmissions, 2) << "an invoice was accepted more than once";
    EXPECT_EQ(figures.acceptedUnknownToStore, 0);
    EXPECT_EQ(figures.invoicesAcceptedTwice, 0) << "navsim's log did not name the invoices";
    bool shown = false;
    for (const std::string& line : road.navsim().logLines())
        shown = shown
                || (line.find("\"fault\":\"\"") == std::string::npos
                    && line.find("\"fault\":") != std::string::npos);
    EXPECT_TRUE(shown) << "the fault never came";
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info)
{
    return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    FaultMatrix,
    ::testing::Values(FaultCase{"Http500DuringStatusQuery", "http500", "queryInvoiceStatus"},
                      FaultCase{"TimeOutDuringStatusQuery", kTimeOut, "queryInvoiceStatus"},
                      FaultCase{"EmptyBodyDuringStatusQuery", "empty", "queryInvoiceStatus"},
                      FaultCase{"MalformedDuringStatusQuery", "malformed", "queryInvoiceStatus"},
                      FaultCase{"PrefixedDuringStatusQuery", "prefixed", "queryInvoiceStatus"},
                      FaultCase{"ErrorDuringStatusQuery", "error", "queryInvoiceStatus"},
                      FaultCase{"LostDuringStatusQuery", "lost", "queryInvoiceStatus"},
                      FaultCase{"Http500DuringSubmission", "http500", "manageInvoice"},
                      FaultCase{"TimeOutDuringSubmission", kTimeOut, "manageInvoice"},
                      FaultCase{"EmptyBodyDuringSubmission", "empty", "manageInvoice"},
                      FaultCase{"MalformedDuringSubmission", "malformed", "manageInvoice"},
                      FaultCase{"PrefixedDuringSubmission", "prefixed", "manageInvoice"},
                      FaultCase{"ErrorDuringSubmission", "error", "manageInvoice"},
                      FaultCase{"LostDuringSubmission", "lost", "manageInvoice"},
                      // Version 3.0: its error reply (HTTP 500) leaves the outcome open, as a lost
                      // reply does; both are resolved with queryInvoiceData of 3.0.
                      FaultCase{"LostDuringSubmission3", "lost", "manageInvoice", "3.0"},
                      FaultCase{"ErrorDuringSubmission3", "error", "manageInvoice", "3.0"},
                      FaultCase{"Http500DuringStatusQuery3", "http500", "queryTransactionStatus", "3.0"}),
    caseName);

} // namespace
} // namespace fiscora::test::soak
