/*
 * Serves the invoice list to a Qt view without holding all its rows. run() reads the ids and value
 * lengths of the whole selection, then only the few rows whose texts may be the widest. From then
 * on data() asks rowAt(), which loads the page around a row on first use and keeps it in a bounded
 * cache. m_ids fixes the row order and m_rowOfId is its inverse, so both are replaced together,
 * and the cached pages are dropped with them.
 */
#include "client/ui/invoice_list_model.h"

#include <algorithm>
#include <set>

#include <QColor>

#include "client/nav/invoice_service3.h"
#include "client/store/display_rules.h"
#include "client/store/invoice_reasons.h"
#include "client/store/tdm_main.h"

namespace fiscora::client::ui {
namespace {

// How many of the longest values of each column are measured for its width.
constexpr std::size_t kWidthCandidates = 3;

QString qtText(const std::string& text)
{
    return QString::fromStdString(text);
}

// Splits 0xRRGGBB into its bytes: 0xCDF3D6 becomes red 205, green 243, blue 214.
QColor colourOf(std::uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF),
                  static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// The longest values seen so far of one column: (length, id) pairs, longest first.
class LongestValues
{
public:
    // Keeps at most kWidthCandidates pairs. With lengths 12, 9 and 7 held, an offer of 7 is
    // ignored, while an offer of 10 leaves 12, 10 and 9.
    void offer(std::int64_t length, std::int64_t id)
    {
        if (m_items.size() == kWidthCandidates && length <= m_items.back().first)
            return;
        m_items.emplace_back(length, id);
        // The stable sort leaves a new pair behind earlier ones of equal length, so the first
        // value offered keeps its place.
        std::stable_sort(
            m_items.begin(), m_items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (m_items.size() > kWidthCandidates)
            m_items.pop_back();
    }

    const std::vector<std::pair<std::int64_t, std::int64_t>>& items() const { return m_items; }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> m_items;
};

} // namespace

InvoiceListModel::InvoiceListModel(store::TdmMain& dm, QObject* parent)
    : QAbstractTableModel(parent)
    , m_dm(dm)
{}

QString InvoiceListModel::columnTitle(int column)
{
    switch (column) {
    case TaxNumber:
        return QStringLiteral("Adószám");
    case InvoiceNumber:
        return QStringLiteral("Számlaszám");
    case LoadTimestamp:
        return QStringLiteral("Beolvasás ideje");
    case SendStatus:
        return QStringLiteral("Beküldés státusza");
    case SendTimestamp:
        return QStringLiteral("Beküldés ideje");
    case QueryStatus:
        return QStringLiteral("Feldolgozás státusza");
    case QueryTimestamp:
        return QStringLiteral("Feldolgozás ideje");
    default:
        return {};
    }
}

void InvoiceListModel::open(const store::InvoiceListSelection& selection)
{
    // Closing first means that a statement that fails leaves an empty list, not the rows of the
    // previous selection. The new selection is already stored by then, so rerun() can try it
    // again.
    close();
    m_selection = selection;
    run();
}

void InvoiceListModel::rerun()
{
    if (m_selection)
        run();
}

void InvoiceListModel::close()
{
    beginResetModel();
    m_selection.reset();
    m_ids.clear();
    m_rowOfId.clear();
    m_pages.clear();
    m_pageUse.clear();
    for (auto& texts : m_widest)
        texts.clear();
    endResetModel();
}

void InvoiceListModel::setMarkWarning(bool on)
{
    // An unchanged setting must not reset the model, since a reset makes the views drop their
    // selection and the pages would be read again.
    if (on == m_markWarning)
        return;
    beginResetModel();
    m_markWarning = on;
    // Each cached row carries the colour rule worked out when its page was loaded, so the pages
    // have to be loaded anew. The ids and widest texts do not depend on the setting and stay.
    m_pages.clear();
    m_pageUse.clear();
    endResetModel();
}

void InvoiceListModel::run()
{
    static_assert(store::kInvoiceListColumnCount == kColumnCount, "the lengths are read per shown column");
    // The ids in the list's order and, per column, the ids of the longest stored values.
    std::vector<std::int64_t> ids;
    std::array<LongestValues, kColumnCount> longest;
    {
        // The guard ends with this block, before readRows takes the lock for itself.
        const auto guard = m_dm.lock();
        store::readInvoiceListLengths(
            m_dm.db(), *m_selection, [&](std::int64_t id, const store::InvoiceListLengths& lengths) {
                ids.push_back(id);
                for (std::size_t column = 0; column < store::kInvoiceListColumnCount; ++column) {
                    // A column without a length for this row offers no candidate.
                    if (lengths[column])
                        longest[column].offer(*lengths[column], id);
                }
            });
    }

    // One row may be among the longest in several columns; the set has it read once. At most 7
    // columns times 3 values, 21 rows, are read here.
    std::set<std::int64_t> candidateIds;
    for (const auto& values : longest) {
        for (const auto& item : values.items())
            candidateIds.insert(item.second);
    }
    const std::vector<Row> candidates = readRows({candidateIds.begin(), candidateIds.end()});

    // The reads that can throw are finished by now, so a failing rerun() leaves the shown list
    // untouched and no reset is left open.
    beginResetModel();
    m_ids = std::move(ids);
    m_rowOfId.clear();
    for (std::size_t i = 0; i < m_ids.size(); ++i)
        m_rowOfId.emplace(m_ids[i], static_cast<int>(i));
    m_pages.clear();
    m_pageUse.clear();
    for (int column = 0; column < kColumnCount; ++column) {
        QStringList& texts = m_widest[static_cast<std::size_t>(column)];
        texts.clear();
        for (const auto& item : longest[static_cast<std::size_t>(column)].items()) {
            // The candidates are looked up by id because they need not come back in order of
            // length. A row that has vanished between the two reads is skipped.
            const auto found = std::find_if(
                candidates.begin(), candidates.end(), [&](const Row& row) { return row.id == item.second; });
            if (found != candidates.end())
                texts.append(found->texts[static_cast<std::size_t>(column)]);
        }
        // In a list with rows, a column that yielded no text still gets a dash, so there is
        // something to measure.
        if (texts.isEmpty() && !m_ids.empty())
            texts.append(QStringLiteral("-"));
    }
    endResetModel();
}

// Reads the rows for the given ids and takes the lock itself. The order of the result is not tied
// to that of ids, so callers match by id, and rule stays Normal until rowAt sets it.
std::vector<InvoiceListModel::Row> InvoiceListModel::readRows(const std::vector<std::int64_t>& ids) const
{
    std::vector<Row> rows;
    if (ids.empty())
        return rows;
    store::InvoiceListSelection selection;
    selection.ids = ids;
    // Needed for hasTechnicalUser, which the colour rule tests first.
    selection.withTechnicalUser = true;
    const auto guard = m_dm.lock();
    store::readInvoiceList(m_dm.db(), selection, [&rows](const store::InvoiceListRow& read) {
        Row row;
        row.id = read.id;
        row.texts[TaxNumber] = qtText(store::displayText(read.taxNumber));
        row.texts[InvoiceNumber] = qtText(store::displayText(read.invoiceNumber));
        row.texts[LoadTimestamp] = qtText(store::displayTimestamp(read.loadTimestamp));
        row.texts[SendStatus] = qtText(store::displayText(read.sendStatus));
        row.texts[SendTimestamp] = qtText(store::displayTimestamp(read.sendTimestamp));
        row.texts[QueryStatus] = qtText(store::displayText(read.queryStatus));
        row.texts[QueryTimestamp] = qtText(store::displayTimestamp(read.queryTimestamp));
        row.state.hasTechnicalUser = read.hasTechnicalUser;
        row.state.warning = read.warning;
        row.state.queryStatus = read.queryStatus;
        rows.push_back(std::move(row));
    });
    return rows;
}

// Returns null outside the list. The pointer is good only until the pages are cleared or a later
// call evicts this page, so use it at once and do not store it.
const InvoiceListModel::Row* InvoiceListModel::rowAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_ids.size())
        return nullptr;
    // Row 450 lies on page 2, which starts at row 400, at offset 50. In a list of 451 rows that
    // page ends at 451 and holds 51 rows.
    const int pageNumber = row / kPageSize;
    auto found = m_pages.find(pageNumber);
    if (found == m_pages.end()) {
        const auto first = static_cast<std::size_t>(pageNumber) * kPageSize;
        const auto last = std::min(m_ids.size(), first + kPageSize);
        const std::vector<std::int64_t> pageIds(m_ids.begin() + static_cast<std::ptrdiff_t>(first),
                                                m_ids.begin() + static_cast<std::ptrdiff_t>(last));
        std::vector<Row> read;
        try {
            read = readRows(pageIds);
        } catch (const std::exception&) {
            // A row that cannot be read now is shown empty; the next refresh reads it again.
        }
        // The page is laid out from the ids first, so a row that could not be read still has its
        // id and its place, with empty texts and the Normal rule.
        Page page(pageIds.size());
        for (std::size_t i = 0; i < pageIds.size(); ++i)
            page[i].id = pageIds[i];
        for (Row& r : read) {
            const auto at = m_rowOfId.find(r.id);
            if (at == m_rowOfId.end())
                continue;
            // For a row before this page the unsigned subtraction wraps to a huge number, so the
            // one size check rejects both sides.
            const auto index = static_cast<std::size_t>(at->second) - first;
            if (index < page.size()) {
                r.rule = rowColourRule(r.state, m_markWarning);
                page[index] = std::move(r);
            }
        }
        // Makes room before inserting, so the new page is never the one dropped. The page loaded
        // longest ago goes, however recently it was shown; 40 pages of 200 rows cap the cache at
        // 8000 rows.
        if (m_pages.size() >= kKeptPages) {
            m_pages.erase(m_pageUse.front());
            m_pageUse.pop_front();
        }
        found = m_pages.emplace(pageNumber, std::move(page)).first;
        m_pageUse.push_back(pageNumber);
    }
    return &found->second[static_cast<std::size_t>(row % kPageSize)];
}

