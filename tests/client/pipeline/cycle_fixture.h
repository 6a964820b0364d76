#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/store/store_types.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/support/process.h"
#include "tools/navsim/navsim_process.h"
#include "tools/navsim/sim_users.h"

namespace fiscora::client::pipeline::fixture {

/// The technical user of the client that logs in as a navsim user.
store::TechnicalUser technicalUserOf(const tools::navsim::SimUser& user);

/// A client (with the status table) pointed at a navsim of its own, trusting the navsim's
/// throw-away CA (SSL_CERT_FILE, for as long as the fixture lives).
class CycleFixture : public ::testing::Test
{
protected:
    struct Setup
    {
        std::vector<tools::navsim::SimUser> navsimUsers{};
        std::vector<std::string> navsimArguments{};
        /// The navsim users the client has technical users for.
        std::vector<tools::navsim::SimUser> clientUsers{};
        /// SYSTEM / API_VERSION; the default when empty.
        std::string apiVersion{};
    };

    explicit CycleFixture(const Setup& setup);
    ~CycleFixture() override;

    /// Drops the three sample invoices of navsim's arguments: CY-1 plain, CY-2 with WARNME (accepted
    /// with a warning), CY-3 with ABORTME (refused).
    void dropSampleInvoices() const;

    /// The sample invoices in the store once processed: CY-1 DONE, CY-2 DONE with the warning,
    /// CY-3 ABORTED.
    void expectSampleOutcomes();

    /// Drops the sample invoices and runs the cycle until they are processed (each tick with
    /// `advanceSeconds` of navsim's clock between the submission and the status pass).
    void runSampleInvoicesToTheirEnd();

    /// The authority's reasons for the sample invoices (CY-2 warned, CY-3 aborted), as the status
    /// pass's balloon, the JSON answer of the status web service and `fiscoractl invoices` and
    /// `show` (run as the program) show them.
    void expectSampleReasonsInEveryView();

    /// Every `files` row by invoice number.
    std::map<std::string, store::InvoiceFile> rowsByNumber();

    /// The lines of navsim's request log of `operation`.
    std::vector<std::string> logOf(std::string_view operation) const;

    /// Runs fiscoractl (the program) over the client's folder with `args`, the store closed
    /// meanwhile.
    fiscora::test::ProcessResult runCtl(std::vector<std::string> args);

    PipelineEnv env;
    tools::navsim::NavsimProcess navsim;
};

} // namespace fiscora::client::pipeline::fixture
