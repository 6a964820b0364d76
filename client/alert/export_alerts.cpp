#include "client/alert/export_alerts.h"

#include "client/alert/alert_outbox.h"
#include "client/alert/alert_service.h"
#include "client/alert/alert_texts.h"
#include "client/store/tdm_main.h"
#include "common/user_port.h"

namespace fiscora::client::alert {

// The client's store speaks to its user port only about the client's own matters (readiness);
// the export service has its own messages and shows none of these.
class ExportAlerts::SilentPort : public UserPort
{
public:
    MessageAnswer
    messageBox(std::string_view, std::string_view, MessageIcon, MessageButtons, MessageAnswer def) override
    {
        return def;
    }

    void balloon(std::string_view, std::string_view, BalloonKind, int) override {}

    void processEvents() override {}

    void requestTermination() override {}

    void readinessNotice(bool) override {}
};

ExportAlerts::ExportAlerts(const std::filesystem::path& programFolder, const std::filesystem::path& keyFolder)
    : m_programFolder(programFolder)
    , m_keyFolder(keyFolder)
    , m_port(std::make_unique<SilentPort>())
{
    ensureOpen();
}

namespace {

// A store of a client that has not run with the outbox yet has none: no alerts until it has.
bool hasOutbox(store::TdmMain& dm)
{
    try {
        const auto guard = dm.lock();
        auto st = dm.db().prepare(
            "select count(*) from sqlite_master where type = 'table' and name = 'alert_messages'");
        return st.step() && st.int64(0) == 1;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// The client the service starts makes its store a moment later: until it is there, each event
// looks for it again.
bool ExportAlerts::ensureOpen()
{
    if (m_service)
        return true;
    auto dm = std::make_unique<store::TdmMain>(m_programFolder, *m_port, m_keyFolder);
    // Attached as it is: the client owns its store's schema steps and its log's opening rows.
    if (!dm->attachExistingDatabase() || !hasOutbox(*dm))
        return false;
    m_dm = std::move(dm);
    m_service = std::make_unique<AlertService>(*m_dm);
    if (m_started)
        m_service->start();
    return true;
}

ExportAlerts::~ExportAlerts()
{
    if (m_service)
        m_service->stop();
}

void ExportAlerts::start()
{
    m_started = true;
    if (m_service)
        m_service->start();
}

void ExportAlerts::passEnded(std::string_view database, bool ok, int failed, std::string_view reason)
{
    if (!ensureOpen())
        return;
    const bool failing = !ok || failed > 0;
    auto entry = m_failing.find(database);
    const bool wasFailing = entry != m_failing.end() && entry->second;
    if (entry == m_failing.end())
        entry = m_failing.emplace(std::string(database), false).first;
    entry->second = failing;
    if (!failing || wasFailing)
        return;
    std::string detail = std::string(text::kDatabase) + std::string(database) + "\n";
    if (failed > 0)
        detail += std::string(text::kNotHandedOver) + std::to_string(failed) + "\n";
    if (!reason.empty())
        detail += std::string(text::kReason) + std::string(reason);
    tryRecordEvent(*m_dm, AlertKind::ExportFailed, detail);
}

void ExportAlerts::stopped(std::string_view reason, std::chrono::seconds limit)
{
    if (!ensureOpen())
        return;
    m_service->stop();
    if (!tryRecordEvent(*m_dm,
                        AlertKind::ExportStopped,
                        reason.empty() ? std::string(text::kStopRequested)
                                       : std::string(text::kReason) + std::string(reason)))
        return;
    m_service->deliverDueFor(limit);
}

} // namespace fiscora::client::alert
