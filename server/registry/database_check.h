#pragma once

#include <optional>
#include <string_view>

#include "common/user_port.h"
#include "server/registry/database_list.h"

namespace fiscora::server::registry {

/// The lowest database version the server exports from.
inline constexpr Decimal kMinimumVersion = Decimal::fromUnits(41100); // 4.11

/// The database check (`CheckDatabases`), for each row in list order, independently: connect,
/// read the version, show "Ledgora" and the version, set the state (too old below 4.11, else
/// ready and Enabled), record this computer as the database's dedicated reporting computer
/// (kvx$settings NAV/DedicatedComputer) when enabled, commit and disconnect. A refused login and
/// a missing database file only set the row's state; any other failure sets the state failed and
/// is shown in an error message box that names the database. The failure's text stays on the row
/// (`problem`) in every case, and the next row is still checked. Enabled is never cleared here.
void CheckDatabases(DatabaseList& list, UserPort& userPort, std::string_view computerId);

/// The check of one row.
void checkDatabase(DatabaseRow& row, UserPort& userPort, std::string_view computerId);

/// The state a connection failure's text stands for: login rejected or database file not found;
/// nullopt for every other failure (which is shown to the user).
std::optional<DatabaseState> stateOfFailure(std::string_view errorText);

} // namespace fiscora::server::registry
