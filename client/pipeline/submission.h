#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// `SubmitPending`: submits every invoice that has a technical user and is not accepted yet, in
/// id order, letting events run between rows. Skips the store entirely when the last pass found
/// nothing and nothing changed since. The first failing row ends the pass and queues
/// "Hiba történt a %s számla beküldése közben!" with its invoice number. Returns the rows handled.
int SubmitPending(store::TdmMain& dm);

/// `SendInvoice`: token exchange and manageInvoice for one `files` row with the technical user of
/// its tax number (the requests carry no softwareDevTaxNumber). On acceptance the row keeps the
/// time, function code, token, the request with its password hash masked, the reply and the
/// transaction id, and the status table follows. True when the attempt ran to its end (also when
/// the authority refused the invoice, or the row has no technical user any more); false on failure,
/// whose text is queued unless the failure was a communication error.
bool SendInvoice(store::TdmMain& dm, std::int64_t id);

/// `QueryPendingStatuses`: token exchange and queryInvoiceStatus (with softwareDevTaxNumber) for
/// every accepted invoice whose status is empty, "RECEIVED" or "PROCESSING", in id order. Returns
/// the rows handled; a failure ends the pass and is queued unless it was a communication error.
int QueryPendingStatuses(store::TdmMain& dm);

/// The `InvoiceCommand` of a command letter: A -> ANNUL, C -> CREATE, M -> MODIFY, S -> STORNO;
/// empty for anything else.
std::string_view invoiceCommand(std::string_view letter);

} // namespace fiscora::client::pipeline
