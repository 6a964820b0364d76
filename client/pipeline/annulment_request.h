#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/date_time.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// A technical annulment that cannot be asked for; what() is the reason for the user (Hungarian).
class AnnulmentRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Whether row `id` is an invoice the authority accepted (a reported C, M or S document with
/// status DONE), the only rows a technical annulment may refer to; the reason when not.
struct Annullable
{
    bool allowed = false;
    std::string reason;
};

Annullable annullableRow(store::TdmMain& dm, std::int64_t id);

/// Writes the technical annulment of the invoice of row `id` into the drop folder, so that it
/// travels the road of every document: an annulment document ("A-<tax number>-<id>-<time>.xml",
/// written under another name and renamed when complete) with the row's invoice number as the
/// reference, `code` (one of the authority's annulment codes) and `reason`, in the form of the
/// interface version that SYSTEM / API_VERSION selects (3.0: InvoiceAnnulment; otherwise the 1.0
/// Invoice with invoiceAnnulment). Refused (AnnulmentRefused) for a row that is not annullable
/// (see annullableRow), one whose annulment is already on its way (in the drop folder or the store) or
/// approved, an unknown code, a blank reason or one longer than 1024 characters, a tax number that is not 8
/// digits, and a drop folder that cannot be written. Returns the file written.
std::filesystem::path requestAnnulment(store::TdmMain& dm,
                                       std::int64_t id,
                                       std::string_view code,
                                       std::string_view reason,
                                       UtcTime now = nowUtc());

} // namespace fiscora::client::pipeline
