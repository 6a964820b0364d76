// Store file, schema and its versioned migration, technical users, invoice rows and the issuer
// filter.
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "client/store/invoice_rows.h"
#include "client/store/tdm_main.h"

namespace fiscora::client::store {
namespace {

// Every table and view the store needs, each created only when absent, so that the script runs
// at every opening. `intake_claims` (intake_claims.h) is the intake's record of taken files not
// yet seen deleted; it has no version step of its own: a store that lacks it gets it here at its
// next opening, and one whose intake already created it (the same definition) keeps its rows.
constexpr const char* kBaseScript = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    group_name TEXT NOT NULL,
    var_name TEXT NOT NULL,
    str_value TEXT,
    int_value INTEGER,
    num_value NUMERIC,
    PRIMARY KEY (group_name, var_name));
CREATE TABLE IF NOT EXISTS nav_users (
    tax_number TEXT NOT NULL PRIMARY KEY,
    supplier_name TEXT,
    username TEXT NOT NULL,
    password TEXT NOT NULL,
    xml_key TEXT NOT NULL,
    xml_public_key TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    load_timestamp DATETIME DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')),
    filename TEXT NOT NULL,
    command TEXT NOT NULL,
    file TEXT NOT NULL,
    hash TEXT NOT NULL,
    tax_number TEXT NOT NULL,
    invoice_number TEXT NOT NULL,
    send_timestamp DATETIME,
    send_status TEXT,
    send_token TEXT,
    send_xml TEXT,
    send_reply_xml TEXT,
    transaction_id TEXT,
    query_timestamp DATETIME,
    query_status TEXT,
    query_token TEXT,
    query_reply_xml TEXT);
CREATE TABLE IF NOT EXISTS log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TIMESTAMP DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')),
    module TEXT NOT NULL,
    function TEXT,
    description TEXT,
    hash VARCHAR(8));
CREATE VIEW IF NOT EXISTS v_files AS
    SELECT f.*, u.* FROM files f LEFT JOIN nav_users u ON u.tax_number = f.tax_number;
CREATE TABLE IF NOT EXISTS intake_claims (
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    ctime_ns INTEGER NOT NULL,
    path TEXT NOT NULL,
    file_id INTEGER NOT NULL,
    PRIMARY KEY (device, inode));
)sql";

// Version 1 -> 2: the warning column, the view again with it, and the warning of existing rows.
constexpr const char* kVersion2Script = R"sql(
ALTER TABLE files ADD COLUMN warning INTEGER;
DROP VIEW IF EXISTS v_files;
CREATE VIEW v_files AS
    SELECT f.*, u.* FROM files f LEFT JOIN nav_users u ON u.tax_number = f.tax_number;
UPDATE files SET warning = CASE
    WHEN query_reply_xml LIKE '%<validationResultCode>WARN</validationResultCode>%' THEN 1 ELSE 0 END;
UPDATE settings SET int_value = 2 WHERE group_name = 'SYSTEM' AND var_name = 'DB_VERSION';
)sql";

// Version 2 -> 4: the trigger that keeps `warning` in step with each status reply. It runs after
// the update so that the value it writes is the one that stays (SQLite leaves a row changed by a
// BEFORE trigger of its own update undefined).
constexpr const char* kVersion4Script = R"sql(
CREATE TRIGGER IF NOT EXISTS update_warning AFTER UPDATE OF query_reply_xml ON files
BEGIN
    UPDATE files SET warning = CASE
        WHEN NEW.query_reply_xml LIKE '%<validationResultCode>WARN</validationResultCode>%' THEN 1 ELSE 0 END
    WHERE id = NEW.id;
END;
UPDATE settings SET int_value = 4 WHERE group_name = 'SYSTEM' AND var_name = 'DB_VERSION';
)sql";

