#pragma once

#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::bench::web {

/// The statement the status page runs, for baselines that must read the same rows.
inline constexpr std::string_view kStatusPageSql =
    "select id, filename, tax_number, invoice_number, load_timestamp, send_timestamp, send_status, "
    "transaction_id, query_timestamp, query_status, warning from files order by send_timestamp desc, id desc";

/// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

/// Appends `count` invoices in one transaction, with the spread of states a working client
/// has: most finished (DONE, some with a warning), some ABORTED, some still in processing,
/// a few submitted but not yet queried and a few not yet submitted. The same count always gives
/// the same rows.
void fillStore(client::store::TdmMain& dm, int count);

} // namespace fiscora::bench::web
