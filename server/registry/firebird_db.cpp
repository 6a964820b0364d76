/*
 * Implements the public connection, transaction, field and row objects as thin handles over shared
 * state. A Database owns an AttachmentState that its Transactions also hold, so the state can
 * outlive the Database object, and disconnect has to end the attachment explicitly. Connecting
 * builds a parameter block, forms the target string and attaches through the provider, with
 * library errors turned into exceptions by guarded. Field and Row only forward to the row data
 * they share.
 */
#include "server/registry/firebird_db.h"

#include "server/registry/firebird_handles.h"
#include "server/registry/firebird_rows.h"

namespace fiscora::server::registry {

using detail::guarded;
using detail::master;
using detail::util;
using detail::XpbPtr;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

FirebirdError::FirebirdError(std::string message, long gdsCode, std::string sqlState)
    : DatabaseError(std::move(message))
    , m_gdsCode(gdsCode)
    , m_sqlState(std::move(sqlState))
{}

ConnectionParams
ConnectionParams::fromConnectionString(std::string_view text, std::string userName, std::string password)
{
    ConnectionParams params;
    params.userName = std::move(userName);
    params.password = std::move(password);
    const std::size_t colon = text.find(':');
    // The leading slash is tested before the colon, so "/data/a:b.fdb" stays one local path. In
    // contrast, "host/3050:/data/a.fdb" splits at its first colon into server "host/3050" and path
    // "/data/a.fdb".
    if (!text.empty() && text.front() == '/') {
        params.path = std::string(text);
    } else if (colon == std::string_view::npos) {
        params.path = std::string(text);
    } else {
        params.server = std::string(text.substr(0, colon));
        params.path = std::string(text.substr(colon + 1));
    }
    return params;
}

// ---------------------------------------------------------------------------------------------
// Database

Database::Database()
    : m_state(std::make_shared<detail::AttachmentState>())
{}

Database::~Database()
{
    // Dropping m_state alone would not detach while a Transaction still shares it. After a move
    // m_state is null, which disconnect accepts.
    disconnect();
}

Database::Database(Database&&) noexcept = default;

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        // The old attachment is ended first, since transactions made on it may keep its state
        // alive after the pointer is replaced. The moved-from object is left without state until
        // connect or create gives it a new one.
        disconnect();
        m_state = std::move(other.m_state);
    }
    return *this;
}

