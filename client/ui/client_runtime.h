#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/store/tdm_main.h"
#include "common/control_channel.h"
#include "common/user_port.h"

namespace fiscora::client::shell {

/// What the client's start-up depends on from outside; the programs fill it from their own file,
/// tests point it at a temporary folder.
struct RuntimeOptions
{
    std::filesystem::path programPath;   // the running program's own file
    std::filesystem::path programFolder; // Fiscora.db, Fiscora.ini, ... live here
    std::filesystem::path keyFolder;     // machine key of the secrets at rest
    std::string fileVersion;             // the program's file version, e.g. "1.0.0.42"
    bool hasWindow = false;              // false for `Fiscora --headless`
};

/// The name of the single-instance lock of the client.
inline constexpr std::string_view kSingleInstanceName = "2455E6B5-EE78-415D-92F1-D4FC839DC39F";

/// How a start-up ended.
enum class StartResult
{
    Running,          // the data module is ready and the pipeline may run
    WrongName,        // the program file was renamed
    SecondInstance,   // another client runs; it was asked to show itself
    Failed,           // identity, store or status table failed; the program ends
    UpdateHandedOver, // a newer build exists; the updater took over
};

/// The client program without its windows: start-up in its fixed order, the control messages
/// of the other programs, and the end. The window program and `Fiscora --headless` share it.
class ClientRuntime
{
public:
    /// The pipeline's timer tick: runs one tick and returns the interval until the next one.
    using Tick = std::function<std::chrono::milliseconds()>;

    ClientRuntime(UserPort& userPort, RuntimeOptions options);
    ~ClientRuntime();
    ClientRuntime(const ClientRuntime&) = delete;
    ClientRuntime& operator=(const ClientRuntime&) = delete;

    /// Name check, single instance, data module (identity, store, status table), update check,
    /// test-endpoint warning and the start-up log rows.
    StartResult start();

    /// The data module; valid after `start` got as far as creating it.
    store::TdmMain& dm() { return *m_dm; }

    /// Handles one control message (runs on the thread that runs the tick).
    std::uint64_t handleControlMessage(const ControlMessage& message);

    /// Serves waiting control messages now (the user port's "let events run").
    void processControlMessages();

    /// Whether the end of the program was requested (control message, signal, a failure).
    bool endRequested() const { return m_endRequested; }

    void requestEnd() { m_endRequested = true; }

    /// The core asked for the end of the program after a failure it has shown (a taken file that
    /// cannot be deleted, a status table that cannot be filled): the program ends after the
    /// current tick, with a failure status.
    void requestEndAfterFailure()
    {
        m_endRequested = true;
        m_endedByFailure = true;
    }

    bool endedByFailure() const { return m_endedByFailure; }

    /// To be called on every readiness notice of the core. A change of readiness (and a start
    /// that is not ready) is written to the event log and handed to `onReadinessChanged` with a
    /// line for the user; repeated notices of the same state say nothing.
    void readinessNoticed(bool ready);

    /// Called once per readiness change with the new state and its line for the user.
    std::function<void(bool ready, const std::string& line)> onReadinessChanged;

    /// Runs ticks until the end is requested: the first tick 3 s after the call, then at the
    /// interval each tick returns. Control messages are served while waiting and whenever the
    /// tick lets events run; SIGTERM and SIGINT end the program as the terminate message does
    /// (they must be blocked in every thread before any thread starts: `fiscora::blockEndSignals`).
    void runHeadless(const Tick& tick);

    /// Hook for the window: called on the readiness notice and on "show the main window" (when it
    /// returns true the window was hidden and is now shown).
    std::function<void(bool ready)> onReadiness;
    std::function<bool()> onShowMainWindow;

    /// Hook called after the settings cache was emptied by a control message.
    std::function<void()> onSettingsCleared;

    /// Hook called once the single instance is secured, before the data module is created (the
    /// desktop program writes its launcher and registers its fonts there).
    std::function<void()> onInstanceSecured;

    /// The control channel's descriptor, for an event loop to watch; -1 before `start` succeeded.
    int controlChannelFd() const;

    /// Closes the store; the control channel and the lock go with the object.
    void shutdown();

private:
    bool checkProgramName();
    bool ensureSingleInstance();
    bool createDataModule();
    bool handOverToUpdater();
    void warnAboutTestEndpoint();

    UserPort& m_userPort;
    RuntimeOptions m_options;
    std::optional<SingleInstanceLock> m_instanceLock;
    std::unique_ptr<ControlChannelServer> m_channel;
    std::unique_ptr<store::TdmMain> m_dm;
    bool m_endRequested = false;
    bool m_endedByFailure = false;
    std::optional<std::pair<bool, std::string>> m_lastReadiness;
};

} // namespace fiscora::client::shell
