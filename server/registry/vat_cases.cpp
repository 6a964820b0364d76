/*
 * Holds the fixed tables of VAT keys and case codes and, per database, the case chosen for each
 * key. A key is first turned into its position in kKeys, and that position then selects the
 * default code and the entry in a VatCaseTable. Changes go through set, which checks key, code and
 * reason before it stores anything and reports a refusal as text instead of throwing. Stored cases
 * take key and code in the tables' own spelling, so plain comparison is enough to recognise a
 * default.
 */
#include "server/registry/vat_cases.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "common/text_codec.h"

namespace fiscora::server::registry {
namespace {

// The order matters: kDefaultCodes and the cases of a VatCaseTable use the same positions. A new
// key needs a default code at the same place.
constexpr std::array<std::string_view, 3> kKeys = {"M", "EM", "AHK"};

// The standard reasons are the codes' meanings as the invoice data's description gives them.
constexpr std::array<VatCaseCode, 11> kCodes = {{
    {"AAM", false, "alanyi adómentes"},
    {"TAM", false, "tárgyi adómentes"},
    {"KBAET", false, "Közösségen belüli adómentes termékértékesítés"},
    {"KBAUK", false, "Új közlekedési eszköz Közösségen belüli adómentes értékesítése"},
    {"EAM", false, "Adómentes termékexport harmadik országba"},
    {"NAM", false, "Nemzetközi ügyletekhez kapcsolódó egyéb adómentesség"},
    {"ATK", true, "ÁFA tv. hatályán kívüli"},
    {"EUFAD37", true, "ÁFA tv. 37. § (1) alapján másik tagállamban teljesített, fordítottan adózó ügylet"},
    {"EUFADE",
     true,
     "Másik tagállamban teljesített, nem az ÁFA tv. 37. § (1) szerinti fordítottan adózó ügylet"},
    {"EUE", true, "Másik tagállamban teljesített, nem fordítottan adózó ügylet"},
    {"HO", true, "Harmadik országban teljesített ügylet"},
}};

// The default code of each key of kKeys.
constexpr std::array<std::string_view, 3> kDefaultCodes = {"TAM", "KBAET", "ATK"};

// The scope flag and the code come from the same table row, so they cannot contradict each other.
VatCase caseOf(std::string_view key, const VatCaseCode& code, std::string_view reason)
{
    return {std::string(key), code.outOfScope, std::string(code.code), std::string(reason)};
}

// The position of a key in kKeys (and in every table), ASCII case ignored.
std::optional<std::size_t> keyIndex(std::string_view key)
{
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (equalsIgnoreAsciiCase(kKeys[i], key))
            return i;
    return std::nullopt;
}

// The index must lie within kKeys. The lookup is dereferenced unchecked, so every entry of
// kDefaultCodes has to exist in kCodes.
VatCase defaultCaseOf(std::size_t index)
{
    const VatCaseCode& code = *findVatCaseCode(kDefaultCodes[index]);
    return caseOf(kKeys[index], code, code.reason);
}

// Counts code points by leaving out UTF-8 continuation bytes (binary 10xxxxxx): "é" is C3 A9 and
// counts once. The text must be valid UTF-8.
std::size_t characterCount(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string joinedCodes(bool outOfScope)
{
    std::string text;
    for (const VatCaseCode& code : kCodes) {
        if (code.outOfScope != outOfScope)
            continue;
        if (!text.empty())
            text += ", ";
        text += code.code;
    }
    return text;
}

} // namespace

std::span<const std::string_view> vatCaseKeys()
{
    return kKeys;
}

bool isVatCaseKey(std::string_view key)
{
    return keyIndex(key).has_value();
}

std::span<const VatCaseCode> vatCaseCodes()
{
    return kCodes;
}

// The pointer leads into the constant table and stays valid for the whole run.
const VatCaseCode* findVatCaseCode(std::string_view code)
{
    const auto found = std::find_if(kCodes.begin(), kCodes.end(), [&](const VatCaseCode& c) {
        return equalsIgnoreAsciiCase(c.code, code);
    });
    return found == kCodes.end() ? nullptr : &*found;
}

std::vector<VatCase> defaultVatCases()
{
    std::vector<VatCase> cases;
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        cases.push_back(defaultCaseOf(i));
    return cases;
}

std::string vatReasonProblem(std::string_view reason)
{
    // Comes first because the character count below is only right for valid UTF-8.
    if (!isValidUtf8(reason))
        return "az indoklás nem érvényes UTF-8 szöveg";
    // The cast matters where char is signed: bytes of accented letters would be negative and pass
    // for control characters.
    if (std::any_of(reason.begin(), reason.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        }))
        return "az indoklás nem tartalmazhat sortörést vagy más vezérlőkaraktert";
    if (trimBlanks(reason).empty())
        return "az indoklás nem lehet üres";
    if (const std::size_t length = characterCount(reason); length > kMaxVatReasonLength)
        return "az indoklás legfeljebb " + std::to_string(kMaxVatReasonLength) + " karakter lehet, ez "
               + std::to_string(length) + " karakter";
    return {};
}

std::string unknownVatKeyText(std::string_view key)
{
    // The allowed keys are spelled out in this text, so a change of kKeys has to be repeated here;
    // the code list below is built from kCodes.
    return "ismeretlen ÁFA-kulcs: " + std::string(key) + " (M, EM vagy AHK lehet)";
}

std::string unknownVatCodeText(std::string_view code)
{
    return "ismeretlen esetkód: " + std::string(code) + " (adómentes: " + joinedCodes(false)
           + "; ÁFA tv. hatályán kívüli: " + joinedCodes(true) + ")";
}

VatCaseTable::VatCaseTable()
    : m_cases(defaultVatCases())
{}

const VatCase& VatCaseTable::at(std::string_view key) const
{
    const auto index = keyIndex(key);
    if (!index)
        throw std::out_of_range(unknownVatKeyText(key));
    // The reference leads into the table, so a later set or reset of this key changes what the
    // caller sees through it.
    return m_cases[*index];
}

std::string VatCaseTable::set(std::string_view key, std::string_view code, std::string_view reason)
{
    const auto index = keyIndex(key);
    if (!index)
        return unknownVatKeyText(key);
    const VatCaseCode* known = findVatCaseCode(code);
    if (known == nullptr)
        return unknownVatCodeText(code);
    if (std::string problem = vatReasonProblem(reason); !problem.empty())
        return problem;
    // Reached only when all checks have passed, so a refusal leaves the old case whole. "em" with
    // "kbaet" is stored as EM and KBAET.
    m_cases[*index] = caseOf(kKeys[*index], *known, trimBlanks(reason));
    return {};
}

std::string VatCaseTable::set(std::string_view key, std::string_view code)
{
    // Checked here although the other set checks it again: with both key and code unknown, the key
    // is reported, as it is there.
    if (!keyIndex(key))
        return unknownVatKeyText(key);
    const VatCaseCode* known = findVatCaseCode(code);
    if (known == nullptr)
        return unknownVatCodeText(code);
    // The standard reason takes the same path as a given one, checks included.
    return set(key, code, known->reason);
}

void VatCaseTable::reset(std::string_view key)
{
    if (const auto index = keyIndex(key))
        m_cases[*index] = defaultCaseOf(*index);
}

void VatCaseTable::resetAll()
{
    m_cases = defaultVatCases();
}

bool VatCaseTable::isDefault(std::string_view key) const
{
    const auto index = keyIndex(key);
    // The whole case is compared, so the default code with a different reason is no default and
    // gets written to the settings. An unknown key gives false.
    return index && m_cases[*index] == defaultCaseOf(*index);
}

} // namespace fiscora::server::registry
