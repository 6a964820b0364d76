/*
 * Turns the INI text of a users file into SimUser records and writes such records back as text.
 * loadUsers reads the file and passes its text to parseUsers, which makes one user of each named
 * section and throws at the first missing key. formatUsers writes the same four keys that
 * parseUsers asks for.
 */
#include "tools/navsim/sim_users.h"

#include <stdexcept>

#include "common/ini_file.h"

namespace fiscora::tools::navsim {
namespace {

// A key that is present but empty counts as missing, so no user is built with an empty field.
std::string
required(const IniFile& ini, const std::string& section, std::string_view key, std::string_view origin)
{
    auto value = ini.value(section, key);
    if (!value || value->empty())
        throw std::runtime_error(std::string(origin) + ": user [" + section + "] has no " + std::string(key));
    return *value;
}

} // namespace

std::vector<SimUser> parseUsers(std::string_view text, std::string_view origin)
{
    const IniFile ini = IniFile::parse(text);
    std::vector<SimUser> users;
    for (const std::string& section : ini.sections()) {
        if (section.empty())
            continue;
        users.push_back(SimUser{section,
                                required(ini, section, "TAX_NUMBER", origin),
                                required(ini, section, "PASSWORD", origin),
                                required(ini, section, "SIGNATURE_KEY", origin),
                                required(ini, section, "EXCHANGE_KEY", origin)});
    }
    // Text without a named section is an error too, so a returned list holds at least one user.
    if (users.empty())
        throw std::runtime_error(std::string(origin) + ": no users");
    return users;
}

std::vector<SimUser> loadUsers(const std::filesystem::path& path)
{
    const auto ini = IniFile::load(path);
    if (!ini)
        throw std::runtime_error("cannot read the users file " + path.string());
    // Passing the path as origin makes an error in a section name the file.
    return parseUsers(ini->text(), path.string());
}

std::string formatUsers(const std::vector<SimUser>& users)
{
    std::string text;
    for (const SimUser& user : users) {
        text += "[" + user.login + "]\n";
        text += "TAX_NUMBER=" + user.taxNumber + "\n";
        text += "PASSWORD=" + user.password + "\n";
        text += "SIGNATURE_KEY=" + user.signatureKey + "\n";
        text += "EXCHANGE_KEY=" + user.exchangeKey + "\n";
    }
    return text;
}

} // namespace fiscora::tools::navsim
