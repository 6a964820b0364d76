#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/store_types.h"
#include "client/store/tdm_main.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::pipeline::fixture {

/// A client in a temporary program folder: Fiscora.db opened, a drop folder set, the machine key
/// in a folder of its own, every message recorded.
class PipelineEnv
{
public:
    struct Options
    {
        bool statusMirror = false;
        bool technicalUser = true;             // one user for tax number 12345678
        std::string devTaxNumber = "87654321"; // DEVTAXNUMBER of Fiscora.ini
    };

    PipelineEnv();
    explicit PipelineEnv(const Options& options);

    const std::filesystem::path& programFolder() const { return m_program.path(); }

    const std::filesystem::path& dropFolder() const { return m_drop; }

    const std::filesystem::path& keyFolder() const { return m_keys.path(); }

    store::TdmMain& dm() { return *m_dm; }

    fiscora::test::RecordingUserPort& port() { return m_port; }

    /// Writes Fiscora.ini (software identity; STATUS_FILE / DBF = 1 when `mirror`).
    void writeSoftwareIdentity(bool mirror, std::string_view devTaxNumber);

    /// Saves the technical users (replacing the table) and re-checks readiness.
    void saveUsers(const store::TechnicalUserList& users);

    /// Drops a complete document into the drop folder, as a producer does (".$$$" then rename).
    std::filesystem::path dropFile(std::string_view name, std::string_view content) const;

    /// Every `files` row in id order.
    std::vector<store::InvoiceFile> files();

    /// Log rows (module, function, description) in id order.
    std::vector<std::string> logDescriptions(std::string_view function);

    /// The names in the drop folder, sorted.
    std::vector<std::string> dropFolderNames() const;

private:
    fiscora::test::TempDir m_program;
    fiscora::test::TempDir m_keys;
    std::filesystem::path m_drop;
    fiscora::test::RecordingUserPort m_port;
    std::unique_ptr<store::TdmMain> m_dm;
};

/// An invoice-data document with the given supplier tax number and invoice number.
std::string
invoiceDocument(std::string_view taxNumber, std::string_view invoiceNumber, std::string_view extra = {});

/// A modification (or cancellation) document `invoiceNumber` of the invoice `original` of
/// invoiceDocument: the same data, with the reference to the original and its one line added as a
/// new line 2.
std::string
modificationDocument(std::string_view taxNumber, std::string_view invoiceNumber, std::string_view original);

/// A technical annulment document for `reference`.
std::string annulmentDocument(std::string_view reference);

/// The status table as python3-dbfread (an independent reader) gives it back: one JSON object a
/// line, the field list first.
std::vector<std::string> readWithDbfread(const std::filesystem::path& table);

/// A technical user with plain test credentials.
store::TechnicalUser technicalUser(std::string taxNumber,
                                   std::string login = "testuser1",
                                   std::string password = "Jelszo-1",
                                   std::string signatureKey = "sign-key-0123456789",
                                   std::string exchangeKey = "exch-key-0123456");

} // namespace fiscora::client::pipeline::fixture
