#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/store/tdm_main.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::client::ui::test {

/// A program folder with an open store, a software identity file, and a navsim that knows two
/// technical users and the communication test's identity. SERVER_URI points at navsim and the
/// COMM_TEST_* settings hold the test identity under the production keys (the navsim address
/// does not contain "test"). SSL_CERT_FILE and FISCORA_KEY_DIR are set for this process.
class DialogEnv
{
public:
    explicit DialogEnv(bool startNavsim = true);
    ~DialogEnv();
    DialogEnv(const DialogEnv&) = delete;
    DialogEnv& operator=(const DialogEnv&) = delete;

    const std::filesystem::path& folder() const { return m_dir.path(); }

    store::TdmMain& dm() { return *m_dm; }

    fiscora::test::RecordingUserPort& port() { return m_port; }

    tools::navsim::NavsimProcess& navsim() { return *m_navsim; }

    /// The two technical users navsim accepts, and the test identity.
    static tools::navsim::SimUser simUser(int index);
    static tools::navsim::SimUser commTestUser();
    static store::TechnicalUser technicalUser(int index, std::string supplierName);

    /// An address where nothing listens (a port navsim used and gave back is not guaranteed free,
    /// so a port of the reserved range is taken: connecting to it is refused at once).
    static std::string unreachableUri();

    /// Inserts a `files` row directly, as earlier program runs left it; returns its id.
    std::int64_t addInvoice(const std::string& taxNumber,
                            const std::string& invoiceNumber,
                            const std::string& fileBytes,
                            const std::optional<std::string>& sendXml = std::nullopt,
                            const std::optional<std::string>& sendReplyXml = std::nullopt,
                            const std::optional<std::string>& queryReplyXml = std::nullopt);

    /// Runs SQL on the store file through a connection of its own (tampering, inspection).
    void sql(const std::string& statement);
    std::string scalar(const std::string& query);

    /// Number of exchange records in the trace file.
    int traceRecords() const;

    /// The trace file's text ("" when absent).
    std::string traceText() const;

    /// Descriptions of the log rows of a module, oldest first.
    std::vector<std::string> logDescriptions(const std::string& module);

private:
    fiscora::test::TempDir m_dir;
    fiscora::test::RecordingUserPort m_port;
    std::unique_ptr<tools::navsim::NavsimProcess> m_navsim;
    std::unique_ptr<store::TdmMain> m_dm;
};

/// A Windows-1250 invoice document with accented letters: "Árvíztűrő tükörfúrógép Kft.".
std::string cp1250Invoice();

/// The supplier name inside `cp1250Invoice`, as UTF-8.
inline constexpr std::string_view kAccentedName = "Árvíztűrő tükörfúrógép Kft.";

} // namespace fiscora::client::ui::test