// The house's own schema steps come after the system's version 4 and are counted apart from
// DB_VERSION (which other programs read and which stays 4) in SQLite's user_version.
//
// House step 0 -> 1: the alerts' outbox. `alert_events` holds what happened (waiting to be put into a
// message while `message_id` is NULL; 0 marks an event that was not to be sent), `alert_messages`
// the composed messages with the delivery state of each channel, `alert_state` the watchers'
// remembered state. The triggers record an invoice's refusal, abortion and acceptance with a
// warning in the same transaction as the status change itself, so that a crash cannot separate
// the two; each invoice gives each kind of event once.
constexpr const char* kHouseStep1Script = R"sql(
CREATE TABLE IF NOT EXISTS alert_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created TEXT NOT NULL DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')),
    kind TEXT NOT NULL,
    file_id INTEGER,
    detail TEXT NOT NULL DEFAULT '',
    message_id INTEGER);
CREATE UNIQUE INDEX IF NOT EXISTS alert_events_per_invoice ON alert_events (kind, file_id)
    WHERE file_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS alert_events_waiting ON alert_events (kind) WHERE message_id IS NULL;
CREATE TABLE IF NOT EXISTS alert_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created TEXT NOT NULL DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')),
    kind TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    payload TEXT NOT NULL,
    mail_state TEXT NOT NULL,
    webhook_state TEXT NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    next_attempt TEXT NOT NULL DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')),
    lease_until TEXT,
    lease_owner INTEGER,
    last_error TEXT);
CREATE INDEX IF NOT EXISTS alert_messages_kind ON alert_messages (kind, created);
CREATE TABLE IF NOT EXISTS alert_state (
    name TEXT NOT NULL PRIMARY KEY,
    value TEXT);
CREATE TRIGGER IF NOT EXISTS alert_refused AFTER UPDATE OF send_status ON files
    WHEN NEW.send_status = 'ERROR' AND OLD.send_status IS NOT 'ERROR'
BEGIN
    INSERT INTO alert_events (kind, file_id) SELECT 'REFUSED', NEW.id
        WHERE NOT EXISTS (SELECT 1 FROM alert_events WHERE kind = 'REFUSED' AND file_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS alert_aborted AFTER UPDATE OF query_status ON files
    WHEN NEW.query_status = 'ABORTED' AND OLD.query_status IS NOT 'ABORTED'
        AND NEW.send_status IS NOT 'ERROR'
BEGIN
    INSERT INTO alert_events (kind, file_id) SELECT 'ABORTED', NEW.id
        WHERE NOT EXISTS (SELECT 1 FROM alert_events WHERE kind = 'ABORTED' AND file_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS alert_warning AFTER UPDATE OF query_status, warning ON files
    WHEN NEW.query_status = 'DONE' AND NEW.warning = 1
        AND NOT (OLD.query_status IS 'DONE' AND OLD.warning IS 1)
BEGIN
    INSERT INTO alert_events (kind, file_id) SELECT 'WARN', NEW.id
        WHERE NOT EXISTS (SELECT 1 FROM alert_events WHERE kind = 'WARN' AND file_id = NEW.id);
END;
PRAGMA user_version = 1;
)sql";

// Hungarian suffix of a version number, by its last decimal digit.
const char* versionSuffix(int version)
{
    static constexpr std::array<const char*, 10> kSuffixes{
        "es", "es", "es", "as", "es", "ös", "os", "es", "as", "es"};
    const int digit = version % 10;
    return kSuffixes[static_cast<std::size_t>(digit < 0 ? -digit : digit)];
}

std::string upgradeMessage(int version)
{
    return "Adatbázis struktúra frisítve " + std::to_string(version) + "-" + versionSuffix(version)
           + " verzióra! ";
}

TechnicalUser readUserRow(const Statement& st)
{
    return TechnicalUser{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)};
}

} // namespace

// ---- writing operations --------------------------------------------------------------------

bool TdmMain::runShownTransaction(const std::function<bool()>& body)
{
    std::string failure;
    {
        const auto guard = lock();
        try {
            Transaction tx(m_db);
            const bool result = body();
            tx.commit();
            return result;
        } catch (const std::exception& e) {
            failure = e.what(); // the transaction has rolled back
        }
    }
    // Shown after the lock is given back, so that other threads are not held up by the message.
    showError(failure);
    return false;
}

// ---- opening and migration -----------------------------------------------------------------

void TdmMain::connect()
{
    m_db.open(storeFile());
}

void TdmMain::runBaseScript()
{
    Transaction tx(m_db);
    m_db.exec(kBaseScript);
    tx.commit();
}

