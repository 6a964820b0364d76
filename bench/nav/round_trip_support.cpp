/*
 * Runs a navsim process in a temporary folder of its own, points this process at its CA file
 * through SSL_CERT_FILE and builds invoice services aimed at its base address. The variable is
 * process-wide and is set in the constructor, so a BenchNavsim has to exist before newService is
 * given its process. The invoice text and the median are independent helpers.
 */
#include "bench/nav/round_trip_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace fiscora::bench {

using tools::navsim::NavsimProcess;

BenchNavsim::BenchNavsim(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern names the real folder only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder for " + name);
    m_dir = pattern;
    NavsimProcess::Options options;
    options.extraArguments = {"--delays", "0,0"};
    options.maxSeconds = 1800;
    m_navsim = std::make_unique<NavsimProcess>(m_dir, options);
    ::setenv("SSL_CERT_FILE", m_navsim->caFile().c_str(), 1);
}

BenchNavsim::~BenchNavsim()
{
    // The process object goes before its folder, and the error code overload keeps a failed
    // removal from throwing out of the destructor.
    m_navsim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string minimalInvoice()
{
    std::ifstream in(std::filesystem::path(FISCORA_TEST_DATA_DIR) / "client" / "nav"
                         / "minimal-invoice-1.0.xml",
                     std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

client::nav::TInvoiceService newService(const NavsimProcess& navsim, client::nav::TConnectionType mode)
{
    client::nav::TInvoiceService service;
    service.ServerUri = navsim.baseUri();
    const tools::navsim::SimUser user = NavsimProcess::sampleUser();
    service.setCredentials({user.login, user.password, user.signatureKey, user.exchangeKey, user.taxNumber});
    service.setSoftwareIdentity(
        {"FISCORA-TEST-00001", "Fiscora", "", "1.0", "Fiscora Kft.", "info@example.hu", "HU", ""}, false);
    service.ConnectionType = mode;
    return service;
}

double median(std::vector<double> values)
{
    // With an even count the upper of the two middle values is taken: 4, 1, 3, 2 sorts to 1, 2, 3,
    // 4 and index 2 gives 3. The vector must not be empty.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace fiscora::bench
