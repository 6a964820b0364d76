#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::server::registry {

/// The computer identifier the server records as a database's dedicated reporting computer:
/// eight upper-case hexadecimal digits, the same on every start on the same computer.
///
/// It is derived from the machine id (/etc/machine-id, else /var/lib/dbus/machine-id, which
/// systemd and D-Bus keep stable for the life of the installation): the first 32 bits of
/// SHA-512 over a fixed application label and the machine id. The raw machine id never leaves
/// the computer, as its documentation asks of programs that publish a value derived from it.
/// Without a machine id, the host name stands in for it. Throws std::runtime_error when neither
/// is available.
std::string computerIdentifier();

/// The same from the given machine-id files, tried in order (for tests).
std::string computerIdentifier(const std::vector<std::filesystem::path>& machineIdFiles);

/// The identifier of one machine-id text (blanks around it ignored).
std::string computerIdentifierOf(std::string_view machineId);

} // namespace fiscora::server::registry
