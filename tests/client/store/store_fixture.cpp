/*
 * Gives the store tests two ways into one SQLite file: the data module under test, and a plain
 * connection that looks past it. StoreFixture builds the module on first use over a temporary
 * folder and key folder, and keeps it until reopenModule() drops it. writeOldStore lays down an
 * older table layout through RawDb, so it has to run before the module opens that file. Failures
 * to open, prepare or execute in RawDb become exceptions, so a broken fixture stops the test.
 */
#include "tests/client/store/store_fixture.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace fiscora::client::store::test {

RawDb::RawDb(const std::filesystem::path& file)
{
    if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(m_db));
    // The data module may hold the same file, so a locked database is retried for up to 10 seconds
    // before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 10000);
}

RawDb::~RawDb()
{
    sqlite3_close(m_db);
}

void RawDb::exec(std::string_view sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied before it is freed; the exception text is
        // built from the copy.
        const std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text + " in: " + std::string(sql));
    }
}

std::string RawDb::scalar(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, std::string(sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in: " + std::string(sql));
    std::string value = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        // The text belongs to the statement and goes away with sqlite3_finalize, hence the copy
        // into a string first.
        value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    return value;
}

// The variable holds for the whole test process, and the last argument overwrites what an earlier
// fixture left there. It names the same folder that dm() passes to the module.
StoreFixture::StoreFixture()
{
    ::setenv("FISCORA_KEY_DIR", (m_dir.path() / "keys").c_str(), 1);
}

TdmMain& StoreFixture::dm()
{
    if (!m_dm)
        m_dm = std::make_unique<TdmMain>(m_dir.path(), m_port, m_dir.path() / "keys");
    return *m_dm;
}

TdmMain& StoreFixture::reopenModule()
{
    // Without the reset dm() would find the pointer set and hand back the old module with its
    // state.
    m_dm.reset();
    return dm();
}

TdmMain& StoreFixture::open()
{
    // ADD_FAILURE does not end the test, so the caller still gets a module whose store may not be
    // open.
    if (!dm().OpenDatabase())
        ADD_FAILURE() << "OpenDatabase failed: "
                      << (m_port.messages().empty() ? std::string("?") : m_port.messages().back().text);
    return dm();
}

void writeOldStore(const std::filesystem::path& file, int version, bool popup)
{
    RawDb db(file);
    // The tables as the first program version created them: `files` without `warning`.
    db.exec(R"sql(
CREATE TABLE settings (group_name TEXT NOT NULL, var_name TEXT NOT NULL, str_value TEXT,
    int_value INTEGER, num_value NUMERIC, PRIMARY KEY (group_name, var_name));
CREATE TABLE nav_users (tax_number TEXT NOT NULL PRIMARY KEY, supplier_name TEXT, username TEXT NOT NULL,
    password TEXT NOT NULL, xml_key TEXT NOT NULL, xml_public_key TEXT NOT NULL);
CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT,
    load_timestamp DATETIME DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')),
    filename TEXT NOT NULL, command TEXT NOT NULL, file TEXT NOT NULL, hash TEXT NOT NULL,
    tax_number TEXT NOT NULL, invoice_number TEXT NOT NULL, send_timestamp DATETIME, send_status TEXT,
    send_token TEXT, send_xml TEXT, send_reply_xml TEXT, transaction_id TEXT, query_timestamp DATETIME,
    query_status TEXT, query_token TEXT, query_reply_xml TEXT);
CREATE TABLE log (id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TIMESTAMP DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')),
    module TEXT NOT NULL, function TEXT, description TEXT, hash VARCHAR(8));
CREATE VIEW v_files AS SELECT f.*, u.* FROM files f LEFT JOIN nav_users u ON u.tax_number = f.tax_number;
INSERT INTO files (filename, command, file, hash, tax_number, invoice_number, query_reply_xml) VALUES
    ('/drop/C-1.xml', 'C', '<a/>', '1', '12345678', 'INV/1',
     '<r><validationResultCode>Warn</validationResultCode></r>'),
    ('/drop/C-2.xml', 'C', '<b/>', '2', '12345678', 'INV/2', '<r><validationResultCode>ERROR</validationResultCode></r>'),
    ('/drop/C-3.xml', 'C', '<c/>', '3', '87654321', 'INV/3', NULL);
)sql");
    if (!popup)
        db.exec("INSERT INTO settings (group_name, var_name, int_value) VALUES ('USER', 'POPUP_MESSAGE', 0)");
    // The steps add up: version 0 has no DB_VERSION row, version 1 inserts it with 1, and version
    // 2 runs that insert too before its UPDATE raises the row to 2.
    if (version >= 1)
        db.exec("INSERT INTO settings (group_name, var_name, int_value) VALUES ('SYSTEM', 'DB_VERSION', 1)");
    if (version >= 2) {
        // A version-2 store: the column and the view are there, the trigger is not yet.
        db.exec(R"sql(
ALTER TABLE files ADD COLUMN warning INTEGER;
DROP VIEW v_files;
CREATE VIEW v_files AS SELECT f.*, u.* FROM files f LEFT JOIN nav_users u ON u.tax_number = f.tax_number;
UPDATE settings SET int_value = 2 WHERE group_name = 'SYSTEM' AND var_name = 'DB_VERSION';
)sql");
    }
}

} // namespace fiscora::client::store::test
