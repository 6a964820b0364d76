#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/alert/alert_settings.h"
#include "common/date_time.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::alert {

/// How long a program that ends tries to deliver its last alerts.
inline constexpr std::chrono::seconds kLastDeliveryTime{10};

/// What one tick of the pipeline tells the alerts.
struct TickFacts
{
    bool ready = false;
    std::string readinessMessage;
    bool commError = false; // a token exchange failed in this tick
    bool exchanged = false; // the tick handled rows at the authority without a communication error
};

/// Follows readiness over the ticks: the client counts as unable to work while it is not ready or
/// the authority could not be reached (from a failed exchange until the next tick that exchanged
/// without one). Once that lasts NOT_READY_MINUTES it records one NOT_READY event; the first tick
/// that works again after it records READY. The start of the spell and whether it was reported
/// are kept in the store, so a restart neither forgets nor repeats them.
class ReadinessWatch
{
public:
    explicit ReadinessWatch(store::TdmMain& dm);

    void observe(const TickFacts& facts, const AlertSettings& settings, UtcTime now);

private:
    void load();

    store::TdmMain& m_dm;
    bool m_loaded = false;
    bool m_unreachable = false;
    std::optional<UtcTime> m_since;
    bool m_reported = false;
};

/// Records an event for every unfinished invoice taken longer than WAITING_MINUTES ago (once per
/// invoice). Returns the number recorded.
int recordWaitingInvoices(store::TdmMain& dm, const AlertSettings& settings, UtcTime now);

/// Queues the day's digest once per local day, at DIGEST_HOUR or later, when the day had
/// refused, aborted or warned invoices. Returns whether one was queued.
bool queueDigestWhenDue(store::TdmMain& dm, const AlertSettings& settings, UtcTime now);

/// Outcome of a test alert on one channel.
struct ChannelTest
{
    bool tried = false;
    bool delivered = false;
    std::string failure;
};

struct TestOutcome
{
    ChannelTest mail;
    ChannelTest webhook;
};

/// Sends a test alert at once by every channel set, past the outbox; writes a log row per
/// channel. Throws std::runtime_error when no channel is set.
TestOutcome sendTestAlert(store::TdmMain& dm);

/// The same with the settings given (a form's values not stored yet).
TestOutcome sendTestAlert(store::TdmMain& dm, const AlertSettings& settings);

/// One line per channel tried: "e-mail: elküldve", "webhook: nem sikerült: <reason>".
std::string testOutcomeText(const TestOutcome& outcome);

/// Whether every channel tried delivered.
bool testSucceeded(const TestOutcome& outcome);

/// The alerts of a running program: records events of the ticks, and on a worker thread composes
/// messages, watches waiting invoices, queues the digest and delivers what is due, outside the
/// store lock and the tick, so that an unreachable mail server never holds up the pipeline.
class AlertService
{
public:
    /// How often the worker looks at the outbox when nothing wakes it.
    static constexpr std::chrono::seconds kPollInterval{2};

    /// How often the worker looks for invoices waiting too long.
    static constexpr std::chrono::seconds kWaitingScanInterval{60};

    explicit AlertService(store::TdmMain& dm);
    ~AlertService();
    AlertService(const AlertService&) = delete;
    AlertService& operator=(const AlertService&) = delete;

    /// Starts the worker thread.
    void start();

    /// Stops the worker; a delivery under way is aborted and tried again later.
    void stop();

    /// To be called at the end of every tick (on the tick's thread).
    void tickEnded(const TickFacts& facts);

    /// One round of the worker: compose, watch, digest, deliver. Never throws; returns the number
    /// of channel deliveries made.
    int runOnce(UtcTime now);

    /// Records that the program ends because of an error, and tries for at most `limit` to
    /// deliver what is due (call after `stop`).
    void reportEndByError(std::string_view reason, std::chrono::seconds limit);

    /// Delivers what is due for at most `limit`, until nothing is due now (call after `stop`).
    void deliverDueFor(std::chrono::seconds limit);

private:
    void work();
    int deliverDue(const AlertSettings& settings, UtcTime now);

    store::TdmMain& m_dm;
    ReadinessWatch m_readiness;
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    std::optional<UtcTime> m_lastWaitingScan;
};

} // namespace fiscora::client::alert
