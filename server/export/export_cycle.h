#pragma once

#include <functional>

#include "common/date_time.h"
#include "server/registry/database_list.h"

namespace fiscora::server::exporter {

/// The export cycle's state and its one-second step (`tmrTimerTimer`), without the window: the
/// owner calls `tick()` once a second from start-up to exit and `togglePause()` for start/stop.
/// Each search period visits exactly one enabled database, in list order, wrapping round.
class ExportCycle
{
public:
    /// One pass over one database (`ProcessDatabase`).
    using Pass = std::function<void(registry::DatabaseRow&)>;
    /// The search period in seconds, read whenever it is needed.
    using SearchPeriod = std::function<int()>;
    using Clock = std::function<UtcTime()>;

    ExportCycle(registry::DatabaseList& list, SearchPeriod searchPeriod, Pass pass, Clock clock = nowUtc);

    /// The cycle step: counts the second; at the end of a search period, unless paused, runs one
    /// pass for the database at the current index (its row shows the busy state and the pass's
    /// start time meanwhile; afterwards ready, or failed when the pass left a `problem` on the
    /// row) and moves on to the next enabled database. A row that is not enabled is not passed.
    /// A tick that arrives while a pass runs (from events let in during the pass) does nothing.
    void tick();

    /// Start/stop: toggles paused, sets the tick count to the search period (a started cycle
    /// makes its first pass at the next tick) and the current index to the first enabled
    /// database. Returns the new paused state.
    bool togglePause();

    /// `NextEnabledIndex`: the first enabled row after `index`; else the first enabled row from
    /// the start up to and including `index`; -1 when no row is enabled.
    int NextEnabledIndex(int index) const;

    bool paused() const { return m_paused; }

    int tickCount() const { return m_tickCount; }

    int currentIndex() const { return m_currentIndex; }

    /// True while a pass (or the settings step before it) runs: the list must not change then,
    /// since the pass works on one of its rows.
    bool inPass() const { return m_inPass; }

    /// Sets the current index to the first enabled database again (after the list changed).
    void restart() { m_currentIndex = firstEnabledIndex(); }

    /// Called when the window should repaint (before and after a pass).
    std::function<void()> onRepaint;

    /// Called at the end of a search period before the pass, while the cycle runs: the owner
    /// brings the list and the drop folder up to date here (the list may be reloaded; the current
    /// index is then restarted). False: no pass in this period.
    std::function<bool()> beforePass;

private:
    int firstEnabledIndex() const;
    void runPass();

    registry::DatabaseList& m_list;
    SearchPeriod m_searchPeriod;
    Pass m_pass;
    Clock m_clock;
    bool m_paused = true;
    int m_tickCount = 0;
    int m_currentIndex = -1;
    bool m_inPass = false;
};

} // namespace fiscora::server::exporter
