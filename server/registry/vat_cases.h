#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::server::registry {

/// How the invoice data of version 3.0 reports one VAT key of the ERP that has no percentage:
/// an exemption (vatExemption) or a supply outside the VAT act (vatOutOfScope), with the case code
/// and the reason written beside it.
struct VatCase
{
    std::string key; ///< the ERP's VAT key: "M", "EM", "AHK" (compared ignoring ASCII case)
    bool outOfScope = false;
    std::string caseCode; ///< AAM, TAM, KBAET, KBAUK, EAM, NAM; ATK, EUFAD37, EUFADE, EUE, HO
    std::string reason;   ///< at most kMaxVatReasonLength characters, never blank

    bool operator==(const VatCase&) const = default;
};

/// One case code the invoice data accepts, with the reason written when none is given.
struct VatCaseCode
{
    std::string_view code;
    bool outOfScope;
    std::string_view reason;
};

/// The ERP's VAT keys that are reported with a case: M, EM, AHK, in this order.
std::span<const std::string_view> vatCaseKeys();

/// Whether the key is one of them (ASCII case ignored).
bool isVatCaseKey(std::string_view key);

/// The case codes: the exemptions (AAM, TAM, KBAET, KBAUK, EAM, NAM), then the codes outside the
/// VAT act (ATK, EUFAD37, EUFADE, EUE, HO). UNKNOWN, which the authority takes only for
/// modifications of invoices reported before 3.0, is none of them.
std::span<const VatCaseCode> vatCaseCodes();

/// The code of that name (ASCII case ignored), nullptr when there is none.
const VatCaseCode* findVatCaseCode(std::string_view code);

/// The invoice data's limit of a reason, in characters.
inline constexpr std::size_t kMaxVatReasonLength = 200;

/// M: subject-exempt (TAM), EM: intra-Community exempt supply of goods (KBAET), AHK: outside the
/// VAT act (ATK), each with its code's standard reason.
std::vector<VatCase> defaultVatCases();

/// Why a reason cannot be stored and written into the invoice data (Hungarian), empty when it
/// can: blank, longer than 200 characters, not UTF-8, or holding a line break or another control
/// character (which would also break the settings file's line).
std::string vatReasonProblem(std::string_view reason);

/// The cases of one ERP database: always one for each of vatCaseKeys(), in that order; the
/// defaults until set otherwise.
class VatCaseTable
{
public:
    VatCaseTable();

    const std::vector<VatCase>& cases() const { return m_cases; }

    /// The case of a key (ASCII case ignored). Throws std::out_of_range for another key.
    const VatCase& at(std::string_view key) const;

    /// Sets the case of a key from a code and a reason, both as a person gives them: the key and
    /// the code ASCII case ignored, blanks around the reason dropped. Returns why the case was
    /// refused (Hungarian: an unknown key or code, or a reason that vatReasonProblem refuses),
    /// and then nothing changes; empty when it was set.
    std::string set(std::string_view key, std::string_view code, std::string_view reason);

    /// The same with the code's standard reason.
    std::string set(std::string_view key, std::string_view code);

    /// Back to the default case of a key (unknown keys are ignored), or of every key.
    void reset(std::string_view key);
    void resetAll();

    bool isDefault(std::string_view key) const;

    bool operator==(const VatCaseTable&) const = default;

private:
    std::vector<VatCase> m_cases;
};

/// The refusal of an unknown key or code (Hungarian), naming what is allowed.
std::string unknownVatKeyText(std::string_view key);
std::string unknownVatCodeText(std::string_view code);

} // namespace fiscora::server::registry
