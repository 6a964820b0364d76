#include "client/ui/client_runtime.h"

#include <cerrno>
#include <cstring>

#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/store_types.h"
#include "client/update/update_check.h"
#include "common/date_time.h"
#include "common/headless_loop.h"
#include "common/ini_file.h"
#include "common/text_codec.h"

namespace fiscora::client::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstTick = 3000ms;
constexpr std::string_view kProgramName = "FISCORA";

// The advice names the program file as it is on this system ("Fiscora"), not the other
// platform's file name, which the name check refuses too.
constexpr std::string_view kRenamedText =
    "A programot átnevezték %s névre!\r\nA helyes működés érdekében kérem nevezze vissza Fiscora névre.";
constexpr std::string_view kStoreFailedText =
    "Adatbázis létrehozási/megynyitási hiba! \r\nKérem vegye fel a kapcsolatot a program fejlesztőjével!";
constexpr std::string_view kUpdateText =
    "A Fiscora programból van frissebb verzió!\r\nHasználat előtt frissítenie kell a programot!";
constexpr std::string_view kTestEndpointText =
    "F I G Y E L E M!\r\nÖnnél még a teszt környezet van beállítva!\r\n"
    "Ha szeretné megváltoztatni,\r\nkérem lépjen be a Beállítások menübe!";

constexpr std::string_view kNotReadyText = "A Fiscora nem dolgozza fel a számlákat: ";
constexpr std::string_view kReadyAgainText = "A Fiscora újra feldolgozza a számlákat.";

// The update service's address is supplied with the installation in Fiscora.ini, section
// UPDATE, key URL; without it no check is made.
std::string updateServerAddress(const std::filesystem::path& identityFile)
{
    const auto ini = IniFile::load(identityFile);
    return ini ? ini->valueOr("UPDATE", "URL", "") : std::string();
}

} // namespace

ClientRuntime::ClientRuntime(UserPort& userPort, RuntimeOptions options)
    : m_userPort(userPort)
    , m_options(std::move(options))
{}

ClientRuntime::~ClientRuntime()
{
    shutdown();
}

bool ClientRuntime::checkProgramName()
{
    const std::string name = m_options.programPath.filename().string();
    if (asciiUpper(name) == kProgramName)
        return true;
    m_userPort.messageBox(fillIn(kRenamedText, name), store::kApplicationTitle, MessageIcon::Error);
    return false;
}

bool ClientRuntime::ensureSingleInstance()
{
    m_instanceLock = SingleInstanceLock::tryAcquire(kSingleInstanceName);
    if (m_instanceLock)
        return true;
    // The first instance shows itself; when it has no window yet, nothing happens.
    sendControlMessage(control::kClientWindowClass, {.message = control::kShowMainWindow}, 5s);
    return false;
}

bool ClientRuntime::createDataModule()
{
    m_dm = std::make_unique<store::TdmMain>(m_options.programFolder, m_userPort, m_options.keyFolder);
    // A failed step requests the end but the remaining steps still run, as on the desktop.
    if (!m_dm->LoadSoftwareIdentity())
        requestEnd();
    if (!m_dm->OpenDatabase())
        requestEnd();
    if (m_dm->IsConnected() && !pipeline::startStatusMirror(*m_dm))
        requestEnd();
    if (!m_dm->IsConnected()) {
        m_userPort.messageBox(kStoreFailedText, store::kApplicationTitle, MessageIcon::Error);
        return false;
    }
    return !m_endRequested;
}

bool ClientRuntime::handOverToUpdater()
{
    update::UpdateConfig config;
    config.baseUrl = updateServerAddress(m_dm->softwareIdentityFile());
    config.programFolder = m_options.programFolder;
    config.programPath = m_options.programPath;
    config.fileVersion = m_options.fileVersion;
    if (!update::CheckForUpdate(config))
        return false;
    m_userPort.messageBox(kUpdateText, store::kApplicationTitle, MessageIcon::Information);
    m_dm->WriteLog("APP", "INIT", "Upgrading Application");
    update::RunUpdater(config, m_userPort, store::kApplicationTitle);
    return true;
}

void ClientRuntime::warnAboutTestEndpoint()
{
    // Invoice data reporting to the authority began on 1 July 2018; before that day the test
    // endpoint was the only one in use and needed no warning.
    constexpr int kReportingStartYear = 2018;
    constexpr int kReportingStartMonth = 7;
    const CivilTime today = toCivilLocal(nowUtc());
    const bool afterStart = today.year > kReportingStartYear
                            || (today.year == kReportingStartYear && today.month >= kReportingStartMonth);
    if (afterStart && asciiUpper(m_dm->serverUri()).find("TEST") != std::string::npos)
        m_userPort.messageBox(kTestEndpointText, store::kApplicationTitle, MessageIcon::Warning);
}

