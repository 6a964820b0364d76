/*
 * Derives a short, repeatable identifier for this computer by hashing a fixed label with a machine
 * id, or with the host name when no file yields an id. Both sources pass through
 * computerIdentifierOf, so the result has the same form either way.
 */
#include "server/registry/computer_id.h"

#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "common/sha512.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::server::registry {
namespace {

// Part of the hashed input, line end included: changing it changes the identifier of every
// computer, and values already recorded in databases would no longer match.
constexpr std::string_view kLabel = "Fiscora Server computer identifier\n";

std::string firstLine(const std::filesystem::path& file)
{
    // A missing file does not throw here; the line stays empty and the caller tries the next file.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return std::string(trimBlanks(line));
}

std::string hostName()
{
    // The zero-filled buffer and the length one byte short keep the name terminated even if it is
    // cut off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

std::string computerIdentifierOf(std::string_view machineId)
{
    std::string input(kLabel);
    input += trimBlanks(machineId);
    return sha512Hex(input).substr(0, 8);
}

std::string computerIdentifier(const std::vector<std::filesystem::path>& machineIdFiles)
{
    for (const auto& file : machineIdFiles) {
        const std::string id = firstLine(file);
        if (!id.empty())
            return computerIdentifierOf(id);
    }
    const std::string host = hostName();
    if (host.empty())
        throw std::runtime_error(std::string(user_text::kNoComputerName));
    return computerIdentifierOf(host);
}

std::string computerIdentifier()
{
    return computerIdentifier({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

} // namespace fiscora::server::registry
