#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/nav/invoice_service.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::bench {

/// navsim on 127.0.0.1 in a temporary folder of its own, ending processing at once and trusted by
/// this process (SSL_CERT_FILE); the folder is removed with it.
class BenchNavsim
{
public:
    /// `name` names the temporary folder.
    explicit BenchNavsim(const std::string& name);
    ~BenchNavsim();
    BenchNavsim(const BenchNavsim&) = delete;
    BenchNavsim& operator=(const BenchNavsim&) = delete;

    const tools::navsim::NavsimProcess& process() const { return *m_navsim; }

private:
    std::filesystem::path m_dir;
    std::unique_ptr<tools::navsim::NavsimProcess> m_navsim;
};

/// The minimal 1.0 invoice document of the test data.
std::string minimalInvoice();

/// An API client for navsim's sample user, set up as the submission sets up one per invoice.
client::nav::TInvoiceService newService(const tools::navsim::NavsimProcess& navsim,
                                        client::nav::TConnectionType mode);

double median(std::vector<double> values);

} // namespace fiscora::bench
