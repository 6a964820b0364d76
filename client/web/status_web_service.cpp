/*
 * Runs the status web service and keeps its listener in line with the stored settings. The server
 * hands each request to handleStatusRequest together with the data module source.
 * ApplyWebServerSettings starts, keeps or stops the listener, one call at a time under m_applying.
 * Missing credentials do not prevent the start; page requests are then refused and the user is
 * notified.
 */
#include "client/web/status_web_service.h"

#include <string>

#include "client/store/store_types.h"
#include "client/store/tdm_main.h"
#include "client/web/status_handler.h"

namespace fiscora::client::web {

namespace {

constexpr std::string_view kMissingCredentialsText =
    "A webszolgáltatáshoz felhasználónevet és jelszót kell beállítani! Amíg valamelyik üres, az állapotoldal "
    "nem érhető el.";
constexpr std::string_view kUnreadablePasswordText =
    "A webszolgáltatás jelszavát másik gépen titkosították, ezen a gépen nem olvasható! Amíg újra meg "
    "nem adja, az állapotoldal nem érhető el.";

} // namespace

// The callback keeps this and uses m_source for each request, so the object must stay at its
// address while the server runs.
StatusWebService::StatusWebService(store::TdmMain& dm, WebServerOptions options)
    : m_dm(dm)
    , m_source(dm)
    , m_server([this](const WebRequest& request) { return handleStatusRequest(request, m_source); },
               std::move(options))
{}

StatusWebService::~StatusWebService()
{
    // Stopped in the destructor body, while m_source and the other members the callback needs
    // still exist.
    m_server.stop();
}

bool StatusWebService::ApplyWebServerSettings()
{
    const std::lock_guard lock(m_applying);
    const int port = m_dm.webServerPort();
    if (!m_dm.webServerEnabled()) {
        m_server.stop();
        return true;
    }
    sayWhenCredentialsAreMissing();
    // A listener already on the wanted port keeps running; a change from 8080 to 8081 goes on to
    // start().
    if (m_server.isListening() && m_server.port() == port)
        return true;
    std::string error;
    if (m_server.start(port, error))
        return true;
    m_dm.showError(error);
    return false;
}

// Gives one notice per gap: the flag suppresses repeats until both values are present again. The
// caller holds m_applying, which guards the flag.
void StatusWebService::sayWhenCredentialsAreMissing()
{
    const bool userMissing = m_dm.webServerUser().empty();
    if (!userMissing && !m_dm.webServerPassword().empty()) {
        m_missingCredentialsSaid = false;
        return;
    }
    if (m_missingCredentialsSaid)
        return;
    m_missingCredentialsSaid = true;
    // The getter answers empty text also for a password this machine cannot open; the store
    // tells the two apart, and the user learns which one to mend.
    const bool unreadable =
        !userMissing
        && m_dm.secretState(store::SettingId::WebServerPassword) == store::TdmMain::SecretState::Unreadable;
    if (unreadable) {
        m_dm.WriteLog("WEB_SERVER", "SETTINGS", "Status page refused: web password cannot be opened here");
        m_dm.userPort().balloon(store::kApplicationTitle, kUnreadablePasswordText, BalloonKind::Warning, 10);
        return;
    }
    m_dm.WriteLog("WEB_SERVER", "SETTINGS", "Status page refused: web user or password is empty");
    m_dm.userPort().balloon(store::kApplicationTitle, kMissingCredentialsText, BalloonKind::Warning, 10);
}

void StatusWebService::stop()
{
    m_server.stop();
}

bool StatusWebService::isListening() const
{
    return m_server.isListening();
}

int StatusWebService::port() const
{
    return m_server.port();
}

} // namespace fiscora::client::web
