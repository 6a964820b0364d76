/*
 * Runs the export service from start-up to end signal. start takes the single-instance lock, loads
 * and checks the database list, prepares the drop folder with the client and, when asked, sets the
 * cycle going; run then ticks that cycle. Before a pass the cycle calls followSettings, which
 * compares the stored settings with those in memory and answers whether the pass may run; runPass
 * then gives the row to m_dm. m_awaitingFolder holds a path the client has not taken yet,
 * m_handedFolder the one passes write to. acquireInstance and loadAndCheck have to come before
 * run, which uses the channel and cycle they create.
 */
#include "server/ui/server_runtime.h"

#include <cerrno>
#include <ostream>

#include <unistd.h>

#include "common/date_time.h"
#include "common/headless_loop.h"
#include "server/export/export_preparation.h"
#include "server/registry/computer_id.h"
#include "server/registry/database_check.h"
#include "server/ui/server_texts.h"

namespace fiscora::server::shell {
namespace {

using namespace std::chrono_literals;
using registry::DatabaseState;

// Keeps the message boxes of a step back so that the caller shows them once per cause; every
// other request goes through.
class HeldMessages : public UserPort
{
public:
    // Keeps only a reference, so the port has to outlive this object; the callers here create it
    // as a local for one step.
    explicit HeldMessages(UserPort& port)
        : m_port(port)
    {}

    // Nobody sees the box, so a question is answered at once with its default answer. Title, icon
    // and buttons are dropped; only the text is kept.
    MessageAnswer messageBox(std::string_view text,
                             std::string_view,
                             MessageIcon,
                             MessageButtons,
                             MessageAnswer defaultAnswer) override
    {
        // The separator goes between texts only: "A" followed by "B" gives "A\r\nB", and a single
        // text stays as it is.
        if (!m_text.empty())
            m_text += "\r\n";
        m_text += text;
        return defaultAnswer;
    }

    void balloon(std::string_view title, std::string_view text, BalloonKind kind, int seconds) override
    {
        m_port.balloon(title, text, kind, seconds);
    }

    void processEvents() override { m_port.processEvents(); }

    void requestTermination() override { m_port.requestTermination(); }

    void readinessNotice(bool ready) override { m_port.readinessNotice(ready); }