// Gives 0 for a row outside the list.
std::int64_t InvoiceListModel::idAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_ids.size())
        return 0;
    return m_ids[static_cast<std::size_t>(row)];
}

int InvoiceListModel::rowOfId(std::int64_t id) const
{
    const auto found = m_rowOfId.find(id);
    return found == m_rowOfId.end() ? -1 : found->second;
}

int InvoiceListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

int InvoiceListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant InvoiceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Answered from m_ids before rowAt is called, so asking for ids loads no page.
    if (role == IdRole)
        return QVariant::fromValue<qlonglong>(idAt(index.row()));
    const Row* row = rowAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return row->texts.at(static_cast<std::size_t>(index.column()));
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // The Normal rule has no colours; the empty value lets the view use its own background.
        if (const auto colours = rowColours(row->rule))
            return colourOf(colours->normal);
        return {};
    case SelectedBackgroundRole:
        if (const auto colours = rowColours(row->rule))
            return colourOf(colours->selected);
        return {};
    case ColourRuleRole:
        return static_cast<int>(row->rule);
    case Qt::ToolTipRole:
        // The two annulment states have fixed texts and need no query. For other rows the store is
        // read at each request, and the result is not cached.
        if (row->state.queryStatus == nav::kAwaitingApproval)
            return QStringLiteral(
                "Technikai érvénytelenítés: jóváhagyásra vár a NAV Online Számla felületén");
        if (row->state.queryStatus == nav::kApprovalRejected)
            return QStringLiteral("Technikai érvénytelenítés: a NAV Online Számla felületén elutasították");
        return reasonsToolTip(row->id);
    default:
        return {};
    }
}

QVariant InvoiceListModel::reasonsToolTip(std::int64_t id) const
{
    // Read when asked for, so that opening and scrolling a long list parses no reply.
    std::string text;
    try {
        const auto guard = m_dm.lock();
        text = store::reasonsText(store::readInvoiceReasons(m_dm.db(), id), "\n");
    } catch (const std::exception&) {
        return {}; // the next hover asks again
    }
    if (text.empty())
        return {};
    return qtText(text);
}

QVariant InvoiceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other requests go to the base class, which numbers the rows in a vertical header from 1.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnTitle(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace fiscora::client::ui