int TdmMain::readDbVersion()
{
    auto st = m_db.prepare("select int_value, num_value from settings "
                           "where group_name = 'SYSTEM' and var_name = 'DB_VERSION'");
    if (!st.step())
        return 0;
    if (!st.isNull(0))
        return static_cast<int>(st.int64(0));
    if (!st.isNull(1))
        return static_cast<int>(st.int64(1));
    return 0;
}

// Applies each step whose starting version matches, each in its own committed transaction, so
// that an interrupted upgrade resumes at the version reached. Returns the version reached.
void TdmMain::migrateHouseSteps()
{
    std::int64_t houseVersion = 0;
    {
        auto st = m_db.prepare("PRAGMA user_version");
        houseVersion = st.step() ? st.int64(0) : 0;
    }
    if (houseVersion < 1) {
        Transaction tx(m_db);
        m_db.exec(kHouseStep1Script);
        tx.commit();
    }
}

int TdmMain::migrate(int version)
{
    if (version == 0) {
        Transaction tx(m_db);
        // A DB_VERSION row holding no number also reads as 0; it gets the number instead of a
        // second row, which the primary key would refuse at every start.
        m_db.exec("INSERT INTO settings (group_name, var_name, int_value) VALUES ('SYSTEM', 'DB_VERSION', 1) "
                  "ON CONFLICT (group_name, var_name) DO UPDATE SET int_value = 1");
        tx.commit();
        version = 1;
    }
    if (version == 1) {
        Transaction tx(m_db);
        m_db.exec(kVersion2Script);
        tx.commit();
        version = 2;
    }
    if (version == 2) {
        Transaction tx(m_db);
        m_db.exec(kVersion4Script);
        tx.commit();
        version = 4;
    }
    return version;
}

bool TdmMain::attachExistingDatabase()
{
    {
        const auto guard = lock();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(storeFile(), ec))
            return false;
        try {
            connect();
            if (readDbVersion() != kCurrentDbVersion) {
                m_db.close();
                return false;
            }
        } catch (const std::exception&) {
            m_db.close();
            return false;
        }
    }
    CheckReadiness();
    return true;
}

bool TdmMain::OpenDatabase()
{
    std::string failure;
    {
        const auto guard = lock();
        try {
            connect();
            runBaseScript();
            WriteLog("DATA_MODUL", "OPEN", "Connecting database: " + storeFile().string());
            const int before = readDbVersion();
            const int reached = migrate(before);
            migrateHouseSteps();
            const bool upgraded = before >= 0 && before <= 2; // the 1 -> 2 or 2 -> 4 step ran
            if (upgraded && popupMessage())
                m_pendingMessages.push(upgradeMessage(reached));
        } catch (const std::exception& e) {
            failure = e.what();
            m_db.close();
        }
    }
    if (!failure.empty()) {
        m_userPort.messageBox(failure, "Adatbázis hiba", MessageIcon::Error);
        return false;
    }
    CheckReadiness();
    return true;
}

bool TdmMain::openDatabaseReadOnly()
{
    std::string failure;
    {
        const auto guard = lock();
        try {
            if (!std::filesystem::exists(storeFile()))
                throw std::runtime_error("A " + storeFile().string() + " adatbázis nem létezik.");
            m_db.openReadOnly(storeFile());
        } catch (const std::exception& e) {
            failure = e.what();
            m_db.close();
        }
    }
    if (!failure.empty()) {
        m_userPort.messageBox(failure, "Adatbázis hiba", MessageIcon::Error);
        return false;
    }
    return true;
}

void TdmMain::CloseDatabase()
{
    const auto guard = lock();
    m_db.close();
}

bool TdmMain::Reconnect()
{
    const auto guard = lock();
    m_db.close();
    try {
        connect();
        return true;
    } catch (const std::exception&) {
        m_db.close();
        return false;
    }
}

bool TdmMain::IsConnected() const
{
    const auto guard = lock();
    return m_db.isOpen();
}

// ---- technical users -----------------------------------------------------------------------

