#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/nav/invoice_service3.h"
#include "client/store/tdm_main.h"
#include "common/date_time.h"

namespace fiscora::client::pipeline {

/// What the authority tells of a submission whose reply never arrived: in 1.0 by the invoice
/// number, in 3.0 by its transaction list.
struct SubmissionSearch
{
    bool answered = false;     ///< the list, and the status of every transaction asked, were read
    std::string transactionId; ///< the transaction that carries the invoice; empty when none does
    std::string replyXml;      ///< the status reply that showed it
    std::string problem;       ///< why the authority could not be asked; empty when answered
};

/// Looks for the transaction of a submission whose reply was lost, as the authority prescribes
/// for a missing transaction ID: lists the transactions the tax number's users sent from a little
/// before `sentAt` until a little after `now` (queryTransactionList, every page), and asks for the
/// original request of each one that no row of the store holds (queryTransactionStatus): the
/// submission is the one whose invoice data (or, for a `technicalAnnulment`, annulment data) is
/// one of `candidates`, byte for byte. Transactions of the other kind and of another interface
/// version are passed over.
SubmissionSearch findSubmission3(store::TdmMain& dm,
                                 nav::TInvoiceService3& api,
                                 UtcTime sentAt,
                                 UtcTime now,
                                 const std::vector<std::string_view>& candidates,
                                 bool technicalAnnulment = false);

} // namespace fiscora::client::pipeline
