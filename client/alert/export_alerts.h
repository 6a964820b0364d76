#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::alert {

class AlertService;

/// The export service's alerts: they go into the outbox of the client's store in the same
/// program folder, with the same settings, and the service delivers them too (the two senders
/// share the outbox through their claims). The export service never creates or upgrades the
/// client's store: without one the client made (the client never ran here), it has no alerts.
class ExportAlerts
{
public:
    /// Opens the client's store of `programFolder` when it exists; says nothing when it cannot.
    explicit ExportAlerts(const std::filesystem::path& programFolder, const std::filesystem::path& keyFolder);
    ~ExportAlerts();
    ExportAlerts(const ExportAlerts&) = delete;
    ExportAlerts& operator=(const ExportAlerts&) = delete;

    /// Whether the client's store is open (it is looked for again at each event until it is).
    bool active() const { return m_service != nullptr; }

    /// Starts delivering.
    void start();

    /// The end of one export pass over a database: a pass that failed (the database could not be
    /// reached or read) or left invoices behind (the hand-over was refused) records one event
    /// when that database was fine before; it is fine again after a pass without failure.
    void passEnded(std::string_view database, bool ok, int failed, std::string_view reason);

    /// The service ends (`reason` empty for a requested stop): records the event and tries for
    /// at most `limit` to deliver what is due.
    void stopped(std::string_view reason, std::chrono::seconds limit);

private:
    bool ensureOpen();

    class SilentPort;
    std::filesystem::path m_programFolder;
    std::filesystem::path m_keyFolder;
    bool m_started = false;
    std::unique_ptr<SilentPort> m_port;
    std::unique_ptr<store::TdmMain> m_dm;
    std::unique_ptr<AlertService> m_service;
    std::map<std::string, bool, std::less<>> m_failing;
};

} // namespace fiscora::client::alert
