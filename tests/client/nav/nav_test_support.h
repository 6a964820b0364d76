#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/nav/invoice_service.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/navsim_process.h"
#include "tools/navsim/xml_schema.h"

namespace fiscora::client::nav::test {

inline std::filesystem::path dataDir()
{
    return std::filesystem::path(FISCORA_TEST_DATA_DIR) / "client" / "nav";
}

/// The published schemas as the simulator holds them.
inline const tools::navsim::SchemaSet& schemas()
{
    static const tools::navsim::SchemaSet set(std::filesystem::path(FISCORA_SOURCE_DIR) / "tools" / "navsim"
                                              / "xsd");
    return set;
}

/// Runs a shell command and returns its standard output; throws when it fails.
inline std::string runCommand(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, got);
    if (::pclose(pipe.release()) != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

/// The three published invoices (base64 lines).
inline std::vector<std::string> publishedInvoices()
{
    std::vector<std::string> lines;
    std::string text = fiscora::test::readFile(dataDir() / "published-invoices-base64.txt");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

/// A software identity that satisfies the schema.
inline TSoftwareIdentity sampleIdentity()
{
    return TSoftwareIdentity{"FISCORA-TEST-00001",
                             "Fiscora",
                             "LOCAL_SOFTWARE",
                             "1.0",
                             "Fiscora Kft.",
                             "info@example.hu",
                             "HU",
                             "12345678"};
}

/// A test with its own temporary folder, a navsim started for it, and a service pointed at it
/// with the sample user's credentials. SSL_CERT_FILE names the test CA.
class NavsimTest : public ::testing::Test
{
protected:
    fiscora::test::TempDir m_dir;
    std::unique_ptr<tools::navsim::NavsimProcess> m_navsim;

    void startNavsim(std::vector<std::string> extraArguments = {},
                     std::vector<tools::navsim::SimUser> users = {})
    {
        ::setenv("FISCORA_KEY_DIR", (m_dir / "keys").c_str(), 1);
        tools::navsim::NavsimProcess::Options options;
        options.users = std::move(users);
        options.extraArguments = std::move(extraArguments);
        options.maxSeconds = 300;
        m_navsim = std::make_unique<tools::navsim::NavsimProcess>(m_dir.path(), options);
        ::setenv("SSL_CERT_FILE", m_navsim->caFile().c_str(), 1);
    }

    /// A service for the sample user against the running navsim.
    TInvoiceService newService(UserPort* port = nullptr) const
    {
        TInvoiceService service(port);
        service.ServerUri = m_navsim->baseUri();
        const tools::navsim::SimUser user = tools::navsim::NavsimProcess::sampleUser();
        service.setCredentials(
            {user.login, user.password, user.signatureKey, user.exchangeKey, user.taxNumber});
        service.setSoftwareIdentity(sampleIdentity(), true);
        service.TraceFolder = m_dir.path();
        return service;
    }
};

} // namespace fiscora::client::nav::test