StartResult ClientRuntime::start()
{
    if (!checkProgramName())
        return StartResult::WrongName;
    if (!ensureSingleInstance())
        return StartResult::SecondInstance;
    if (onInstanceSecured)
        onInstanceSecured();
    if (!createDataModule())
        return StartResult::Failed;
    if (handOverToUpdater())
        return StartResult::UpdateHandedOver;
    warnAboutTestEndpoint();
    m_dm->WriteLog("APP", "INIT", "Creating main form");
    m_dm->WriteLog("APP", "INIT", "Starting program");
    // Other programs find the client once it runs; messages are served from the event loop on.
    m_channel = std::make_unique<ControlChannelServer>(
        control::kClientWindowClass,
        [this](const ControlMessage& message) { return handleControlMessage(message); });
    return StartResult::Running;
}

std::uint64_t ClientRuntime::handleControlMessage(const ControlMessage& message)
{
    if (!m_dm)
        return 0;
    switch (message.message) {
    case control::kReadinessNotice:
        if (onReadiness)
            onReadiness(message.wParam == 1);
        break;
    case control::kClearSettingsCache:
        m_dm->ClearSettingsCache();
        m_dm->WriteLog("MAIN_FORM", "OTHER", "Clear property cache");
        // Settings may have changed behind the client's back: a client that was not ready
        // would otherwise stay so until the next start.
        m_dm->CheckReadiness();
        // ... and invoices waiting for a technical user registered meanwhile go at the next tick.
        pipeline::releaseWaitingInvoices(*m_dm);
        if (onSettingsCleared)
            onSettingsCleared();
        break;
    case control::kReloadSoftwareId:
        m_dm->LoadSoftwareIdentity();
        m_dm->WriteLog("MAIN_FORM", "OTHER", "Reload software ID");
        break;
    case control::kTerminate:
        m_dm->WriteLog("MAIN_FORM", "3RDPARTY", "Terminate application");
        requestEnd();
        break;
    case control::kShowMainWindow:
        // Without a window there is nothing to show, and so no row is written.
        if (onShowMainWindow && onShowMainWindow())
            m_dm->WriteLog("MAIN_FORM", "3RDPARTY", "Show main form");
        break;
    case control::kCopyData:
        if (message.copyDataId == control::kCopyDataDropFolder) {
            m_dm->setXmlPath(message.data);
            // The export service hands the drop folder to a client it has just started; a
            // client without one would otherwise never become ready.
            m_dm->CheckReadiness();
        }
        break;
    default:
        break;
    }
    return 0;
}

int ClientRuntime::controlChannelFd() const
{
    return m_channel ? m_channel->fd() : -1;
}

void ClientRuntime::readinessNoticed(bool ready)
{
    if (!m_dm)
        return;
    std::string message = ready ? std::string() : m_dm->ReadinessMessage();
    const bool first = !m_lastReadiness;
    if (!first && m_lastReadiness->first == ready && m_lastReadiness->second == message)
        return;
    m_lastReadiness = std::make_pair(ready, message);
    if (first && ready)
        return; // a client that starts ready has nothing to explain
    m_dm->WriteLog("DM", "READINESS", ready ? std::string("Ready") : "Not ready: " + message);
    if (onReadinessChanged)
        onReadinessChanged(ready,
                           ready ? std::string(kReadyAgainText) : std::string(kNotReadyText) + message);
}

void ClientRuntime::processControlMessages()
{
    if (m_channel)
        m_channel->dispatchPending();
}

void ClientRuntime::runHeadless(const Tick& tick)
{
    HeadlessLoop loop;
    loop.controlFd = controlChannelFd();
    loop.firstTick = kFirstTick;
    loop.rhythm = HeadlessLoop::Rhythm::AfterTick;
    loop.tick = tick;
    loop.controlReady = [this] {
        processControlMessages();
    };
    // An end signal ends the client as the terminate message does.
    loop.endSignalled = [this] {
        handleControlMessage({.message = control::kTerminate});
    };
    loop.endRequested = [this] {
        return m_endRequested;
    };
    runHeadlessLoop(loop);
}

void ClientRuntime::shutdown()
{
    m_channel.reset();
    if (m_dm)
        m_dm->CloseDatabase();
}

} // namespace fiscora::client::shell
