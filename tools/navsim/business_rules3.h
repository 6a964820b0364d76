#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/navsim/sim_state.h"

namespace fiscora::tools::navsim {

/// What the business validation of one 3.0 invoice needs beyond the invoice data itself.
struct BusinessContext3
{
    /// The invoice operation of the request: CREATE, MODIFY or STORNO.
    std::string operation = "CREATE";
    /// The day of the submission (yyyy-mm-dd).
    std::string submissionDate;
    /// True when a modification of `originalInvoiceNumber` with `modificationIndex` has already
    /// been accepted for the submitting taxpayer (the index must be unique per original invoice).
    std::function<bool(const std::string& originalInvoiceNumber, const std::string& modificationIndex)>
        modificationIndexTaken;
};

/// The findings of the authority's business validation of one schema-valid 3.0 invoice data
/// document (root InvoiceData): blocking errors (result code ERROR) and warnings (WARN), with the
/// authority's codes. What is checked:
///
/// - VAT rates: vatPercentage of normal and aggregate invoices 0.05, 0.07, 0.12, 0.18 and 0.27;
///   0.2 and 0.25 only for a modification or cancellation or a delivery before 2013-01-01;
///   vatContent of simplified invoices 0.0476, 0.1525, 0.2126; 0.1667 and 0.2 only as above
///   (INVALID_VAT_DATA). Exemption cases AAM, TAM, KBAET, KBAUK, EAM, NAM, out-of-scope cases
///   ATK, EUFAD37, EUFADE, EUE, HO, mismatch cases REFUNDABLE_VAT, NONREFUNDABLE_VAT with rates
///   0.27, 0.18, 0.05, 0.2126, 0.1525, 0.0476; UNKNOWN only for a modification or cancellation
///   without master. A percentage belongs to normal value data, a VAT content to simplified ones,
///   and normal and simplified data are not mixed with the invoice category.
/// - Customer: a private person has no tax number, name or address; everyone else has name and
///   address; a DOMESTIC customer has the Hungarian tax number and neither a community VAT
///   number nor a third-state id; a domestic reverse charge needs the Hungarian tax number.
/// - Invoice: the number neither begins nor ends with white space; delivery no later than issue
///   + 5 years; issue no later than submission + 1 year; completenessIndicator false; a reference
///   and line modification references exactly for MODIFY and STORNO, with lineOperation CREATE
///   and an unused modification index; line numbers 1, 2, 3, ...
/// - Warnings: exchange rate against currency (HUF but not 1, 1 but not HUF, outside the
///   monitored limits), modification index above 1000, a community VAT number of no member
///   state, VAT cases against the customer's status and identifiers, VAT amounts beside an
///   exemption, out-of-scope or reverse-charge mark, lines and summary with different VAT marks,
///   and the summary's sums (per rate against the lines, totals against the rates, gross against
///   net and VAT, VAT against net and rate) beyond the authority's tolerance: 1 % of the amount,
///   at least 1 HUF or 0.01 of the currency, whichever is greater.
std::vector<ValidationMessage> validateBusinessRules3(std::string_view invoiceData,
                                                      const BusinessContext3& context);

/// The original invoice number and modification index of a MODIFY or STORNO invoice data
/// document; both empty when it has no reference.
std::pair<std::string, std::string> modificationKey3(std::string_view invoiceData);

} // namespace fiscora::tools::navsim
