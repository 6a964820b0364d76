#include "client/pipeline/in_flight3.h"

#include <algorithm>
#include <chrono>

#include "client/pipeline/submission_outcome.h"
#include "client/store/sqlite_db.h"

namespace fiscora::client::pipeline {
namespace {

using namespace std::chrono_literals;

// The authority's clock may differ from ours: its time of receipt is searched from this long
// before the attempt, and up to this long after now (later receipts cannot exist, so a generous
// end costs nothing).
constexpr auto kMarginBefore = 10min;
constexpr auto kMarginAfter = 1h;
// The longest interval one list query may span.
constexpr auto kLongestInterval = std::chrono::days(35);
// Pages read at most (100 transactions each): a reply that claims more is not followed further.
constexpr int kMostPages = 50;

bool knownToStore(store::TdmMain& dm, const std::string& transactionId)
{
    const auto guard = dm.lock();
    auto row = dm.db().prepare("select 1 from files where transaction_id = :t limit 1");
    row.bindText(":t", transactionId);
    return row.step();
}

bool worthAsking(store::TdmMain& dm, const nav::TListedTransaction& listed, bool technicalAnnulment)
{
    return listed.TechnicalAnnulment == technicalAnnulment
           && (listed.OriginalRequestVersion.empty() || listed.OriginalRequestVersion == "3.0")
           && !listed.TransactionId.empty() && !knownToStore(dm, listed.TransactionId);
}

} // namespace

SubmissionSearch findSubmission3(store::TdmMain& dm,
                                 nav::TInvoiceService3& api,
                                 UtcTime sentAt,
                                 UtcTime now,
                                 const std::vector<std::string_view>& candidates,
                                 bool technicalAnnulment)
{
    const UtcTime to = std::max(now, sentAt) + kMarginAfter;
    const UtcTime from = std::max(sentAt - kMarginBefore, to - kLongestInterval);
    const nav::NavResult& result = api.lastResult();
    SubmissionSearch search;
    int pages = 1;
    for (int page = 1; page <= pages; ++page) {
        nav::TTransactionListPage list;
        if (!api.queryTransactionList(page, from, to, list)) {
            search.problem = exchangeFailure("queryTransactionList", result);
            return search;
        }
        pages = std::min(list.AvailablePage, kMostPages);
        for (const nav::TListedTransaction& listed : list.Transactions) {
            if (!worthAsking(dm, listed, technicalAnnulment))
                continue;
            nav::TTransactionStatus status;
            if (!api.queryTransactionStatus(listed.TransactionId, status, true)) {
                search.problem = exchangeFailure("queryTransactionStatus", result);
                return search;
            }
            const bool ours = std::any_of(
                status.OriginalRequests.begin(), status.OriginalRequests.end(), [&](const std::string& sent) {
                    return std::find(candidates.begin(), candidates.end(), sent) != candidates.end();
                });
            if (ours) {
                search.answered = true;
                search.transactionId = listed.TransactionId;
                search.replyXml = result.ReplyXml;
                return search;
            }
        }
    }
    search.answered = true;
    return search;
}

} // namespace fiscora::client::pipeline