namespace {

std::vector<unsigned char> buildDpb(const ConnectionParams& params, bool creating)
{
    return guarded([&](ThrowStatusWrapper* st) {
        XpbPtr dpb(util()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
        dpb->insertTag(st, isc_dpb_utf8_filename);
        dpb->insertString(st, isc_dpb_user_name, params.userName.c_str());
        dpb->insertString(st, isc_dpb_password, params.password.c_str());
        dpb->insertString(st, isc_dpb_lc_ctype, "WIN1250");
        dpb->insertInt(st, isc_dpb_sql_dialect, detail::kDialect);
        if (creating)
            dpb->insertString(st, isc_dpb_set_db_charset, "WIN1250");
        if (params.server.empty())
            dpb->insertString(st, isc_dpb_config, "Providers=Engine12");
        // The buffer belongs to the builder, which is disposed when this lambda returns, so the
        // bytes are copied out.
        const unsigned char* buffer = dpb->getBuffer(st);
        return std::vector<unsigned char>(buffer, buffer + dpb->getBufferLength(st));
    });
}

std::string firebirdTarget(const ConnectionParams& params)
{
    // A local database is named by its path alone, unlike connectionString(), which would put a
    // colon in front.
    return params.server.empty() ? params.path : params.server + ":" + params.path;
}

// Holds the reference that getDispatcher hands out and releases it at the end of the scope, also
// when attaching or creating throws.
struct ProviderPtr
{
    Firebird::IProvider* provider = master()->getDispatcher();

    ~ProviderPtr() { provider->release(); }
};

} // namespace

void Database::connect(const ConnectionParams& params)
{
    // State is missing only after this object was moved from. Otherwise the same state is reused,
    // so Transactions made earlier can start again on the new attachment.
    if (!m_state)
        m_state = std::make_shared<detail::AttachmentState>();
    disconnect();
    // Stored before the attempt, so params() names the target even when attaching fails. The
    // attachment then stays null and connected() is false.
    m_state->params = params;
    const auto dpb = buildDpb(params, false);
    const std::string target = firebirdTarget(params);
    ProviderPtr provider;
    m_state->attachment = guarded([&](ThrowStatusWrapper* st) {
        return provider.provider->attachDatabase(
            st, target.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    });
}

void Database::create(const ConnectionParams& params)
{
    if (!m_state)
        m_state = std::make_shared<detail::AttachmentState>();
    // The previous attachment must be gone before its pointer is overwritten below, or its handle
    // would be lost with its transactions still active.
    disconnect();
    m_state->params = params;
    const auto dpb = buildDpb(params, true);
    const std::string target = firebirdTarget(params);
    ProviderPtr provider;
    m_state->attachment = guarded([&](ThrowStatusWrapper* st) {
        return provider.provider->createDatabase(
            st, target.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    });
}

void Database::disconnect() noexcept
{
    if (m_state)
        m_state->detach();
}

bool Database::connected() const
{
    return m_state && m_state->attachment != nullptr;
}

const ConnectionParams& Database::params() const
{
    // Static because a reference is returned, and a moved-from Database has no stored parameters
    // to refer to.
    static const ConnectionParams kNone;
    return m_state ? m_state->params : kNone;
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Database& database)
    : m_state(std::make_shared<detail::TransactionState>())
{
    // Refuses only a moved-from Database. One that is merely not connected is accepted, and the
    // missing attachment is reported when the transaction starts.
    if (!database.m_state)
        throw DatabaseError("not connected to a database");
    m_state->attachment = database.m_state;
}

Transaction::~Transaction()
{
    // The state may be shared beyond this object, so the work is ended here rather than left to
    // the state's destructor. Clearing ownerAlive then makes a later start through that state
    // throw.
    m_state->rollback();
    m_state->ownerAlive = false;
}

void Transaction::start()
{
    m_state->start();
}

bool Transaction::active() const
{
    return m_state->transaction != nullptr;
}

void Transaction::commit()
{
    m_state->commit();
}

void Transaction::rollback() noexcept
{
    m_state->rollback();
}

// ---------------------------------------------------------------------------------------------
// Field and Row

Field::Field(std::shared_ptr<const detail::RowData> row, std::size_t index)
    : m_row(std::move(row))
    , m_index(index)
{}

bool Field::isNull() const
{
    return m_row->isNull(m_index);
}

std::string Field::asText() const
{
    return m_row->text(m_index);
}

std::int64_t Field::asInteger() const
{
    return m_row->integer(m_index);
}

Decimal Field::asDecimal() const
{
    return m_row->decimal(m_index);
}

double Field::asDouble() const
{
    return m_row->floatingValue(m_index);
}

UtcTime Field::asDateTime() const
{
    return m_row->dateTime(m_index);
}

bool Field::asBoolean() const
{
    return m_row->boolean(m_index);
}

const std::string& Field::name() const
{
    return m_row->column(m_index).name;
}

Row::Row(std::shared_ptr<const detail::RowData> data)
    : m_data(std::move(data))
{}

bool Row::hasColumn(std::string_view name) const
{
    return m_data->layout->find(name).has_value();
}

Field Row::operator[](std::string_view name) const
{
    // The Field takes its own share of the row data, so it stays usable after this Row is
    // destroyed.
    return Field(m_data, m_data->layout->require(name));
}

Field Row::at(std::size_t index) const
{
    // The returned column is unused. Field stores its index unchecked, so a bad index has to be
    // refused by this call.
    m_data->column(index);
    return Field(m_data, index);
}

std::size_t Row::columnCount() const
{
    return m_data->layout->columns.size();
}

} // namespace fiscora::server::registry
