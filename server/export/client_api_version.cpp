/*
 * Looks up one setting in the client's store, opened read-only; a missing store, a missing row or
 * an exception all give false.
 */
#include "server/export/client_api_version.h"

#include <exception>

#include "client/store/sqlite_db.h"
#include "client/store/store_types.h"

namespace fiscora::server::exporter {

bool clientSpeaksApi3(const std::filesystem::path& programFolder)
{
    const std::filesystem::path file = programFolder / client::store::kStoreFileName;
    std::error_code ec;
    // With an empty folder the joined path would be relative and name a file in the current
    // directory.
    if (programFolder.empty() || !std::filesystem::is_regular_file(file, ec))
        return false;
    try {
        client::store::Database store;
        store.openReadOnly(file);
        client::store::Statement query = store.prepare(
            "select str_value from settings where group_name = 'SYSTEM' and var_name = 'API_VERSION'");
        return query.step() && query.text(0) == "3.0";
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace fiscora::server::exporter
