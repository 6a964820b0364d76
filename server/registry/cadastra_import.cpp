/*
 * Lists the companies found in a registry database as text items and turns chosen items back into
 * entries of the database list. The item text is all that links the two steps:
 * LoadCadastraCompanies puts the database path in brackets at the end, and importCadastraItems
 * gets it back through cadastraItemPath, so the format and its parser must change together. The
 * server is not part of an item; it comes from the registry path, which must therefore be the one
 * the items were loaded from.
 */
#include "server/registry/cadastra_import.h"

#include <algorithm>

#include "common/text_codec.h"

namespace fiscora::server::registry {

bool LoadCadastraCompanies(std::vector<std::string>& items,
                           std::string_view registryPath,
                           std::string_view userName,
                           std::string_view password,
                           UserPort& userPort)
{
    items.clear();
    // Declared outside the try block so that the handler can still disconnect it; the transaction
    // inside is already destroyed by then.
    Database connection;
    try {
        connection.connect(ConnectionParams::fromConnectionString(
            registryPath, std::string(userName), std::string(password)));
        Transaction transaction(connection);
        {
            // The inner block ends the result set and the statement before the commit. In the
            // ordering, 2 means the second selected column, datayear.
            Statement query(transaction, "select cegid, datayear, dbpath from dbreg order by 2 desc, 1");
            ResultSet rows = query.open();
            while (rows.next()) {
                items.push_back(std::to_string(rows["datayear"].asInteger()) + " - " + rows["cegid"].asText()
                                + " [" + rows["dbpath"].asText() + "]");
            }
        }
        transaction.commit();
        connection.disconnect();
        return true;
    } catch (const std::exception& error) {
        connection.disconnect();
        userPort.messageBox(error.what(), kApplicationTitle, MessageIcon::Error);
        return false;
    }
}

std::string cadastraItemPath(std::string_view item)
{
    // For "2023 - AB [/db/ab.fdb]" the rest is "/db/ab.fdb]", and dropping its last character
    // leaves the path.
    const auto open = item.find('[');
    if (open == std::string_view::npos)
        return {};
    std::string_view rest = item.substr(open + 1);
    // remove_suffix on an empty view is undefined, which an item ending in "[" would otherwise
    // reach.
    if (!rest.empty())
        rest.remove_suffix(1);
    return std::string(rest);
}

std::string cadastraServer(std::string_view registryPath)
{
    const std::string_view path = trimBlanks(registryPath);
    const auto colon = path.find(':');
    // Position 3 or later counted from 1 is index 2 or later.
    if (colon == std::string_view::npos || colon < 2)
        return {};
    // "srv:/db/reg.fdb" has its colon at index 3 and gives "srv"; "C:\reg.fdb" has it at index 1
    // and gives an empty server.
    return std::string(path.substr(0, colon));
}

int importCadastraItems(DatabaseList& list,
                        std::string_view registryPath,
                        const std::vector<std::string>& checkedItems,
                        std::string_view userName,
                        std::string_view password)
{
    const std::string server = cadastraServer(registryPath);
    const std::string_view user = trimBlanks(userName);
    const std::string_view secret = trimBlanks(password);
    int added = 0;
    for (const std::string& item : checkedItems) {
        const std::string path = cadastraItemPath(item);
        // The check sees entries added earlier in this loop, so an item given twice is added and
        // counted once.
        if (list.contains(server, path))
            continue;
        if (list.AddDatabaseEntry(server, path, user, secret) == nullptr)
            break;
        ++added;
    }
    return added;
}

bool rememberCadastraPath(std::vector<std::string>& paths, std::string_view registryPath)
{
    const bool known = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
        return equalsIgnoreAsciiCase(p, registryPath);
    });
    if (known)
        return false;
    // The spelling first remembered stays; a later variant in other letter case does not replace
    // it.
    paths.emplace_back(registryPath);
    return true;
}

} // namespace fiscora::server::registry
