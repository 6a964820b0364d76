#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "client/ui/invoice_list_query.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// The invoice list of the main window over `v_files`. Opening runs the list statement once for
/// the row ids (in the list's order) and for the longest texts of each column; the rows themselves
/// are read in pages when the grid first shows them, and only a bounded number of pages is kept,
/// so a list of any length opens and scrolls at the same pace.
class InvoiceListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        TaxNumber,
        InvoiceNumber,
        LoadTimestamp,
        SendStatus,
        SendTimestamp,
        QueryStatus,
        QueryTimestamp
    };

    static constexpr int kColumnCount = 7;
    static constexpr int kPageSize = 200;
    static constexpr std::size_t kKeptPages = 40;

    enum Role
    {
        SelectedBackgroundRole = Qt::UserRole + 1, // QColor of a selected row; absent for normal rows
        ColourRuleRole,                            // int: the RowColourRule
        IdRole,                                    // qlonglong: the row's id
    };

    explicit InvoiceListModel(store::TdmMain& dm, QObject* parent = nullptr);

    /// Closes the list and opens it with a new statement. Throws the store's error.
    void open(const store::InvoiceListSelection& selection);

    /// Runs the same statement again (a closed list stays closed). Throws the store's error.
    void rerun();

    void close();

    bool isOpen() const { return m_selection.has_value(); }

    /// Rows are coloured by warnings only while MARK_WARNING is on.
    void setMarkWarning(bool on);

    std::int64_t idAt(int row) const;

    /// The row that shows an id, or -1.
    int rowOfId(std::int64_t id) const;

    /// The display texts of a column that may be its widest (the longest stored values).
    const QStringList& widestTexts(int column) const { return m_widest.at(static_cast<std::size_t>(column)); }

    /// How many pages are held now (never more than kKeptPages).
    std::size_t pagesHeld() const { return m_pages.size(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString columnTitle(int column);

private:
    struct Row
    {
        std::int64_t id = 0;
        std::array<QString, kColumnCount> texts;
        RowColourRule rule = RowColourRule::Normal;
        RowState state;
    };

    using Page = std::vector<Row>;

    void run();
    const Row* rowAt(int row) const;
    /// The row's reasons for its outcome (store::invoiceReasons), one per line; none when empty.
    QVariant reasonsToolTip(std::int64_t id) const;
    std::vector<Row> readRows(const std::vector<std::int64_t>& ids) const;

    store::TdmMain& m_dm;
    std::optional<store::InvoiceListSelection> m_selection;
    std::vector<std::int64_t> m_ids;
    std::unordered_map<std::int64_t, int> m_rowOfId;
    std::array<QStringList, kColumnCount> m_widest;
    bool m_markWarning = true;
    mutable std::unordered_map<int, Page> m_pages;
    mutable std::deque<int> m_pageUse; // least recently loaded first
};

} // namespace fiscora::client::ui
