#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/alert/alert_message.h"
#include "client/alert/alert_settings.h"
#include "common/date_time.h"

namespace fiscora::client::store {
class TdmMain;
}

/// The alerts' outbox in the client's store. Events are recorded first (the invoice events by the
/// store's own triggers, in the transaction that changes the invoice); composing turns the events
/// that wait into messages, one per kind and quiet interval; delivery claims due messages for a
/// while, sends them outside the store lock and marks each channel as delivered, or schedules the
/// next try with a doubled wait. A sender that dies while holding a claim leaves the message to be
/// sent again by the next sender, so an alert is never lost; the message keeps its id, which
/// the mail carries in its Message-ID and the webhook in its body, so that a receiver can tell a
/// repeat.
namespace fiscora::client::alert {

/// A delivery channel of a message.
enum class Channel
{
    Mail,
    Webhook
};

/// A message due for delivery.
struct OutboxMessage
{
    std::int64_t id = 0;
    std::string kind;
    std::string created;
    std::string subject;
    std::string body;
    std::string invoicesJson;
    bool mailPending = false;
    bool webhookPending = false;
    int attempts = 0;
};

/// How long a claimed message is left to its sender before another may take it over.
inline constexpr std::chrono::seconds kClaimTime{300};

/// The longest wait between two tries of one message.
inline constexpr std::chrono::seconds kLongestRetry{30 * 60};

/// Records one event. An invoice's event (`fileId`) is recorded once per kind; a second one is
/// ignored. Throws SqlError; the caller holds no transaction of its own or wants this in it.
void recordEvent(store::TdmMain& dm,
                 AlertKind kind,
                 std::string_view detail,
                 std::optional<std::int64_t> fileId = std::nullopt);

/// The same, as an operation: false (nothing shown) when it failed.
bool tryRecordEvent(store::TdmMain& dm,
                    AlertKind kind,
                    std::string_view detail,
                    std::optional<std::int64_t> fileId = std::nullopt);

/// Turns waiting events into messages: for each kind, every waiting event goes into one message
/// once the last message of that kind is at least the quiet interval old (the first event after
/// a quiet spell at once). Events of a kind that is not to be sent, or that arrive while no
/// channel is set, are marked done without a message. Returns the number of messages made.
int composeMessages(store::TdmMain& dm, const AlertSettings& settings, UtcTime now);

/// Queues a message as it stands (a test, the digest), outside the quiet rule; its id.
std::int64_t queueMessage(
    store::TdmMain& dm, const AlertSettings& settings, AlertKind kind, const AlertText& text, UtcTime now);

/// Claims up to `limit` messages whose next try is due and that no live claim holds: a claim holds
/// for `kClaimTime` while the process that made it runs.
std::vector<OutboxMessage> claimDue(store::TdmMain& dm, UtcTime now, std::size_t limit = 10);

/// A channel of the message delivered; the claim ends when no channel waits.
void markDelivered(store::TdmMain& dm, std::int64_t id, Channel channel);

/// A try failed: the claim ends, the next try waits `retrySeconds` doubled per earlier try, at
/// most `kLongestRetry`.
void markFailed(store::TdmMain& dm, std::int64_t id, std::string_view reason, UtcTime now, int retrySeconds);

/// The wait before the try after `attempts` failed ones.
std::chrono::seconds retryDelay(int attempts, int retrySeconds);

/// Messages with a channel still waiting.
std::int64_t countUndelivered(store::TdmMain& dm);

/// A remembered value of the watchers (table alert_state); nullopt when absent.
std::optional<std::string> readState(store::TdmMain& dm, std::string_view name);
void writeState(store::TdmMain& dm, std::string_view name, std::optional<std::string_view> value);

} // namespace fiscora::client::alert
