#pragma once

#include <cstdint>

#include "client/store/store_types.h"

namespace fiscora::client::store {
class TdmMain;
} // namespace fiscora::client::store

namespace fiscora::test {

/// Inserts `row` into the store's `files` table (every column but the id; an empty load time
/// takes the column's default, now) under the store's lock, in a transaction of its own; its id.
std::int64_t insertFilesRow(client::store::TdmMain& dm, const client::store::InvoiceFile& row);

} // namespace fiscora::test
