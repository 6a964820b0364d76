#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/user_port.h"
#include "server/registry/database_list.h"

namespace fiscora::server::registry {

/// The companies of a Cadastra registry database (table dbreg), one item per row formatted
/// "%u - %s [%s]" with business year, company id and database path, newest year first, then by
/// company. `items` is emptied first. The registry path is the connection string itself
/// ("server:path", or a local path). On failure the items read so far stay, the error text is
/// shown in an error message box and the result is false.
bool LoadCadastraCompanies(std::vector<std::string>& items,
                           std::string_view registryPath,
                           std::string_view userName,
                           std::string_view password,
                           UserPort& userPort);

/// The database path of an item: the text after its first "[" without the last character.
std::string cadastraItemPath(std::string_view item);

/// The server part of the registry path (trimmed): the text before its first ":" when that
/// ":" stands at position 3 or later (1-based; a drive letter is not a server), else empty.
std::string cadastraServer(std::string_view registryPath);

/// Adds the checked items to the list as databases of the registry's server, with the trimmed
/// user name and password, skipping every (server, path) pair already listed (exact, case-
/// sensitive). Returns the number of entries added; stops adding when the list is full.
int importCadastraItems(DatabaseList& list,
                        std::string_view registryPath,
                        const std::vector<std::string>& checkedItems,
                        std::string_view userName,
                        std::string_view password);

/// Adds a registry path to the remembered paths when no path equal to it ignoring letter case
/// is there yet; true when it was added.
bool rememberCadastraPath(std::vector<std::string>& paths, std::string_view registryPath);

} // namespace fiscora::server::registry
