#include "server/ui/server_runtime.h"

#include <cerrno>
#include <ostream>

#include <poll.h>
#include <unistd.h>

#include "common/date_time.h"
#include "common/end_signals.h"
#include "server/export/export_preparation.h"
#include "server/registry/computer_id.h"

namespace fiscora::server::shell {
namespace {

using namespace std::chrono_literals;
using registry::DatabaseState;

} // namespace

std::string_view stateName(DatabaseState state)
{
    switch (state) {
    case DatabaseState::Unknown:
        return "unknown";
    case DatabaseState::Ready:
        return "ready";
    case DatabaseState::FileNotFound:
        return "database file not found";
    case DatabaseState::LoginRejected:
        return "login rejected";
    case DatabaseState::TooOld:
        return "version too old";
    case DatabaseState::Busy:
        return "busy";
    }
    return "unknown";
}

std::string describeRow(std::size_t index, const registry::DatabaseRow& row)
{
    return std::to_string(index + 1) + "\t" + row.caption + "\t" + row.typeText + "\t" + row.versionText + "\t"
           + std::string(stateName(row.state)) + "\t" + row.lastQueryText;
}

ServerRuntime::ServerRuntime(UserPort& userPort, ServerOptions options, std::ostream& progress)
    : m_userPort(userPort)
    , m_options(std::move(options))
    , m_progress(progress)
    , m_config(m_options.programFolder / registry::ServerConfig::kFileName, m_options.keyFolder)
{
}

ServerRuntime::~ServerRuntime() = default;

ServerStart ServerRuntime::start()
{
    m_instanceLock = SingleInstanceLock::tryAcquire(kSingleInstanceName);
    if (!m_instanceLock) {
        sendControlMessage(control::kServerWindowClass, {kSysCommand, kScRestore, 0, 0, {}}, 5s);
        return ServerStart::SecondInstance;
    }
    m_channel = std::make_unique<ControlChannelServer>(
        control::kServerWindowClass, [this](const ControlMessage& message) { return handleControlMessage(message); });

    m_dm = std::make_unique<exporter::TdmMain>(m_config, m_userPort, registry::computerIdentifier());
    m_cycle = std::make_unique<exporter::ExportCycle>(
        m_list, [this] { return m_config.searchPeriod(); },
        [this](registry::DatabaseRow& row) { runPass(row); });

    registry::LoadDatabaseList(m_list, m_config);
    m_dm->CheckDatabases(m_list);
    printList();

    exporter::PreparationInput input;
    input.programFolder = m_options.programFolder;
    input.dropFolder = m_config.xmlPath();
    input.anyDatabaseEnabled = m_list.enabledCount() > 0;
    input.clientMode = m_options.headless ? exporter::ClientStartMode::Headless : exporter::ClientStartMode::Desktop;
    input.identity = exporter::buildSoftwareIdentity(m_options.fileVersion);
    input.senderId = static_cast<std::uint64_t>(::getpid());
    const exporter::Preparation preparation = exporter::PrepareExport(input, m_userPort);
    if (!preparation.ok) {
        if (!preparation.dropFolderValid)
            m_progress << "The drop folder (XMLPath) is not set or does not exist: \"" << input.dropFolder << "\"\n";
        else if (!input.anyDatabaseEnabled)
            m_progress << "No database is ready for export.\n";
        m_progress.flush();
        return ServerStart::NotPrepared;
    }
    m_progress << "Export prepared: drop folder " << input.dropFolder << ", client "
               << (preparation.clientStarted ? "started" : "woken") << ", search period "
               << m_config.searchPeriod() << " s, databases " << m_list.counterText() << "\n";
    if (m_options.startSwitch) {
        m_cycle->togglePause();
        m_progress << "Export cycle running.\n";
    }
    m_progress.flush();
    return ServerStart::Prepared;
}

void ServerRuntime::printList() const
{
    for (std::size_t i = 0; i < m_list.size(); ++i)
        m_progress << describeRow(i, m_list[i]) << "\n";
    m_progress << "Databases: " << m_list.counterText() << " (listed / enabled)\n";
    m_progress.flush();
}

void ServerRuntime::runPass(registry::DatabaseRow& row)
{
    const exporter::PassReport report = m_dm->ProcessDatabase(row.entry);
    if (report.offered > 0 || !report.ok) {
        m_progress << row.lastQueryText << " " << row.caption << ": " << report.handedOver << " handed over";
        if (report.failed > 0)
            m_progress << ", " << report.failed << " left for a later pass";
        if (!report.error.empty())
            m_progress << " (" << report.error << ")";
        m_progress << "\n";
        m_progress.flush();
    }
}

std::uint64_t ServerRuntime::handleControlMessage(const ControlMessage& message)
{
    // Without a window there is nothing to restore; the message is acknowledged.
    static_cast<void>(message);
    return 0;
}

void ServerRuntime::processControlMessages()
{
    if (m_channel)
        m_channel->dispatchPending();
}

void ServerRuntime::run()
{
    const UniqueFd signals = openEndSignalDescriptor();
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + 1s;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        if (wait.count() > 0) {
            pollfd fds[2] = {{m_channel ? m_channel->fd() : -1, POLLIN, 0}, {signals.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) && takeEndSignals(signals.get()))
                return;
            if (fds[0].revents & POLLIN)
                processControlMessages();
            continue;
        }
        // The timer keeps its one-second rhythm; a long pass does not make ticks pile up.
        nextTick += 1s;
        if (nextTick < Clock::now())
            nextTick = Clock::now() + 1s;
        m_cycle->tick();
    }
}

} // namespace fiscora::server::shell
