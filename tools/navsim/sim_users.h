#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::tools::navsim {

/// One technical user the simulator knows.
struct SimUser
{
    std::string login;
    std::string taxNumber;
    std::string password;
    std::string signatureKey;
    std::string exchangeKey;
};

/// Reads the users file, an INI file with one section per login:
///
///     [testuser1]
///     TAX_NUMBER=12345678
///     PASSWORD=...
///     SIGNATURE_KEY=...
///     EXCHANGE_KEY=...
///
/// Throws std::runtime_error naming the file and the section when it cannot be read or a key is
/// missing.
std::vector<SimUser> loadUsers(const std::filesystem::path& path);

/// The same from the text of such a file.
std::vector<SimUser> parseUsers(std::string_view text, std::string_view origin = "users file");

/// The text of a users file holding `users` (for tests and the demo).
std::string formatUsers(const std::vector<SimUser>& users);

} // namespace fiscora::tools::navsim