    const std::string& text() const { return m_text; }

private:
    UserPort& m_port;
    std::string m_text;
};

// The stored values of the list that could not be used, one line each; empty when there are none.
std::string storedProblemsText(const registry::DatabaseList& list)
{
    std::string text;
    for (const registry::DatabaseRow& row : list.rows())
        for (const std::string& problem : row.storedProblems)
            text += (text.empty() ? "" : "\n") + problem;
    return text;
}

} // namespace

std::string_view stateName(DatabaseState state)
{
    // There is no default branch, so a compiler can point out an enumerator added later. Unknown,
    // and a value outside the enumeration, reach the return after the switch.
    switch (state) {
    case DatabaseState::Unknown:
        break;
    case DatabaseState::Ready:
        return text::kStateReady;
    case DatabaseState::FileNotFound:
        return text::kStateFileNotFound;
    case DatabaseState::LoginRejected:
        return text::kStateLoginRejected;
    case DatabaseState::TooOld:
        return text::kStateTooOld;
    case DatabaseState::Busy:
        return text::kStateBusy;
    case DatabaseState::Failed:
        return text::kStateFailed;
    }
    return text::kStateUnknown;
}

// The index counts from zero and the printed position from one, so index 0 is shown as 1. Tabs
// separate the columns.
std::string describeRow(std::size_t index, const registry::DatabaseRow& row)
{
    return std::to_string(index + 1) + "\t" + row.caption + "\t" + row.typeText + "\t" + row.versionText
           + "\t" + std::string(stateName(row.state)) + "\t" + row.lastQueryText;
}

// The port and the progress stream are kept by reference and have to outlive the runtime. m_config
// is built from m_options, not from the parameter, which has been moved from by then; this relies
// on m_options being declared before m_config.
ServerRuntime::ServerRuntime(UserPort& userPort, ServerOptions options, std::ostream& progress)
    : m_userPort(userPort)
    , m_options(std::move(options))
    , m_progress(progress)
    , m_config(m_options.programFolder / registry::ServerConfig::kFileName, m_options.keyFolder)
{}

// Members are destroyed in reverse order of declaration: the control channel goes before the
// instance lock is released, and the cycle goes before the list and the m_dm that its callbacks
// use.
ServerRuntime::~ServerRuntime() = default;

bool ServerRuntime::acquireInstance(std::function<std::uint64_t(const ControlMessage&)> handler)
{
    // The lock stays in a member, so it is held as long as the runtime lives.
    m_instanceLock = SingleInstanceLock::tryAcquire(kSingleInstanceName);
    if (!m_instanceLock) {
        // The outcome of the message is ignored: whether or not the first instance answers, this
        // one does not go on.
        sendControlMessage(control::kServerWindowClass, {.message = kSysCommand, .wParam = kScRestore}, 5s);
        return false;
    }
    if (!handler)
        handler = [this](const ControlMessage& message) {
            return handleControlMessage(message);
        };
    m_channel = std::make_unique<ControlChannelServer>(control::kServerWindowClass, std::move(handler));
    return true;
}

// May be called again: m_dm and the cycle are created the first time and then kept, while the list
// is loaded and checked anew on each call. setUnattended has an effect here only if it was called
// before.
void ServerRuntime::loadAndCheck()
{
    HeldMessages held(m_userPort);
    UserPort& checkPort = m_unattended ? static_cast<UserPort&>(held) : m_userPort;
    if (!m_dm) {
        // Gets m_userPort rather than checkPort, which may refer to the local `held` and would
        // dangle once this method returns.
        m_dm = std::make_unique<exporter::TdmMain>(m_config, m_userPort, registry::computerIdentifier());
        m_dm->setProgramFolder(m_options.programFolder);
    }
    if (!m_cycle) {
        // The callbacks capture `this` and read the search period from m_config each time they are
        // asked, not once at creation.
        m_cycle = std::make_unique<exporter::ExportCycle>(
            m_list,
            [this] { return m_config.searchPeriod(); },
            [this](registry::DatabaseRow& row) { runPass(row); });
        m_cycle->beforePass = [this] {
            return followSettings();
        };
    }
    registry::LoadDatabaseList(m_list, m_config);
    if (const std::string problems = storedProblemsText(m_list); !problems.empty())
        checkPort.messageBox(problems, registry::kApplicationTitle, MessageIcon::Warning);
    registry::CheckDatabases(m_list, checkPort, m_dm->computerId());
    printList();
    if (!held.text().empty())
        tellProblem(held.text());
}

bool ServerRuntime::reloadListIfChangedOnDisk()
{
    // The order of the tests matters. Without a cycle nothing has been loaded yet and m_dm may be
    // null; during a pass a row of the list is in use by reference, so the list must not be
    // replaced. Only then is the file read and compared.
    if (!m_cycle || m_cycle->inPass() || listMatchesStored())
        return false;
    m_progress << text::kListChanged << m_config.path().filename().string() << text::kListReloaded << "\n";
    registry::LoadDatabaseList(m_list, m_config);
    if (const std::string problems = storedProblemsText(m_list); !problems.empty())
        tellProblem(problems);
    m_dm->CheckDatabases(m_list);
    printList();
    m_cycle->restart();
    return true;
}

void ServerRuntime::tellProblem(const std::string& text)
{
    // Only the latest text is remembered: the same problem twice in a row is told once, but A, B,
    // A is told three times.
    if (text == m_problemText)
        return;
    m_problemText = text;
    m_progress << text << "\n";
    m_progress.flush();
    if (onProblem)
        onProblem(text);
}

bool ServerRuntime::deliverPendingPath()
{
    if (m_awaitingFolder.empty())
        return false;
    // The process id stands in as sender while no sender id has been set; prepare uses the same
    // rule, so the client sees the same sender both times.
    const std::uint64_t sender = m_senderId != 0 ? m_senderId : static_cast<std::uint64_t>(::getpid());
    if (!exporter::SendDropFolderPath(sender, m_awaitingFolder))
        return false;
    // The path moves from awaiting to handed over only after the client took it; a failed send
    // leaves both strings untouched for the next try.
    m_handedFolder = m_awaitingFolder;
    m_awaitingFolder.clear();
    m_progress << text::kClientTookPath << m_handedFolder << "\n";
    m_progress.flush();
    return true;
}

exporter::Preparation ServerRuntime::prepare()
{
    if (!m_unattended)
        return prepare(m_userPort);
    HeldMessages held(m_userPort);
    const exporter::Preparation preparation = prepare(held);
    if (!held.text().empty())
        tellProblem(held.text());
    return preparation;
}

exporter::Preparation ServerRuntime::prepare(UserPort& userPort)
{
    exporter::PreparationInput input;
    input.programFolder = m_options.programFolder;
    input.dropFolder = m_config.xmlPath();
    // Counts the list in memory, so loadAndCheck has to run before the preparation.
    input.anyDatabaseEnabled = m_list.enabledCount() > 0;
    input.clientMode =
        m_options.headless ? exporter::ClientStartMode::Headless : exporter::ClientStartMode::Desktop;
    input.identity = exporter::buildSoftwareIdentity(m_options.fileVersion);
    input.senderId = m_senderId != 0 ? m_senderId : static_cast<std::uint64_t>(::getpid());
    // Only without a window may the preparation wait for a client started just now.
    if (!m_options.headless)
        input.clientStartWait = std::chrono::milliseconds(0);
    const exporter::Preparation preparation = exporter::PrepareExport(input, userPort);
    // On failure m_handedFolder keeps its old value. A newly set folder therefore still differs
    // from it, and followSettings prepares again before the next pass.
    m_awaitingFolder.clear();
    if (preparation.ok)
        m_handedFolder = input.dropFolder;
    else if (preparation.awaitingClient)
        m_awaitingFolder = input.dropFolder;
    if (!preparation.ok) {
        // Only the first matching reason is logged: a missing drop folder hides a missing
        // database, and that hides a client that has not answered.
        if (!preparation.dropFolderValid)
            m_progress << text::kDropFolderMissing << '"' << input.dropFolder << "\"\n";
        else if (!input.anyDatabaseEnabled)
            m_progress << text::kNoDatabaseReady << "\n";
        else if (preparation.awaitingClient)
            m_progress << text::kClientHasNotTakenPath << input.dropFolder << "\n";
    } else {
        m_progress << text::kPrepared << input.dropFolder
                   << (preparation.clientStarted ? text::kClientStarted : text::kClientWoken)
                   << text::kSearchPeriod << m_config.searchPeriod() << text::kSeconds
                   << text::kDatabasesCounted << m_list.counterText() << "\n";
    }
    m_progress.flush();
    return preparation;
}

ServerStart ServerRuntime::start()
{
    // Comes first so that a second instance leaves before it loads the list or contacts the
    // client.
    if (!acquireInstance())
        return ServerStart::SecondInstance;
    loadAndCheck();
    const exporter::Preparation preparation = prepare();
    // A client that has not taken the path yet is asked again before every pass; until it has
    // it, the passes are held. Everything else that fails the preparation ends the start.
    if (!preparation.ok && !(preparation.awaitingClient && m_options.startSwitch))
        return ServerStart::NotPrepared;
    if (m_options.startSwitch) {
        m_cycle->togglePause();
        m_progress << text::kRunning << "\n";
    }
    m_progress.flush();
    return ServerStart::Prepared;
}

bool ServerRuntime::listMatchesStored() const
{
    // Reads the file on each call and compares row by row, so order counts too: A, B stored
    // against B, A in memory differs at the first row. Captions, states and other values outside
    // the condition below do not count as a change.
    const std::vector<registry::DatabaseSettings> stored = m_config.readDatabases();
    if (stored.size() != m_list.size())
        return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const registry::TDatabaseRecord& e = m_list[i].entry;
        const registry::DatabaseSettings& s = stored[i];
        if (e.Server != s.server || e.Path != s.path || e.UserName != s.userName || e.Password != s.password
            || e.UnreadablePassword != s.unreadablePassword || e.VatCases != s.vatCases)
            return false;
    }
    return true;
}

