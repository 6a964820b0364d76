#pragma once

#include <array>
#include <string>
#include <string_view>

#include "client/nav/invoice_data3.h"
#include "common/date_time.h"

namespace fiscora::client::nav {

/// The technical annulment codes the authority takes (AnnulmentCodeType).
inline constexpr std::array<std::string_view, 4> kAnnulmentCodes{
    "ERRATIC_DATA", "ERRATIC_INVOICE_NUMBER", "ERRATIC_INVOICE_ISSUE_DATE", "ERRATIC_ELECTRONIC_HASH_VALUE"};

bool isAnnulmentCode(std::string_view code);

/// What a technical annulment says: the invoice number annulled, when, why.
struct AnnulmentFields
{
    std::string reference; ///< annulmentReference: the number of the invoice annulled
    UtcTime timestamp{};   ///< annulmentTimestamp
    std::string code;      ///< one of kAnnulmentCodes
    std::string reason;    ///< annulmentReason, not blank, at most 1024 characters
};

/// The annulment document of version 3.0: root InvoiceAnnulment of the annul namespace, UTF-8.
std::string invoiceAnnulment3(const AnnulmentFields& fields);

/// The annulment document of version 1.0: root Invoice of the 1.0 data namespace holding
/// invoiceAnnulment, UTF-8.
std::string invoiceAnnulment10(const AnnulmentFields& fields);

/// The annulment data of version 3.0 for an annulment document taken from the drop folder (UTF-8
/// or Windows-1250): a 3.0 InvoiceAnnulment in UTF-8 is taken as it stands, a Windows-1250 one is
/// written again in UTF-8, and the 1.0 form (Invoice with invoiceAnnulment) is converted field by
/// field (the four fields keep their names and values). The result is checked against the 3.0
/// schema set; `error` tells the user why there is none.
ConversionResult convertAnnulmentData(std::string_view document);

/// True when the document names the annul namespace of version 3.0 in its root: a 3.0
/// annulment, which the 1.0 service does not take.
bool isAnnulmentData3(std::string_view document);

} // namespace fiscora::client::nav
