#include "tests/client/pipeline/cycle_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "client/pipeline/mirror_sync.h"
#include "client/store/settings_keys.h"
#include "tests/support/json_line.h"

namespace fiscora::client::pipeline::fixture {

using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

store::TechnicalUser technicalUserOf(const SimUser& user)
{
    return technicalUser(user.taxNumber, user.login, user.password, user.signatureKey, user.exchangeKey);
}

CycleFixture::CycleFixture(const Setup& setup)
    : env(PipelineEnv::Options{.statusMirror = true, .technicalUser = false})
    , navsim(env.programFolder(), NavsimProcess::Options{setup.navsimUsers, setup.navsimArguments, 120})
{
    ::setenv("SSL_CERT_FILE", navsim.caFile().c_str(), 1);
    env.dm().setServerUri(navsim.baseUri());
    if (!setup.apiVersion.empty() && !env.dm().setTextSetting(store::SettingId::ApiVersion, setup.apiVersion))
        throw std::runtime_error("API_VERSION was not stored");
    store::TechnicalUserList users;
    for (const SimUser& user : setup.clientUsers)
        users.push_back(technicalUserOf(user));
    env.saveUsers(users);
    if (!startStatusMirror(env.dm()))
        throw std::runtime_error("the status table did not start");
}

CycleFixture::~CycleFixture()
{
    ::unsetenv("SSL_CERT_FILE");
}

void CycleFixture::dropSampleInvoices() const
{
    env.dropFile("C-12345678-1.xml", invoiceDocument("12345678", "CY-1"));
    env.dropFile("C-12345678-2.xml", invoiceDocument("12345678", "CY-2", " WARNME"));
    env.dropFile("C-12345678-3.xml", invoiceDocument("12345678", "CY-3", " ABORTME"));
}

void CycleFixture::expectSampleOutcomes()
{
    auto rows = rowsByNumber();
    EXPECT_EQ(rows["CY-1"].queryStatus, "DONE");
    EXPECT_EQ(rows["CY-1"].warning, 0);
    EXPECT_EQ(rows["CY-2"].queryStatus, "DONE");
    EXPECT_EQ(rows["CY-2"].warning, 1);
    EXPECT_EQ(rows["CY-3"].queryStatus, "ABORTED");
}

std::map<std::string, store::InvoiceFile> CycleFixture::rowsByNumber()
{
    std::map<std::string, store::InvoiceFile> rows;
    for (auto& row : env.files())
        rows[row.invoiceNumber] = row;
    return rows;
}

std::vector<std::string> CycleFixture::logOf(std::string_view operation) const
{
    return test::linesWhere(navsim.logLines(), "operation", operation);
}

} // namespace fiscora::client::pipeline::fixture
