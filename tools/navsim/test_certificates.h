#pragma once

#include <filesystem>

namespace fiscora::tools::navsim {

/// Files written by makeTestCertificates.
struct TestCertificates
{
    std::filesystem::path caCertificate;     // ca.pem: the throw-away CA, to trust (SSL_CERT_FILE)
    std::filesystem::path serverCertificate; // server.pem: for 127.0.0.1 and localhost
    std::filesystem::path serverKey;         // server.key: owner-readable only
};

/// Makes a throw-away CA and a server certificate it signs, valid for 127.0.0.1 and localhost
/// for `days` days, in `folder` (created when absent). The CA's private key is never written,
/// so the CA can sign nothing else. Throws std::runtime_error on failure.
TestCertificates makeTestCertificates(const std::filesystem::path& folder, int days = 90);

} // namespace fiscora::tools::navsim
