#include "client/pipeline/submission_attempts.h"

#include <algorithm>
#include <cstdlib>

#include "client/store/sqlite_db.h"

namespace fiscora::client::pipeline {
namespace {

constexpr std::string_view kNow = "STRFTIME('%Y-%m-%d %H:%M:%f', 'now')";

std::string storeTimeAfter(long seconds)
{
    return "STRFTIME('%Y-%m-%d %H:%M:%f', 'now', '+" + std::to_string(seconds) + " seconds')";
}

} // namespace

void ensureAttemptTable(store::Database& db)
{
    db.exec("create table if not exists submission_attempts ("
            "file_id INTEGER NOT NULL PRIMARY KEY, state TEXT NOT NULL, started DATETIME, "
            "attempts INTEGER NOT NULL DEFAULT 0, next_try DATETIME, send_token TEXT, send_xml TEXT, "
            "last_error TEXT)");
}

void endAttempt(store::Database& db, std::int64_t id)
{
    ensureAttemptTable(db);
    db.prepare("delete from submission_attempts where file_id = :id").bindInt(":id", id).execute();
}

std::chrono::seconds settlingTime(bool version3)
{
    // The authority usually ends processing in seconds. In 3.0 it names the wait itself: the
    // outcome of a submission is decided within 5 minutes of its arrival. Tests and fault
    // campaigns shorten it.
    const std::chrono::seconds kDefault{version3 ? 300 : 120};
    const char* text = std::getenv("FISCORA_SUBMIT_SETTLE_SECONDS");
    if (text == nullptr || *text == '\0')
        return kDefault;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 0 || seconds > 86400)
        return kDefault;
    // Never so short that an answer on its way could be overtaken by a second submission.
    constexpr long kFloor = 5;
    return std::chrono::seconds(std::max(seconds, kFloor));
}

// Seconds until the next try after `attempts` unsuccessful ones: 3, 6, 12, ... at most 300.
long retryDelaySeconds(int attempts)
{
    long delay = 3;
    for (int i = 1; i < attempts && delay < 300; ++i)
        delay *= 2;
    return std::min(delay, 300L);
}

Attempt readAttempt(store::TdmMain& dm, std::int64_t id, bool version3)
{
    const auto guard = dm.lock();
    ensureAttemptTable(dm.db());
    auto row = dm.db().prepare("select state, attempts, started <= STRFTIME('%Y-%m-%d %H:%M:%f', 'now', '-"
                               + std::to_string(settlingTime(version3).count())
                               + " seconds'), send_token, send_xml, started from submission_attempts "
                                 "where file_id = :id");
    row.bindInt(":id", id);
    Attempt attempt;
    if (row.step()) {
        attempt.state = row.text(0);
        attempt.attempts = static_cast<int>(row.int64(1));
        attempt.settled = !row.isNull(2) && row.int64(2) != 0;
        attempt.token = row.text(3);
        if (!row.isNull(4))
            attempt.request = row.text(4);
        attempt.started = row.text(5);
    }
    return attempt;
}

// The durable mark that a manageInvoice of the row is about to leave.
void markSending(store::TdmMain& dm, std::int64_t id, const std::string& token, int attempts)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    ensureAttemptTable(dm.db());
    dm.db()
        .prepare("insert or replace into submission_attempts (file_id, state, started, attempts, next_try, "
                 "send_token, send_xml, last_error) values (:id, :state, "
                 + std::string(kNow) + ", :attempts, null, :token, null, null)")
        .bindInt(":id", id)
        .bindText(":state", kSending)
        .bindInt(":attempts", attempts)
        .bindText(":token", token)
        .execute();
    tx.commit();
}

// The row waits for its next try; a SENDING record keeps its start and, when known, its request.
void postpone(store::TdmMain& dm,
              std::int64_t id,
              std::string_view state,
              int attempts,
              const std::string& reason,
              const std::optional<std::string>& request)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    ensureAttemptTable(dm.db());
    auto update = dm.db().prepare(
        "insert into submission_attempts (file_id, state, started, attempts, next_try, last_error, send_xml) "
        "values (:id, :state, "
        + std::string(kNow) + ", :attempts, " + storeTimeAfter(retryDelaySeconds(attempts))
        + ", :error, :request) on conflict (file_id) do update set state = excluded.state, "
          "attempts = excluded.attempts, next_try = excluded.next_try, last_error = excluded.last_error, "
          "send_xml = coalesce(excluded.send_xml, send_xml)");
    update.bindInt(":id", id)
        .bindText(":state", state)
        .bindInt(":attempts", attempts)
        .bindText(":error", reason);
    if (request)
        update.bindText(":request", *request);
    else
        update.bindNull(":request");
    update.execute();
    dm.WriteLog(
        "DM", "SEND_XML", "Invoice " + std::to_string(id) + " waits (" + std::string(state) + "): " + reason);
    tx.commit();
}

} // namespace fiscora::client::pipeline
