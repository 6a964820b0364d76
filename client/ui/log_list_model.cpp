/*
 * Serves the event log to a Qt view, newest entry first, in pages read on demand. open() notes the
 * newest id and counts the entries up to it, and the pages are read against that same id, so
 * entries logged later do not shift the rows until the next open(). data() goes through entryAt()
 * and page() to readPage(), which turns a failed read into an empty page. The page cache is
 * bounded and drops the page loaded longest ago.
 */
#include "client/ui/log_list_model.h"

#include <algorithm>
#include <limits>

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "client/store/event_log.h"
#include "client/store/tdm_main.h"
#include "client/ui/dialog_parts.h"
#include "common/date_time.h"

namespace fiscora::client::ui {
namespace {

QString orDash(const std::string& text)
{
    return text.empty() ? QStringLiteral("-") : qtText(text);
}

} // namespace

QString regionalLogTime(const std::string& storedUtc)
{
    // A timestamp that cannot be parsed is shown as stored, and an empty one as a dash.
    const auto time = parseStoreTimestamp(storedUtc);
    if (!time)
        return orDash(storedUtc);
    // The count is used as milliseconds below, so this relies on the tick of UtcTime being one
    // millisecond.
    const auto milliseconds = time->time_since_epoch().count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).toLocalTime();
    const QLocale locale = QLocale::system();
    // The date follows the system's regional format, while the time is fixed to 24 hours with
    // seconds.
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

LogListModel::LogListModel(store::TdmMain& dm, QObject* parent)
    : QAbstractTableModel(parent)
    , m_dm(dm)
{}

void LogListModel::open()
{
    beginResetModel();
    m_pages.clear();
    m_pageUse.clear();
    // Set before the reads, so a failure leaves an empty list instead of a row count without pages
    // behind it.
    m_rows = 0;
    try {
        const auto guard = m_dm.lock();
        m_newestId = store::newestLogId(m_dm.db());
        const std::int64_t rows = store::countLogEntries(m_dm.db(), m_newestId);
        // Qt counts rows in int, so a larger count is capped instead of wrapping to a negative
        // number.
        m_rows = static_cast<int>(std::min<std::int64_t>(rows, std::numeric_limits<int>::max()));
    } catch (...) {
        // A started reset has to be ended on failure too, or the attached views would stay in the
        // middle of it; the error then goes on to the caller.
        endResetModel();
        throw;
    }
    endResetModel();
}

int LogListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int LogListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[kColumnCount] = {
        "Sorszám", "Időpont", "Modul neve", "Funkció neve", "Leírás"};
    return section >= 0 && section < kColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

QVariant LogListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // A null entry, from a failed or short page, makes the row show blank cells.
    const store::LogEntry* entry = entryAt(index.row());
    if (entry == nullptr)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return QString::number(entry->id);
        case 1:
            return regionalLogTime(entry->timestamp);
        case 2:
            return orDash(entry->module);
        case 3:
            return orDash(entry->function);
        case 4:
            return orDash(entry->description);
        default:
            return {};
        }
    // Only an entry whose matches flag is false gets the special background and text colours; an
    // empty value leaves the view's own.
    case Qt::BackgroundRole:
        // Selected rows keep the selection colours; the view paints those over these.
        return entry->matches ? QVariant() : QVariant(kTamperedRowBackground);
    case Qt::ForegroundRole:
        return entry->matches ? QVariant() : QVariant(kTamperedRowText);
    default:
        return {};
    }
}

const store::LogEntry* LogListModel::entryAt(int row) const
{
    if (row < 0 || row >= m_rows)
        return nullptr;
    const Page& rows = page(row / kPageSize);
    const auto offset = static_cast<std::size_t>(row % kPageSize);
    // A page can hold fewer rows than the count promised, or none after a failed read, so the
    // offset is checked against its real size.
    return offset < rows.size() ? &rows[offset] : nullptr;
}

// The reference stays good until its page is evicted or open() clears the cache.
const LogListModel::Page& LogListModel::page(int number) const
{
    if (auto it = m_pages.find(number); it != m_pages.end())
        return it->second;
    // Read before evicting: the page above may be the oldest one held, and readPage continues from
    // its last id.
    Page rows = readPage(number);
    if (m_pages.size() >= kKeptPages) {
        m_pages.erase(m_pageUse.front());
        m_pageUse.pop_front();
    }
    m_pageUse.push_back(number);
    return m_pages.emplace(number, std::move(rows)).first->second;
}

LogListModel::Page LogListModel::readPage(int number) const
{
    try {
        const auto guard = m_dm.lock();
        // Scrolling down meets the page above first: continue below its last id without skipping.
        if (auto above = m_pages.find(number - 1); above != m_pages.end() && !above->second.empty())
            return store::readLogPageNewestFirst(m_dm.db(), above->second.back().id - 1, 0, kPageSize);
        // With no usable page above, as after a jump, the rows of all earlier pages are skipped by
        // offset from the newest id. The cast comes before the product so that it is computed in
        // 64 bits.
        return store::readLogPageNewestFirst(
            m_dm.db(), m_newestId, static_cast<std::int64_t>(number) * kPageSize, kPageSize);
    } catch (const std::exception&) {
        return {}; // an unreadable page shows empty rows
    }
}

} // namespace fiscora::client::ui
