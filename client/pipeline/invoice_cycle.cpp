/*
 * Runs one timer tick of the invoice pipeline and decides how long to wait for the next. tick()
 * keeps ticks from nesting, catches what the passes throw and reports the outcome; runTick() deals
 * with the connection and readiness; runReadyTick() does the intake, submission and status passes
 * in that order. The cycle flags in the store object are shared with releaseWaitingInvoices(),
 * which sets them for the next tick.
 */
#include "client/pipeline/invoice_cycle.h"

#include <fstream>

#include <unistd.h>

#include "client/pipeline/submission.h"
#include "client/store/tdm_main.h"
#include "common/user_texts.h"

namespace fiscora::client::pipeline {
namespace {

/// Clears the running flag however the tick ends.
class RunningGuard
{
public:
    explicit RunningGuard(bool& running)
        : m_running(running)
    {
        m_running = true;
    }

    ~RunningGuard() { m_running = false; }

    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    bool& m_running;
};

} // namespace

std::optional<std::int64_t> residentSetKiB()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    // The first two numbers of statm are the total and the resident size, both in pages, so 2500
    // resident pages of 4096 bytes give 2500 * 4096 / 1024 = 10000 KiB.
    if (!(statm >> sizePages >> residentPages))
        return std::nullopt;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return std::nullopt;
    return residentPages * pageSize / 1024;
}

std::string trayHintText()
{
    // The tray icon's own name, not the application title.
    return "Fiscora [" + std::to_string(residentSetKiB().value_or(0)) + " Kb]";
}

InvoiceCycle::InvoiceCycle(store::TdmMain& dm, CycleView& view)
    : m_dm(dm)
    , m_view(view)
    , m_intake(dm)
{}

std::optional<std::chrono::milliseconds> InvoiceCycle::tick()
{
    if (m_running)
        return std::nullopt;
    const RunningGuard guard(m_running);
    std::chrono::milliseconds interval = kInterval;
    // Cleared first, so a tick that throws early cannot report the communication result of the one
    // before.
    m_outcome = {};
    try {
        runTick(interval);
    } catch (const std::exception& e) {
        m_dm.showError(e.what());
    } catch (...) {
        m_dm.showError(user_text::kUnexpectedCycleFailure);
    }
    // Readiness is read here and not in runTick(), so the callback gets the state at the end of
    // the tick even when a pass threw.
    if (onTickEnded) {
        m_outcome.ready = m_dm.Ready();
        m_outcome.readinessMessage = m_outcome.ready ? std::string() : m_dm.ReadinessMessage();
        onTickEnded(m_outcome);
    }
    return interval;
}

void InvoiceCycle::runTick(std::chrono::milliseconds& interval)
{
    UserPort& port = m_dm.userPort();
    if (!m_dm.IsConnected()) {
        if (m_dm.popupMessage())
            port.balloon(store::kApplicationTitle,
                         "Az adatbázis kapcsolat megszakadt!\r\nMegkísérelem helyreállítani.",
                         BalloonKind::Warning,
                         10);
        m_dm.Reconnect();
    }
    if (m_dm.Ready()) {
        m_view.setTrayImage(TrayImage::Ready);
        m_dm.CheckReadiness();
        if (m_dm.Ready())
            runReadyTick(interval);
        else
            port.balloon("Figyelmeztetés!", m_dm.ReadinessMessage(), BalloonKind::Error, 15);
        m_view.showHeaderStatus();
    }
    if (!m_dm.Ready())
        m_view.setTrayImage(TrayImage::NotReady);
}

void InvoiceCycle::runReadyTick(std::chrono::milliseconds& interval)
{
    UserPort& port = m_dm.userPort();
    m_view.setTrayHint(trayHintText());

    const int taken = m_intake.ScanDropFolder();
    if (taken > 0 && m_dm.popupMessage())
        port.balloon(store::kApplicationTitle,
                     std::to_string(taken) + " új számla került beolvasásra!",
                     BalloonKind::Info,
                     10);

    int handled = SubmitPending(m_dm);

    // Counts ready ticks only: from 5 it goes 4, 3, 2, 1, 0, so the fifth one queries. Resetting
    // before the query keeps the period when the query throws.
    if (--m_statusCountdown <= 0) {
        m_statusCountdown = kStatusPeriod;
        handled += QueryPendingStatuses(m_dm);
    }

    store::CycleFlags& flags = m_dm.cycleFlags();
    // Cleared after the refresh, so a refresh that throws is tried again on the next ready tick.
    if (flags.listChanged) {
        m_view.refreshInvoiceList();
        flags.listChanged = false;
    }

    m_outcome.commError = m_dm.TakeCommError();
    m_outcome.exchanged = handled > 0 && !m_outcome.commError;
    if (m_outcome.commError) {
        port.balloon(store::kApplicationTitle,
                     "Hiba történt a NAV szerverrel történő kommunikációban!\r\nA kommunikáció 1 percre "
                     "felfüggesztve.",
                     BalloonKind::Error,
                     10);
        interval = kCommErrorInterval;
    } else if (!m_view.balloonShowing()) {
        // Popped only when it can be shown: after a communication error or while a balloon is up,
        // the message stays queued.
        if (const auto text = m_dm.PendingMessages().pop())
            port.balloon(store::kApplicationTitle, *text, BalloonKind::Info, 10);
    }
}

void releaseWaitingInvoices(store::TdmMain& dm)
{
    // listChanged stays set until a ready tick refreshes the window, so a call made while the
    // program is not ready is not lost.
    store::CycleFlags& flags = dm.cycleFlags();
    flags.sendListEmpty = false;
    flags.statusListEmpty = false;
    flags.listChanged = true;
}

} // namespace fiscora::client::pipeline
