// The INI reader: any text parses, and a value set through it reads back the same, also after the
// file text is parsed again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ini_file.h"
#include "common/text_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Names and values the writer is meant for: no line breaks, no '=' or brackets in names.
std::string plainName(std::string_view text)
{
    std::string name;
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            name += c;
    return name.empty() ? "KEY" : name;
}

std::string plainValue(std::string_view text)
{
    std::string value;
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            value += c;
    return std::string(fiscora::trimBlanks(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fiscora;
    fuzz::FuzzInput input(data, size);
    const std::string section = plainName(input.text());
    const std::string key = plainName(input.text());
    const std::string value = plainValue(input.text());
    IniFile ini = IniFile::parse(input.rest());

    for (const auto& name : ini.sections())
        for (const auto& [entryKey, entryValue] : ini.entries(name))
            ini.value(name, entryKey);

    ini.setValue(section, key, value);
    FUZZ_CHECK(ini.value(section, key) == value);
    const IniFile reread = IniFile::parse(ini.text());
    FUZZ_CHECK(reread.value(section, key) == value);
    FUZZ_CHECK(reread.sections() == ini.sections());

    ini.removeKey(section, key);
    ini.removeSection(section);
    FUZZ_CHECK(!ini.hasSection(section) || !ini.value(section, key));
    return 0;
}
