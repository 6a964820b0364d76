#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::nav {
struct NavResult;
}

namespace fiscora::client::pipeline {

/// `SubmitPending`: submits every invoice that has a technical user, is not accepted yet, was not
/// refused for good (send status "ERROR") and whose next try is due, in id order, letting events run between
/// rows. Skips the store entirely when the last pass found nothing (not even a row waiting for its next try)
/// and nothing changed since. The first failing row ends the pass and queues "Hiba történt a %s számla
/// beküldése közben!" with its invoice number. Returns the rows handled.
int SubmitPending(store::TdmMain& dm);

/// `SendInvoice`: token exchange and manageInvoice for one `files` row with the technical user of
/// its tax number (the requests carry no softwareDevTaxNumber), in the interface version that
/// SYSTEM / API_VERSION selects. Version 3.0 submits the document's converted invoice data; a
/// document that cannot be converted is not sent but ends as a wrong invoice at once
/// (invoiceDataForApi3). On acceptance the row keeps the
/// time, function code, token, the request with its password hash masked, the reply and the
/// transaction id, and the status table follows. True when the attempt ran to its end (also when
/// the authority refused the invoice, or the row has no technical user any more); false on failure,
/// whose text is queued unless the failure was a communication error.
///
/// The invoice is never sent twice to the authority: before manageInvoice leaves, the row is
/// marked as being sent (committed). A row found so marked (the reply was unusable or lost, or
/// the program ended before the outcome was stored) is first looked up at the authority with
/// queryInvoiceData (of the same version) by its invoice number: a stored invoice of the bytes sent gives its
/// transaction, which the row adopts; the invoice goes again only when the authority still has
/// none of it a settling time (FISCORA_SUBMIT_SETTLE_SECONDS, 120 s) after the attempt. A
/// refusal for good (see SendOutcome) stores send status "ERROR" with the reply and queues the
/// reason; a refusal that may pass and an unknown outcome wait for the next try, 3 s after the
/// first attempt and twice as long after each further one (at most 5 minutes). The marks live
/// in the store table `submission_attempts`, which the pipeline creates when it first needs it.
bool SendInvoice(store::TdmMain& dm, std::int64_t id);

/// `QueryPendingStatuses`: token exchange and queryInvoiceStatus (with softwareDevTaxNumber) for
/// every accepted invoice whose status is empty, "RECEIVED" or "PROCESSING", in id order; in
/// version 3.0 queryTransactionStatus without a token exchange (the service asks for a token only
/// before data is reported; `query_token` stays empty), its SAVED kept as "PROCESSING" and a
/// business WARN setting `warning`. An invoice the authority aborted queues a message with the
/// reasons of the reply. Returns
/// the rows handled; a failure ends the pass and is queued unless it was a communication error.
int QueryPendingStatuses(store::TdmMain& dm);

/// How a manageInvoice ended, as far as the client can tell.
enum class SendOutcome
{
    Accepted,      // funcCode OK with a transaction id
    Refused,       // for good: an HTTP 4xx other than authentication and the like, or a reply
                   // (also the error reply of a 4xx) saying the request itself is wrong; the
                   // invoice is not sent again
    RefusedForNow, // not processed, and it may pass: sent again after a pause
    Unknown        // it may have been processed: resolved with the authority before any resend
};

/// The outcome of a manageInvoice: `accepted` is what the operation returned, `readable` false
/// when its reply was not well-formed XML.
SendOutcome classifySubmission(const nav::NavResult& result,
                               bool accepted,
                               bool readable,
                               const std::string& transactionId);

/// The `InvoiceCommand` of a command letter: A -> ANNUL, C -> CREATE, M -> MODIFY, S -> STORNO;
/// empty for anything else.
std::string_view invoiceCommand(std::string_view letter);

} // namespace fiscora::client::pipeline
