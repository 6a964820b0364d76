#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include "client/store/store_types.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// Background and text of a log row whose check value does not match its content.
inline const QColor kTamperedRowBackground{0xFF, 0x00, 0x80};
inline const QColor kTamperedRowText{Qt::white};

/// The stored UTC time of a log row in the local time zone and the system's regional format;
/// the text itself when it is not a store time.
QString regionalLogTime(const std::string& storedUtc);

/// The event log for the log viewer, newest first, as it stood when opened. Opening counts the
/// rows; the rows and their check values are read in pages when the grid first shows them, and
/// only a bounded number of pages is kept, so a log of any length opens at once and holds the same
/// memory.
class LogListModel : public QAbstractTableModel
{
public:
    static constexpr int kColumnCount = 5;
    static constexpr int kPageSize = 200;
    static constexpr std::size_t kKeptPages = 20;

    explicit LogListModel(store::TdmMain& dm, QObject* parent = nullptr);

    /// Reads the newest id and the row count. Throws the store's error.
    void open();

    /// How many pages are held now (never more than kKeptPages).
    std::size_t pagesHeld() const { return m_pages.size(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    using Page = std::vector<store::LogEntry>;

    const store::LogEntry* entryAt(int row) const;
    const Page& page(int number) const;
    Page readPage(int number) const;

    store::TdmMain& m_dm;
    std::int64_t m_newestId = 0;
    int m_rows = 0;
    mutable std::unordered_map<int, Page> m_pages;
    mutable std::deque<int> m_pageUse; // least recently loaded first
};

} // namespace fiscora::client::ui
