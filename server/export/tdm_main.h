#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_port.h"
#include "server/registry/database_list.h"
#include "server/registry/firebird_db.h"
#include "server/registry/server_config.h"

namespace fiscora::server::exporter {

/// What became of one invoice offered to the drop folder.
enum class HandOverOutcome
{
    HandedOver,       // the document is in the drop folder and the invoice is marked
    NotHandedOver,    // neither: no file under the final name, the invoice is not marked
    HandedOverUnsure, // the document is in the drop folder, the marking's commit failed in a way
                      // that leaves its outcome unknown: the invoice may be handed over again
};

/// The file-system steps of the hand-over that the drop folder's file system may refuse. The
/// real one calls the system; tests replace it to play a file system that refuses a step.
class HandOverFileSystem
{
public:
    virtual ~HandOverFileSystem() = default;

    /// Renames `from` to `to` unless a file of that name exists: 0, or the errno value.
    virtual int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) const;

    /// Gives the file `from` the second name `to` unless a file of that name exists: 0, or the
    /// errno value.
    virtual int link(const std::filesystem::path& from, const std::filesystem::path& to) const;

    /// The system's own steps.
    static const HandOverFileSystem& system();
};

/// Moves `from` to `to` without ever replacing a file of that name. Where the file system
/// refuses the no-replace rename itself (some network and older file systems), the file gets
/// the new name as a hard link and loses the old one, which is just as safe: the link fails
/// when the name exists. 0, or the errno value of the step that failed (EEXIST: the name is
/// taken; EOPNOTSUPP also when the file system refuses hard links with EPERM).
int moveNoReplace(const HandOverFileSystem& files,
                  const std::filesystem::path& from,
                  const std::filesystem::path& to);

/// Why a hand-over failed, as the user is told (Hungarian), and the key of its cause: the same
/// cause is shown once, not once per invoice and pass.
struct HandOverFailure
{
    std::string cause;
    std::string text;
};

/// The counts of one export pass.
struct PassReport
{
    bool ok = false;    // the pass ran to its end without an error
    int offered = 0;    // invoices the database returned as still to be reported
    int handedOver = 0; // documents handed over and marked
    int failed = 0;     // invoices left for a later pass
    std::string error;  // why the pass or its batch ended early
};

/// The server's data module: the settings file, the database list operations and the export
/// pass over one database. Errors of an operation are caught at its edge and shown through the
/// user port with the caption "Fiscora Server".
class TdmMain
{
public:
    TdmMain(registry::ServerConfig& config, UserPort& userPort, std::string computerId);

    registry::ServerConfig& config() { return m_config; }

    UserPort& userPort() { return m_userPort; }

    const std::string& computerId() const { return m_computerId; }

    /// `CheckDatabases` over every row of the list.
    void CheckDatabases(registry::DatabaseList& list);

    /// `LoadCadastraCompanies`.
    bool LoadCadastraCompanies(std::vector<std::string>& items,
                               std::string_view registryPath,
                               std::string_view userName,
                               std::string_view password);

    /// `ProcessDatabase`: one export pass of one database: connect, let the ERP take in pending
    /// received invoices, commit, export a batch into the drop folder (PARAMETERS/XMLPath),
    /// disconnect. Any error is shown in an error message box; the connection is always closed.
    PassReport ProcessDatabase(const registry::TDatabaseRecord& entry);

    /// `ExportBatch`: hands over up to five invoices of a connected database. False when the
    /// connection is not open or the batch itself failed; a failure of one invoice only leaves
    /// that invoice for a later pass. Invoice data of version 3.0 reports the VAT keys M, EM and
    /// AHK with the database's `vatCases`.
    bool ExportBatch(registry::Database& connection,
                     const std::filesystem::path& folder,
                     PassReport& report,
                     const registry::VatCaseTable& vatCases);

    /// `ProcessDatabase` into the given drop folder (the one the client was told).
    PassReport ProcessDatabase(const registry::TDatabaseRecord& entry, const std::filesystem::path& folder);

    /// The most invoices one pass hands over.
    static constexpr int kBatchSize = 5;

    /// The program folder whose client store tells the interface version of the documents
    /// (`clientSpeaksApi3`); without one every document is 1.0.
    void setProgramFolder(std::filesystem::path folder) { m_programFolder = std::move(folder); }

    /// Replaces the hand-over's file-system steps (tests); the object must outlive this one.
    void setHandOverFileSystem(const HandOverFileSystem& files) { m_files = &files; }

private:
    void reportHandOverFailure(const HandOverFailure& failure);

    registry::ServerConfig& m_config;
    UserPort& m_userPort;
    std::string m_computerId;
    std::filesystem::path m_programFolder;
    const HandOverFileSystem* m_files = &HandOverFileSystem::system();
    // Causes of failed hand-overs already shown; forgotten after a pass without failures, so
    // that a cause that comes back later is shown again.
    std::set<std::string> m_shownFailures;
};

/// The document name of an invoice: type code, "-", the first eight characters of the issuer's
/// tax number, "-", the id in decimal (C-12345678-5301).
std::string documentName(std::string_view invoiceType, std::string_view taxNumber, std::int64_t invoiceId);

/// Whether a document name can stand as a file name in the drop folder (no "/" or NUL, which
/// would lead the file elsewhere).
bool isSafeDocumentName(std::string_view name);

/// `MarkInvoiceExported`, inside the caller's transaction: sets nav_bekuldve = 1 and stores the
/// document in sz_online_szla. Throws registry::DatabaseError on failure, and when no invoice
/// row was updated (the invoice is gone), so that nothing is handed over for it.
void MarkInvoiceExported(registry::Transaction& transaction,
                         std::int64_t invoiceId,
                         std::string_view name,
                         std::string_view text);

/// Hands one built document over so that the invoice ends either handed over and marked, or
/// neither:
///   1. the document is written to name.$$$ and flushed to disk;
///   2. in a transaction of its own the invoice is marked (`MarkInvoiceExported`), uncommitted;
///   3. name.$$$ is moved to name.xml, never replacing a file of that name (`moveNoReplace`),
///      and the folder is flushed, so that the file is published and durable before the marking
///      commits;
///   4. the marking commits.
/// Any failure before 4 rolls the marking back and removes name.$$$. When the commit fails, the
/// marking is read back: not marked -> the file is taken back (renamed to name.$$$ and removed)
/// unless the client took it already; marked or unreadable -> the file stays (an invoice is never
/// marked without its document being handed over). When the invoice is not handed over for a
/// reason the user should know, `failure` receives it; a document of the same name still
/// waiting for the client is no such reason (the invoice simply comes back later).
HandOverOutcome handOverDocument(registry::Database& connection,
                                 const std::filesystem::path& folder,
                                 std::int64_t invoiceId,
                                 std::string_view name,
                                 std::string_view text,
                                 const HandOverFileSystem& files = HandOverFileSystem::system(),
                                 HandOverFailure* failure = nullptr);

/// A system error number in the words the user reads (Hungarian).
std::string systemErrorText(int error);

} // namespace fiscora::server::exporter