// Returns false in every case so that followSettings can return the call itself. The reason is
// told only when it differs from the one already held.
bool ServerRuntime::holdPasses(const std::string& reason)
{
    if (reason != m_holdText) {
        m_holdText = reason;
        m_progress << text::kHeld << reason << "\n";
        m_progress.flush();
        if (onProblem)
            onProblem(reason);
        else
            m_userPort.messageBox(reason, registry::kApplicationTitle, MessageIcon::Warning);
    }
    return false;
}

// Runs as the cycle's beforePass. First the list is brought up to date, then the drop folder is
// examined, and the export is prepared again only if one of them changed.
bool ServerRuntime::followSettings()
{
    bool changed = false;
    try {
        // The file is replaced as a whole by every writer, so the list read here is one whole
        // version of it, never a half-written one.
        if (!listMatchesStored()) {
            m_progress << text::kListChanged << m_config.path().filename().string() << text::kListReloaded
                       << "\n";
            registry::LoadDatabaseList(m_list, m_config);
            if (const std::string problems = storedProblemsText(m_list); !problems.empty())
                tellProblem(problems);
            m_dm->CheckDatabases(m_list);
            printList();
            m_cycle->restart();
            changed = true;
        }
        const std::string folder = m_config.xmlPath();
        // A drop folder that went away counts as not handed over: once it is back, the client
        // (which stops taking documents when its folder goes) is prepared and told again before
        // anything is handed over there.
        std::error_code ec;
        // With the error code the test does not throw; a folder that cannot be examined counts as
        // gone.
        if (!m_handedFolder.empty() && !std::filesystem::is_directory(m_handedFolder, ec)) {
            m_progress << text::kDropFolderGone << m_handedFolder << "\n";
            m_handedFolder.clear();
        }
        // If the client takes the path now, m_handedFolder equals the folder and the full
        // preparation below is skipped. If not, the two still differ and it runs again. With both
        // strings empty the call returns false and changes nothing.
        if (!changed && folder == m_awaitingFolder)
            deliverPendingPath();
        const bool folderChanged = folder != m_handedFolder;
        if (changed || folderChanged) {
            // An empty m_handedFolder means a first hand-over or a folder that went away, not a
            // change from one folder to another, so no change is logged.
            if (folderChanged && !m_handedFolder.empty())
                m_progress << text::kDropFolderChanged << folder << text::kClientToldFirst << "\n";
            HeldMessages held(m_userPort);
            const exporter::Preparation preparation = prepare(held);
            if (onSettingsFollowed)
                onSettingsFollowed();
            // A message from the preparation itself is preferred; the fixed texts below serve only
            // when it failed without one.
            if (!preparation.ok && !held.text().empty())
                return holdPasses(held.text());
            if (!preparation.ok)
                return holdPasses(!preparation.dropFolderValid
                                      ? "Az XML útvonal (\"" + folder
                                            + "\") nincs beállítva vagy nem létezik, ezért a számlák átadása "
                                              "szünetel."
                                  : preparation.awaitingClient
                                      ? "A Fiscora program nem vette át az XML útvonalat (\"" + folder
                                            + "\"), ezért a számlák átadása szünetel."
                                      : "Nincs exportálható adatbázis, ezért a számlák átadása szünetel.");
        }
    } catch (const std::exception& error) {
        // An error while reading or checking the settings holds the passes instead of leaving the
        // loop; the next call tries again.
        return holdPasses(error.what());
    }
    // Forgetting the reason lets the same cause be told again if it returns after passes were
    // possible.
    m_holdText.clear();
    // With no drop folder set and none handed over, nothing differs above, yet there is nowhere to
    // write, so the pass is still refused.
    return !m_handedFolder.empty();
}

