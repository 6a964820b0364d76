#pragma once

#include "client/store/store_types.h"

namespace fiscora::client::store {

class Statement;

/// Reads the current row of a statement whose columns carry the `files` names (for instance
/// "select * from files where id = :id", or the same columns of v_files) into an InvoiceFile.
/// Columns the statement does not return keep their defaults.
InvoiceFile invoiceFileFromRow(const Statement& row);

} // namespace fiscora::client::store
