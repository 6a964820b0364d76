#include "server/export/export_cycle.h"

namespace fiscora::server::exporter {

ExportCycle::ExportCycle(registry::DatabaseList& list, SearchPeriod searchPeriod, Pass pass, Clock clock)
    : m_list(list)
    , m_searchPeriod(std::move(searchPeriod))
    , m_pass(std::move(pass))
    , m_clock(std::move(clock))
{}

int ExportCycle::firstEnabledIndex() const
{
    const auto first = m_list.firstEnabled();
    return first ? static_cast<int>(*first) : -1;
}

int ExportCycle::NextEnabledIndex(int index) const
{
    const int count = static_cast<int>(m_list.size());
    for (int i = index + 1; i < count; ++i)
        if (m_list[static_cast<std::size_t>(i)].entry.Enabled)
            return i;
    for (int i = 0; i <= index && i < count; ++i)
        if (m_list[static_cast<std::size_t>(i)].entry.Enabled)
            return i;
    return -1;
}

bool ExportCycle::togglePause()
{
    m_paused = !m_paused;
    m_currentIndex = firstEnabledIndex();
    m_tickCount = m_searchPeriod();
    if (onRepaint)
        onRepaint();
    return m_paused;
}

void ExportCycle::tick()
{
    if (m_inPass)
        return;
    if (++m_tickCount < m_searchPeriod())
        return;
    m_tickCount = 0;
    if (m_paused)
        return;
    if (beforePass) {
        // Settings followed here may show a message box that lets ticks in; they must not start
        // a pass meanwhile.
        struct Guard
        {
            bool& flag;

            ~Guard() { flag = false; }
        } guard{m_inPass};

        m_inPass = true;
        if (!beforePass() || m_paused)
            return;
    }
    runPass();
    m_currentIndex = NextEnabledIndex(m_currentIndex);
}

void ExportCycle::runPass()
{
    // Without an enabled database there is nothing to visit.
    if (m_currentIndex < 0 || static_cast<std::size_t>(m_currentIndex) >= m_list.size())
        return;
    registry::DatabaseRow& row = m_list[static_cast<std::size_t>(m_currentIndex)];
    // Only a database the check found ready is exported from.
    if (!row.entry.Enabled)
        return;

    // The row shows the busy state while its pass runs, and its own state again afterwards,
    // whatever the pass does.
    struct PassScope
    {
        bool& inPass;
        registry::DatabaseRow& row;
        registry::DatabaseState remembered;

        ~PassScope()
        {
            inPass = false;
            row.state = remembered;
        }
    } scope{m_inPass, row, row.state};

    row.state = registry::DatabaseState::Busy;
    row.lastQueryText = formatLocalDisplay(m_clock());
    if (onRepaint)
        onRepaint();
    m_inPass = true;
    m_pass(row);
    m_inPass = false;
    // An enabled row shows whether its latest pass failed; the reason is on the row.
    row.state = row.problem.empty() ? registry::DatabaseState::Ready : registry::DatabaseState::Failed;
    scope.remembered = row.state;
    if (onRepaint)
        onRepaint();
}

} // namespace fiscora::server::exporter
