#pragma once

#include <memory>
#include <mutex>

#include "client/web/http_server.h"
#include "client/web/status_queries.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::web {

/// The client's local status web service: the status page and the JSON answer over the store of
/// one data module. It starts stopped; `ApplyWebServerSettings` starts, stops or moves it as the
/// settings say. The window calls it when it is created and after every confirmed settings
/// dialog, the headless runner once at start. It only reads the store.
///
/// Every method is thread-safe. `ApplyWebServerSettings`, `stop` and the destructor wait for the
/// requests being served, which take the store lock: never call them while holding it.
class StatusWebService
{
public:
    explicit StatusWebService(store::TdmMain& dm, WebServerOptions options = {});
    ~StatusWebService();
    StatusWebService(const StatusWebService&) = delete;
    StatusWebService& operator=(const StatusWebService&) = delete;

    /// `ApplyWebServerSettings`: takes the port from WEB_SERVER_PORT, then listens while
    /// WEB_SERVER_ENABLED is on and stops while it is off. A server listening on another port is
    /// stopped and started on the new one. When the port cannot be bound, the reason is shown to
    /// the desktop user in an error message box, the server stays stopped and the result is
    /// false; the client goes on working.
    bool ApplyWebServerSettings();

    /// Stops the server (at the end of the program).
    void stop();

    bool isListening() const;

    /// The port listened on; 0 while stopped.
    int port() const;

private:
    /// While the service is on, an empty web user or password closes the status page: said once
    /// through the user port and the event log, again only after the credentials were complete.
    void sayWhenCredentialsAreMissing();

    store::TdmMain& m_dm;
    DataModuleStatusSource m_source;
    HttpServer m_server;
    std::mutex m_applying;
    bool m_missingCredentialsSaid = false;
};

} // namespace fiscora::client::web
