#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "client/store/tdm_main.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

struct sqlite3;

namespace fiscora::client::store::test {

/// A direct connection to a store file through the plain SQLite library, as another tool
/// would open it: builds old-version fixtures and looks at what the data module wrote.
class RawDb
{
public:
    explicit RawDb(const std::filesystem::path& file);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(std::string_view sql);
    /// The first column of the first row as text ("" for NULL, "<none>" without a row).
    std::string scalar(std::string_view sql);

private:
    ::sqlite3* m_db = nullptr;
};

/// A temporary program folder with its own key folder and a data module over it.
class StoreFixture
{
public:
    StoreFixture();

    const std::filesystem::path& folder() const { return m_dir.path(); }

    std::filesystem::path storeFile() const { return m_dir.path() / "Fiscora.db"; }

    fiscora::test::RecordingUserPort& port() { return m_port; }

    /// The data module (created on first use, not opened).
    TdmMain& dm();

    /// A new data module over the same folder (the old one is closed first).
    TdmMain& reopenModule();

    /// Creates the data module and opens the store; fails the test when it cannot.
    TdmMain& open();

private:
    fiscora::test::TempDir m_dir;
    fiscora::test::RecordingUserPort m_port;
    std::unique_ptr<TdmMain> m_dm;
};

/// Writes the tables of an old store (version 0, 1 or 2) with a few `files` rows, as the earlier
/// program versions left them. `popup` false stores POPUP_MESSAGE off.
void writeOldStore(const std::filesystem::path& file, int version, bool popup = true);

} // namespace fiscora::client::store::test