void ServerRuntime::printList() const
{
    for (std::size_t i = 0; i < m_list.size(); ++i)
        m_progress << describeRow(i, m_list[i]) << "\n";
    m_progress << text::kDatabases << m_list.counterText() << text::kListedEnabled << "\n";
    m_progress.flush();
}

void ServerRuntime::runPass(registry::DatabaseRow& row)
{
    // Writes to the folder the client was told, not to the one now in the settings; followSettings
    // brings the two together beforehand.
    const exporter::PassReport report = m_dm->ProcessDatabase(row.entry, m_handedFolder);
    // A failed pass stays on its row; a new reason is told once (the progress line below has it
    // in any case).
    const std::string problem = report.ok ? std::string() : report.error;
    // Has to be compared before the row is overwritten. A good pass clears the row's problem, so
    // the results x, x, good, x tell x at the first and the fourth pass.
    const bool newProblem = !problem.empty() && problem != row.problem;
    row.problem = problem;
    if (newProblem && onProblem)
        onProblem(row.caption + ": " + problem);
    // A good pass with nothing offered leaves no line, which keeps an idle service from filling
    // the log.
    if (report.offered > 0 || !report.ok) {
        m_progress << row.lastQueryText << " " << row.caption << ": " << report.handedOver
                   << text::kHandedOver;
        if (report.failed > 0)
            m_progress << ", " << report.failed << text::kLeftForLater;
        if (!report.error.empty())
            m_progress << " (" << report.error << ")";
        m_progress << "\n";
        m_progress.flush();
    }
    if (onPassEnded)
        onPassEnded(row, report);
}

// Used when acquireInstance was given no handler of its own.
std::uint64_t ServerRuntime::handleControlMessage(const ControlMessage& message)
{
    // Without a window there is nothing to restore; the message is acknowledged.
    static_cast<void>(message);
    return 0;
}

void ServerRuntime::processControlMessages()
{
    // Before acquireInstance there is no channel, and the call does nothing.
    if (m_channel)
        m_channel->dispatchPending();
}

void ServerRuntime::run()
{
    bool ended = false;
    HeadlessLoop loop;
    // Read once here, so a channel created after this point would not be watched; without one the
    // value is -1.
    loop.controlFd = controlFd();
    loop.firstTick = 1s;
    // The timer keeps its one-second rhythm; a long pass does not make ticks pile up.
    loop.rhythm = HeadlessLoop::Rhythm::FixedRate;
    loop.period = 1s;
    loop.tick = [this] {
        m_cycle->tick();
        return std::chrono::milliseconds(0);
    };
    loop.controlReady = [this] {
        processControlMessages();
    };
    // The signal only sets the flag, which endRequested reports back to the loop. Both lambdas
    // refer to the local `ended`, which is valid because the loop runs inside this method.
    loop.endSignalled = [&ended] {
        ended = true;
    };
    loop.endRequested = [&ended] {
        return ended;
    };
    runHeadlessLoop(loop);
}

} // namespace fiscora::server::shell
