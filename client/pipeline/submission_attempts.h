#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/store/tdm_main.h"

namespace fiscora::client::pipeline {

// Submission attempts. Before an invoice is sent, its row gets an attempt record in state
// SENDING, committed: from then on the invoice may be at the authority. The record goes in the
// commit that stores the outcome. A record still SENDING at the next try (the reply was unusable
// or lost, or the program ended before the outcome was stored) is resolved by asking the
// authority: when it holds our invoice, its transaction is adopted; the invoice is sent again
// only when the authority still has none of it a settling time after the attempt. A refusal that
// may pass (authentication, an expired token, the service busy) leaves the record WAITING. Both
// wait for their next try, longer after every attempt.

inline constexpr std::string_view kSending = "SENDING";
inline constexpr std::string_view kWaiting = "WAITING";

/// A row's attempt record as read.
struct Attempt
{
    std::string state; ///< empty: none
    int attempts = 0;
    std::string started;  ///< store time of the attempt
    bool settled = false; ///< the settling time since the attempt has passed
    std::string token;
    std::optional<std::string> request;
};

/// Creates the attempt table when the store has none yet. The caller holds the store lock.
void ensureAttemptTable(store::Database& db);

/// Removes the row's record (in the caller's transaction).
void endAttempt(store::Database& db, std::int64_t id);

/// How long after an attempt the authority is sure to have decided: 120 s in 1.0, 300 s in 3.0
/// (the authority's own figure); FISCORA_SUBMIT_SETTLE_SECONDS shortens it for tests and fault
/// campaigns, never below 5 s.
std::chrono::seconds settlingTime(bool version3);

/// Seconds until the next try after `attempts` unsuccessful ones: 3, 6, 12, ... at most 300.
long retryDelaySeconds(int attempts);

Attempt readAttempt(store::TdmMain& dm, std::int64_t id, bool version3);

/// The durable mark that a submission of the row is about to leave.
void markSending(store::TdmMain& dm, std::int64_t id, const std::string& token, int attempts);

/// The row waits for its next try; a SENDING record keeps its start and, when known, its request.
void postpone(store::TdmMain& dm,
              std::int64_t id,
              std::string_view state,
              int attempts,
              const std::string& reason,
              const std::optional<std::string>& request);

} // namespace fiscora::client::pipeline
