#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "common/control_channel.h"
#include "common/user_port.h"
#include "server/export/export_cycle.h"
#include "server/export/export_preparation.h"
#include "server/export/tdm_main.h"
#include "server/registry/database_list.h"
#include "server/registry/server_config.h"

namespace fiscora::server::shell {

/// The name of the server's single-instance lock.
inline constexpr std::string_view kSingleInstanceName = "0A28AEA5-0697-4397-80A5-00BFB545D00D";

/// The system command a second instance sends to the first one's window: restore.
inline constexpr std::uint32_t kSysCommand = 0x0112;
inline constexpr std::uint64_t kScRestore = 0xF120;

/// What the server's start-up depends on from outside.
struct ServerOptions
{
    std::filesystem::path programFolder; // FiscoraServer.ini, Fiscora and Fiscora.ini live here
    std::filesystem::path keyFolder;     // machine key of the secrets at rest
    std::string fileVersion;             // the server's file version, four numbers
    bool startSwitch = false;            // "start" on the command line
    bool headless = true;                // the client is started with --headless
};

/// How the start-up ended.
enum class ServerStart
{
    Prepared,       // list checked, export prepared; the cycle runs when "start" was given
    NotPrepared,    // the preparation failed (drop folder, no enabled database, client)
    SecondInstance, // another server runs; it was asked to show itself
};

/// The server program without its window: single instance, the database list and its check, the
/// export preparation, and the cycle driven by a one-second tick.
class ServerRuntime
{
public:
    ServerRuntime(UserPort& userPort, ServerOptions options, std::ostream& progress);
    ~ServerRuntime();
    ServerRuntime(const ServerRuntime&) = delete;
    ServerRuntime& operator=(const ServerRuntime&) = delete;

    /// Single instance, control channel, `LoadDatabaseList`, `CheckDatabases`, `PrepareExport`,
    /// then the "start" switch (only after a successful preparation).
    ServerStart start();

    /// Only the single-instance lock and the control channel (`handler` answers the messages of
    /// a second instance); false when another server runs (it was asked to show itself).
    bool acquireInstance(std::function<std::uint64_t(const ControlMessage&)> handler = {});

    /// The list, its check, and the cycle, without the preparation (the window prepares itself).
    void loadAndCheck();

    /// Unattended (a start with "start", nobody in front of the screen): the check's and the
    /// preparation's failures do not wait in message boxes; they go to the progress log and to
    /// `onProblem`, and stay on their rows.
    void setUnattended(bool unattended) { m_unattended = unattended; }

    /// Reloads the database list and checks it when the settings file holds another list than
    /// the one in memory (changed from the command line meanwhile), so that a save from here
    /// does not erase that change. True when it reloaded. Not while a pass runs.
    bool reloadListIfChangedOnDisk();

    /// Ticks once a second until SIGTERM or SIGINT arrives (they must be blocked beforehand, see
    /// `fiscora::blockEndSignals`); a running pass finishes first. Control messages are served between
    /// ticks and whenever a pass lets events run.
    void run();

    /// Serves waiting control messages now.
    void processControlMessages();

    /// `PrepareExport` with the settings as stored now: on success the drop folder counts as
    /// the one the client was told, and passes write there. Without a window the preparation
    /// waits for a client started just now; with one it does not (the window must not freeze):
    /// a client that has not taken the path yet is then `awaitingClient`, and
    /// `deliverPendingPath` tries again.
    exporter::Preparation prepare();

    /// Whether a client was started or woken but has not taken the drop-folder path yet.
    bool awaitingClient() const { return !m_awaitingFolder.empty(); }

    /// Sends the drop-folder path again to a client that had not taken it; true when it took
    /// it now (from then on passes write into that folder).
    bool deliverPendingPath();

    /// Brings the running service up to its stored settings before a pass: a database list
    /// changed in the file (from the command line) is loaded and checked as a whole, and a
    /// changed drop folder is prepared and sent to the client. False, with a message shown once
    /// per cause, when no pass may run now: the new drop folder did not reach the client, or the
    /// export cannot be prepared. Passes resume by themselves once the cause is gone.
    bool followSettings();

    /// The drop folder the client was last told (passes write here).
    const std::string& handedFolder() const { return m_handedFolder; }

    exporter::TdmMain& dataModule() { return *m_dm; }

    registry::ServerConfig& config() { return m_config; }

    /// Called after `followSettings` changed the list or the drop folder (the window shows them
    /// again).
    std::function<void()> onSettingsFollowed;

    /// Where a problem of the running service is told once per cause (passes held, a failed
    /// batch, an unattended start's failures). Unset: passes held are shown in a message box,
    /// the rest only in the progress log.
    std::function<void(const std::string&)> onProblem;

    /// Called after every export pass with the database's row and what the pass did (alerts).
    std::function<void(const registry::DatabaseRow&, const exporter::PassReport&)> onPassEnded;

    /// The sender id of the drop-folder message (stands for the window handle).
    void setSenderId(std::uint64_t senderId) { m_senderId = senderId; }

    registry::DatabaseList& list() { return m_list; }

    exporter::ExportCycle& cycle() { return *m_cycle; }

    bool hasCycle() const { return m_cycle != nullptr; }

    /// The control channel's descriptor for an event loop to watch; -1 before `acquireInstance`.
    int controlFd() const { return m_channel ? m_channel->fd() : -1; }

    bool paused() const { return m_cycle->paused(); }

private:
    std::uint64_t handleControlMessage(const ControlMessage& message);
    void runPass(registry::DatabaseRow& row);
    void printList() const;
    bool listMatchesStored() const;
    bool holdPasses(const std::string& text);
    void tellProblem(const std::string& text);
    exporter::Preparation prepare(UserPort& userPort);

    UserPort& m_userPort;
    ServerOptions m_options;
    std::ostream& m_progress;
    registry::ServerConfig m_config;
    std::unique_ptr<exporter::TdmMain> m_dm;
    registry::DatabaseList m_list;
    std::unique_ptr<exporter::ExportCycle> m_cycle;
    std::optional<SingleInstanceLock> m_instanceLock;
    std::unique_ptr<ControlChannelServer> m_channel;
    std::string m_handedFolder;
    std::string m_awaitingFolder; // sent to a client that has not taken it yet
    std::uint64_t m_senderId = 0;
    std::string m_holdText;    // the reason passes are held, shown once
    std::string m_problemText; // the latest problem told, told once
    bool m_unattended = false;
};

/// One line per row: position, caption, type, version, state, last query.
std::string describeRow(std::size_t index, const registry::DatabaseRow& row);

/// The state's name as the list shows it in text.
std::string_view stateName(registry::DatabaseState state);

} // namespace fiscora::server::shell
