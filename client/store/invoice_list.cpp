/*
 * Turns an invoice selection into one select statement and streams its result to a callback, as
 * full rows or as text lengths alone. The SQL text and the bound values come from separate
 * functions that test the same optional conditions: a condition that is present puts a named
 * parameter into the text, and its value is bound before the first step. Result columns are read
 * by position, so the column lists and the code that unpacks them must change together. Rows are
 * handed over one at a time as the statement is stepped.
 */
#include "client/store/invoice_list.h"

#include <string_view>

#include "client/store/sqlite_db.h"

namespace fiscora::client::store {
namespace {

// The columns every list reads, in this order; the technical-user test follows when asked for.
constexpr std::string_view kRowColumns = "id, filename, tax_number, invoice_number, load_timestamp, "
                                         "send_timestamp, send_status, transaction_id, query_timestamp, "
                                         "query_status, warning";

// The leading comma lets this follow kRowColumns directly, which makes it result column 11. It is
// added only together with `v_files` as the source.
constexpr std::string_view kTechnicalUserColumn = ", supplier_name is not null";

// The lengths of the InvoiceListColumn values, in the order of that enumeration.
constexpr std::string_view kLengthColumns =
    "id, length(tax_number), length(invoice_number), length(load_timestamp), length(send_status), "
    "length(send_timestamp), length(query_status), length(query_timestamp)";

std::string_view orderClause(InvoiceListOrder order)
{
    switch (order) {
    case InvoiceListOrder::NewestIntakeFirst:
        return " order by load_timestamp desc";
    case InvoiceListOrder::NewestSubmissionFirst:
        // Rows never submitted have no send_timestamp and sort last; the id keeps the order of
        // equal times stable from one reload to the next.
        return " order by send_timestamp desc, id desc";
    // ById leaves the switch for the final return, which also serves a value outside the
    // enumeration.
    case InvoiceListOrder::ById:
        break;
    }
    return " order by id";
}

// Builds the where clause with parameter names in place of values. With a tax number and ids it
// gives " where tax_number = :tax_number and id in (...)"; with no condition it gives an empty
// string and the statement reads all rows.
std::string conditions(const InvoiceListSelection& selection)
{
    std::string where;
    const auto add = [&where](std::string_view condition) {
        where += where.empty() ? " where " : " and ";
        where += condition;
    };
    if (selection.takenFrom)
        add("load_timestamp >= :taken_from");
    if (selection.taxNumber)
        add("tax_number = :tax_number");
    // A list that is present but empty selects no rows, because json_each of "[]" yields none. An
    // absent list puts no limit on the ids.
    if (selection.ids)
        add("id in (select value from json_each(:ids))");
    return where;
}

// One flag switches both the extra column and the source, so the technical-user test is not asked
// of `files`.
std::string statementText(std::string_view columns, const InvoiceListSelection& selection, bool withUser)
{
    return "select " + std::string(columns) + (withUser ? std::string(kTechnicalUserColumn) : std::string())
           + (withUser ? " from v_files" : " from files") + conditions(selection)
           + std::string(orderClause(selection.order));
}

// Writes the ids as a JSON array for json_each: {3, 7} becomes "[3,7]" and no ids become "[]". One
// parameter then carries a list of whatever length, and the SQL text stays the same.
std::string idArray(const std::vector<std::int64_t>& ids)
{
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(ids[i]);
    }
    text += ']';
    return text;
}

// The tests here must match those in conditions(). SQLite treats a parameter that was not bound as
// NULL, and a comparison with NULL matches no row.
Statement prepared(Database& db, const std::string& sql, const InvoiceListSelection& selection)
{
    Statement st = db.prepare(sql);
    if (selection.takenFrom)
        st.bindText(":taken_from", *selection.takenFrom);
    if (selection.taxNumber)
        st.bindText(":tax_number", *selection.taxNumber);
    if (selection.ids)
        st.bindText(":ids", idArray(*selection.ids));
    return st;
}

// The indexes follow kRowColumns, from id at 0 to warning at 10. Column 11 exists only when the
// statement was built with the same `withUser` value.
InvoiceListRow rowFrom(const Statement& st, bool withUser)
{
    InvoiceListRow row;
    row.id = st.int64(0);
    row.filename = st.optionalText(1);
    row.taxNumber = st.optionalText(2);
    row.invoiceNumber = st.optionalText(3);
    row.loadTimestamp = st.optionalText(4);
    row.sendTimestamp = st.optionalText(5);
    row.sendStatus = st.optionalText(6);
    row.transactionId = st.optionalText(7);
    row.queryTimestamp = st.optionalText(8);
    row.queryStatus = st.optionalText(9);
    row.warning = st.optionalInt64(10);
    if (withUser)
        row.hasTechnicalUser = st.int64(11) != 0;
    return row;
}

} // namespace

std::string invoiceListSql(const InvoiceListSelection& selection)
{
    return statementText(kRowColumns, selection, selection.withTechnicalUser);
}

void readInvoiceList(Database& db,
                     const InvoiceListSelection& selection,
                     const std::function<void(const InvoiceListRow&)>& visit)
{
    Statement st = prepared(db, invoiceListSql(selection), selection);
    while (st.step())
        visit(rowFrom(st, selection.withTechnicalUser));
}

void readInvoiceListLengths(Database& db,
                            const InvoiceListSelection& selection,
                            const std::function<void(std::int64_t, const InvoiceListLengths&)>& visit)
{
    // From `files`: the lengths never need the technical user, so the view's join is left out.
    Statement st = prepared(db, statementText(kLengthColumns, selection, false), selection);
    // One array serves all rows and each slot is overwritten per row, so a visitor must copy the
    // lengths it wants to keep.
    InvoiceListLengths lengths;
    while (st.step()) {
        // Column 0 is the id, so each enumeration value sits one place further on: TaxNumber (0)
        // is read from column 1 and QueryTimestamp (6) from column 7.
        for (std::size_t column = 0; column < kInvoiceListColumnCount; ++column)
            lengths[column] = st.optionalInt64(static_cast<int>(column) + 1);
        visit(st.int64(0), lengths);
    }
}

} // namespace fiscora::client::store