bool TdmMain::LoadTechnicalUsers(TechnicalUserList& list)
{
    const auto guard = lock();
    try {
        auto st =
            m_db.prepare("select tax_number, supplier_name, username, password, xml_key, xml_public_key "
                         "from nav_users");
        while (st.step()) {
            TechnicalUser user = readUserRow(st);
            for (std::string* secret : {&user.password, &user.xmlKey, &user.xmlPublicKey}) {
                auto plain = revealSecret(*secret);
                if (!plain)
                    return false; // sealed with another machine's key, or damaged
                *secret = std::move(*plain);
            }
            list.push_back(std::move(user));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// One nav_users row with its three secrets sealed; the caller holds the lock and a transaction.
void TdmMain::insertUser(const TechnicalUser& user)
{
    m_db.prepare(
            "insert into nav_users (tax_number, supplier_name, username, password, xml_key, xml_public_key) "
            "values (:tax_number, :supplier_name, :username, :password, :xml_key, :xml_public_key)")
        .bindText(":tax_number", user.taxNumber)
        .bindText(":supplier_name", user.supplierName)
        .bindText(":username", user.username)
        .bindText(":password", protectSecret(user.password))
        .bindText(":xml_key", protectSecret(user.xmlKey))
        .bindText(":xml_public_key", protectSecret(user.xmlPublicKey))
        .execute();
}

bool TdmMain::SaveTechnicalUsers(const TechnicalUserList& list)
{
    return runShownTransaction([&] {
        m_db.prepare("delete from nav_users").execute();
        for (const TechnicalUser& user : list)
            insertUser(user);
        return true;
    });
}

void TdmMain::FreeTechnicalUsers(TechnicalUserList& list)
{
    list.clear();
}

bool TdmMain::addTechnicalUser(const TechnicalUser& user)
{
    return runShownTransaction([&] {
        insertUser(user);
        return true;
    });
}

bool TdmMain::removeTechnicalUser(std::string_view taxNumber)
{
    return runShownTransaction([&] {
        auto remove = m_db.prepare("delete from nav_users where tax_number = :tax_number");
        return remove.bindText(":tax_number", taxNumber).execute() > 0;
    });
}

std::int64_t TdmMain::CountTechnicalUsers()
{
    const auto guard = lock();
    try {
        auto st = m_db.prepare("select count(*) from nav_users;");
        return st.step() ? st.int64(0) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// ---- invoices ------------------------------------------------------------------------------

bool TdmMain::DeleteAllInvoices()
{
    const bool deleted = runShownTransaction([&] {
        m_db.prepare("delete from files").execute();
        return true;
    });
    if (deleted)
        WriteLog("DM", "DELETE", "Delete all invoices");
    return deleted;
}

std::optional<InvoiceFile> TdmMain::loadInvoiceFile(std::int64_t id)
{
    const auto guard = lock();
    try {
        auto st = m_db.prepare("select * from files where id = :id");
        st.bindInt(":id", id);
        if (!st.step())
            return std::nullopt;
        return invoiceFileFromRow(st);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- issuer filter -------------------------------------------------------------------------

void TdmMain::ClearIssuerFilter(IssuerFilter& filter)
{
    filter.entries.clear();
    filter.selected = -1;
}

bool TdmMain::FillIssuerFilter(IssuerFilter& filter)
{
    std::optional<std::string> remembered;
    if (filter.selected > 0 && static_cast<std::size_t>(filter.selected) < filter.entries.size())
        remembered = filter.entries[static_cast<std::size_t>(filter.selected)].taxNumber;
    ClearIssuerFilter(filter);
    filter.entries.push_back({"Összes számla kiállító", {}, {}});

    std::string failure;
    {
        const auto guard = lock();
        try {
            auto st =
                m_db.prepare("select distinct tax_number, supplier_name from v_files order by supplier_name");
            while (st.step()) {
                IssuerFilterEntry entry;
                entry.taxNumber = st.text(0);
                entry.name = st.isNull(1) ? std::string("(Nincs regisztrálva)") : st.text(1);
                entry.label = entry.taxNumber + " - " + entry.name;
                if (remembered && *remembered == entry.taxNumber)
                    filter.selected = static_cast<int>(filter.entries.size());
                filter.entries.push_back(std::move(entry));
            }
            return true;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    showError(failure);
    return false;
}

} // namespace fiscora::client::store
