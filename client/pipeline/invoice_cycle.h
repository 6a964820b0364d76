#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/pipeline/intake.h"
#include "common/date_time.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// The two pictures of the tray icon.
enum class TrayImage
{
    Ready,
    NotReady
};

/// What the tick needs of the main window besides the user port. Every member does nothing by
/// default, so a headless runner can use the class as it stands.
class CycleView
{
public:
    virtual ~CycleView() = default;

    /// The tray icon's picture: ready (first image) or not ready (second image).
    virtual void setTrayImage(TrayImage /*image*/) {}

    /// The tray icon's tooltip, "Fiscora [%d Kb]".
    virtual void setTrayHint(std::string_view /*text*/) {}

    /// `FillTaxNumberFilter`, then `RefreshInvoiceList` without rebuild.
    virtual void refreshInvoiceList() {}

    /// True while a tray balloon is showing; a queued message waits until none is.
    virtual bool balloonShowing() const { return false; }

    /// `ShowHeaderStatus`.
    virtual void showHeaderStatus() {}
};

/// What one tick found, for those that watch the cycle (the alerts).
struct TickOutcome
{
    bool ready = false;
    std::string readinessMessage;
    bool commError = false; // a token exchange failed in this tick
    bool exchanged = false; // rows were handled at the authority without a communication error
};

/// The resident set size of this process in KiB (from /proc/self/statm); nullopt when unknown.
std::optional<std::int64_t> residentSetKiB();

/// The tray hint "Fiscora [%d Kb]" with the resident set size (0 when unknown).
std::string trayHintText();

/// The pipeline's timer tick (`tmrHintTimer`) without a window: readiness, intake, the
/// submission pass, the status pass on every fifth tick, the window refresh and at most one
/// balloon. The owner runs `tick()` from a single-shot timer and starts the timer again with the
/// interval the tick returns: 3 s, or 60 s after a communication error. Whatever fails inside a
/// tick, the tick shows it and still returns an interval. Ticks never overlap: a `tick()` called
/// while one runs (from events let in during a pass) does nothing and returns nullopt, and the
/// running tick restarts the timer.
class InvoiceCycle
{
public:
    static constexpr std::chrono::milliseconds kInterval{3000};
    static constexpr std::chrono::milliseconds kCommErrorInterval{60000};
    static constexpr int kStatusPeriod = 5;

    InvoiceCycle(store::TdmMain& dm, CycleView& view);

    /// One tick; the interval until the next one, or nullopt when a tick is already running.
    std::optional<std::chrono::milliseconds> tick();

    bool running() const { return m_running; }

    /// Ticks left until the next status pass (5 at creation).
    int statusCountdown() const { return m_statusCountdown; }

    /// The time of the last drop-folder scan; nullopt before the first.
    std::optional<UtcTime> lastRefreshTime() const { return m_intake.lastRefreshTime(); }

    Intake& intake() { return m_intake; }

    /// Called at the end of every tick that ran, with what it found.
    std::function<void(const TickOutcome&)> onTickEnded;

private:
    void runTick(std::chrono::milliseconds& interval);
    void runReadyTick(std::chrono::milliseconds& interval);

    store::TdmMain& m_dm;
    CycleView& m_view;
    Intake m_intake;
    TickOutcome m_outcome;
    int m_statusCountdown = kStatusPeriod;
    bool m_running = false;
};

/// The settings or the technical users changed outside the pipeline (settings confirmed, a user
/// added or removed, the cache-clearing message): the next tick's submission and status passes
/// read the store again instead of trusting that nothing waits, and the lists are refreshed.
void releaseWaitingInvoices(store::TdmMain& dm);

} // namespace fiscora::client::pipeline
