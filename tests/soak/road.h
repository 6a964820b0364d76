#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/temp_dir.h"
#include "tools/navsim/sim_users.h"

namespace fiscora::tools::navsim {
class NavsimProcess;
}

namespace fiscora::test {
class FirebirdTestServer;
}

namespace fiscora::test::soak {

/// What a road is laid with.
struct RoadOptions
{
    /// Invoices of the sample ERP database. All of them start held back (invisible to the export
    /// service) and are let through with `releaseInvoices`.
    int invoices = 12;
    /// Extra arguments for navsim (delays, abort and warn texts).
    std::vector<std::string> navsimArguments = {"--delays", "0.5,0.5"};
    /// With false the road has no ERP database and no export service: documents are dropped into
    /// the drop folder by the test itself.
    bool withExportService = true;
    /// The interface version the client speaks (SYSTEM / API_VERSION, set with fiscoractl).
    std::string apiVersion = "1.0";
};

/// What the files of a road hold after a run.
struct RoadFigures
{
    // The ERP database.
    long erpCopies = 0;     // handed-over documents (sz_online_szla rows)
    long erpDistinct = 0;   // distinct invoices among them
    long erpUnreported = 0; // invoices not marked as reported (held back ones included)
    // The client's store.
    long storeRows = 0;
    long storeDistinct = 0;                    // distinct tax number and invoice number pairs
    std::string integrity;                     // PRAGMA integrity_check
    std::map<std::string, long> finalStatuses; // DONE / ABORTED rows
    // The status table.
    long tableRecords = -1; // -1 when it cannot be read
    long tableDistinctIds = -1;
    // The authority's request log.
    // An accepted submission is a manageInvoice answered funcCode OK that files an invoice; one
    // whose every invoice the authority ABORTED files nothing and is counted apart.
    long acceptedSubmissions = 0;
    long abortedSubmissions = 0;
    long acceptedUnknownToStore = 0;     // accepted transactions that no store row holds
    long invoicesAcceptedTwice = -1;     // by invoice number, -1 when the log does not name them
    std::vector<std::string> duplicates; // invoice numbers (or transactions) accepted more than once
};

/// The whole road in a temporary folder: a sample ERP database on a private Firebird server,
/// navsim as the authority, and a program folder with Fiscora, FiscoraServer and fiscoractl set
/// up as the administration commands would. Processes started through it are ended when it goes.
class Road
{
public:
    explicit Road(RoadOptions options);
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    const std::filesystem::path& work() const { return m_dir.path(); }

    const std::filesystem::path& program() const { return m_program; }

    const std::filesystem::path& drop() const { return m_drop; }

    tools::navsim::NavsimProcess& navsim() { return *m_navsim; }

    int webPort() const { return m_webPort; }

    const std::string& webUser() const { return m_webUser; }

    const std::string& webPassword() const { return m_webPassword; }

    /// Every password, key and password hash the road was set up with.
    std::vector<std::string> secrets() const;

    /// Gives the communication test the first technical user's identity and runs it once with
    /// `fiscoractl comm-test` (the one exchange that writes the trace file). Returns its output.
    std::string runCommunicationTest();

    /// `FiscoraServer --headless start`; it starts or wakes the client itself.
    void startServer();
    /// `Fiscora --headless` from the program folder.
    void startClient();
    bool serverRunning();
    bool clientRunning() const;
    /// SIGKILL and wait until it is gone; false when it was not running.
    bool killServer();
    bool killClient();

    /// The server's and the client's process ids (0 when not running).
    pid_t serverPid() const { return m_serverPid; }

    std::vector<pid_t> clientPids() const;

    /// Lets the next `count` held-back ERP invoices through to the export service.
    void releaseInvoices(int count);

    int released() const { return m_released; }

    /// Store rows that reached DONE or ABORTED.
    long finishedCount() const;
    /// Waits until `count` store rows are final; false after `limit`.
    bool waitUntilFinished(long count, std::chrono::seconds limit);

    /// What is in flight now, for the campaign's record: "drop" (documents in the drop folder),
    /// "unsent" (store rows not sent), "unfinished" (sent, not final), "erp" (released invoices
    /// not yet handed over).
    std::string inFlight();

    /// Submission attempts in state SENDING in the client's store begun at or after `since` (the
    /// store's time, as `storeNow` gives it): invoices whose manageInvoice went out and whose
    /// outcome is not stored yet.
    long sendingAttempts(const std::string& since = {}) const;

    /// The store's clock now (UTC, "YYYY-MM-DD HH:MM:SS.SSS"), as it stamps attempts.
    static std::string storeNow();

    /// Ends the server (SIGTERM) and the client (terminate message, then SIGKILL).
    void stopPrograms();

    /// Reads every file of the run; call after `stopPrograms`.
    RoadFigures figures();

    /// Output of the server and the clients started here, for failure messages.
    std::string programOutput() const;

    /// A drop-folder document for the client alone: a create of invoice `number` by the first
    /// technical user, written as the export service does (temporary name, then rename).
    void dropDocument(const std::string& invoiceNumber);

    /// The sqlite3 rows of a read-only query on the client's store.
    std::vector<std::vector<std::string>> storeRows(const std::string& sql) const;

private:
    void setUpClient();
    void setUpServer();
    long erpValue(const std::string& sql);

    RoadOptions m_options;
    TempDir m_dir;
    std::filesystem::path m_program;
    std::filesystem::path m_drop;
    std::filesystem::path m_erp;
    std::unique_ptr<FirebirdTestServer> m_firebird;
    std::vector<tools::navsim::SimUser> m_users;
    std::unique_ptr<tools::navsim::NavsimProcess> m_navsim;
    int m_webPort = 0;
    std::string m_webUser = "statususer";
    std::string m_webPassword;
    pid_t m_serverPid = -1;
    std::vector<pid_t> m_clientChildren;
    int m_released = 0;
    int m_documents = 0;
};

/// An integer from the environment, or `fallback`.
long environmentNumber(const char* name, long fallback);

} // namespace fiscora::test::soak
