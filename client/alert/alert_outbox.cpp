/*
 * Keeps alerts in the database between the moment something happens and the moment a mail or
 * webhook call has succeeded. recordEvent stores events, composeMessages gathers the waiting ones
 * of a kind into one message, and claimDue hands due messages to a deliverer, which reports back
 * with markDelivered or markFailed. An event waits while its message_id is null; a message waits
 * while one of its two channel states is PENDING. The public functions take the store lock
 * themselves, while the helpers above them expect the caller to hold it. Delivery happens between
 * the calls, with neither lock nor transaction open.
 */
#include "client/alert/alert_outbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "client/store/tdm_main.h"

namespace fiscora::client::alert {
namespace {

// States of one channel of a message. NONE means that the channel was not configured when the
// message was written, so enabling it later does not send old messages. Several SQL statements
// below spell out 'PENDING' and must change together with this constant.
constexpr std::string_view kPending = "PENDING";
constexpr std::string_view kSent = "SENT";
constexpr std::string_view kNone = "NONE";

std::string stamp(UtcTime t)
{
    return formatStoreTimestamp(t);
}

// Whether the process that holds a claim still runs; a claim of a process that died (killed while
// it delivered) is taken over at once instead of after its time.
bool claimHolderRuns(std::int64_t pid)
{
    // kill gives zero and negative numbers a meaning of their own, such as a whole process group.
    // Zero also stands for a row without an owner.
    if (pid <= 0)
        return false;
    // Signal 0 sends nothing and only checks that the process exists. EPERM means that it exists
    // but belongs to another user, so it counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Returns a finished list, so that no statement is still reading alert_events while
// composeMessages updates that table.
std::vector<std::string> kindsWithWaitingEvents(store::Database& db)
{
    std::vector<std::string> kinds;
    auto st = db.prepare("select distinct kind from alert_events where message_id is null");
    while (st.step())
        kinds.push_back(st.text(0));
    return kinds;
}

// max() over no rows still yields one row, holding null, hence the second check. No result means
// that no quiet period applies.
std::optional<UtcTime> lastMessageTime(store::Database& db, std::string_view kind)
{
    auto st = db.prepare("select max(created) from alert_messages where kind = :kind");
    st.bindText(":kind", kind);
    if (!st.step() || st.isNull(0))
        return std::nullopt;
    return parseStoreTimestamp(st.text(0));
}

// The composer needs only the facts; the id is kept beside them so that the event can be linked to
// its message afterwards.
struct WaitingEvent
{
    std::int64_t id = 0;
    EventFacts facts;
};

// Events in the order of their ids, so the last element has the highest one, which assignEvents
// relies on.
std::vector<WaitingEvent> waitingEvents(store::TdmMain& dm, std::string_view kind)
{
    std::vector<WaitingEvent> events;
    std::vector<std::optional<std::int64_t>> fileIds;
    {
        // The block ends this statement before readInvoiceFacts runs queries of its own. Until
        // then fileIds holds the file of the event at the same index.
        auto st = dm.db().prepare("select id, created, detail, file_id from alert_events "
                                  "where kind = :kind and message_id is null order by id");
        st.bindText(":kind", kind);
        while (st.step()) {
            WaitingEvent e;
            e.id = st.int64(0);
            e.facts.created = st.text(1);
            e.facts.detail = st.text(2);
            fileIds.push_back(st.isNull(3) ? std::nullopt : std::optional<std::int64_t>(st.int64(3)));
            events.push_back(std::move(e));
        }
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (fileIds[i])
            events[i].facts.invoice = readInvoiceFacts(dm, *fileIds[i]);
    }
    return events;
}

// Links the events to their message, which takes them out of the waiting ones. The upper id limits
// this to events that are in the text; a later one stays for the next message.
void assignEvents(store::Database& db,
                  std::string_view kind,
                  std::int64_t messageId,
                  std::int64_t lastEventId)
{
    db.prepare("update alert_events set message_id = :message where kind = :kind and message_id is null "
               "and id <= :last")
        .bindInt(":message", messageId)
        .bindText(":kind", kind)
        .bindInt(":last", lastEventId)
        .execute();
}

// Writes a message that is due at once, since next_attempt equals created. The caller provides the
// transaction, so that the message and the link to its events are stored together or not at all.
std::int64_t insertMessage(store::Database& db,
                           const AlertSettings& settings,
                           std::string_view kind,
                           const AlertText& text,
                           UtcTime now)
{
    db.prepare("insert into alert_messages (created, kind, subject, body, payload, mail_state, "
               "webhook_state, next_attempt) values (:created, :kind, :subject, :body, :payload, "
               ":mail, :webhook, :created)")
        .bindText(":created", stamp(now))
        .bindText(":kind", kind)
        .bindText(":subject", text.subject)
        .bindText(":body", text.body)
        .bindText(":payload", text.invoicesJson)
        .bindText(":mail", settings.mailConfigured() ? kPending : kNone)
        .bindText(":webhook", settings.webhookConfigured() ? kPending : kNone)
        .execute();
    // Must directly follow the insert on the same connection; another insert in between would
    // change the id.
    auto id = db.prepare("select last_insert_rowid()");
    id.step();
    return id.int64(0);
}

} // namespace

// Stores an event at most once per kind and file. The check also finds events that already belong
// to a message, so a repeated report of the same invoice adds nothing, even after its alert went
// out. Events without a file are always stored.
void recordEvent(store::TdmMain& dm,
                 AlertKind kind,
                 std::string_view detail,
                 std::optional<std::int64_t> fileId)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    auto st = dm.db().prepare("insert into alert_events (kind, file_id, detail) select :kind, :file, :detail "
                              "where :file is null or not exists "
                              "(select 1 from alert_events where kind = :kind and file_id = :file)");
    st.bindText(":kind", kindName(kind)).bindText(":detail", detail);
    if (fileId)
        st.bindInt(":file", *fileId);
    else
        st.bindNull(":file");
    st.execute();
    tx.commit();
}

// For callers whose own work must go on when an alert cannot be stored: a standard exception
// becomes false.
bool tryRecordEvent(store::TdmMain& dm,
                    AlertKind kind,
                    std::string_view detail,
                    std::optional<std::int64_t> fileId)
{
    try {
        recordEvent(dm, kind, detail, fileId);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Makes at most one message per kind and returns how many were made. Each kind has its own
// transaction, so a kind that is already committed stays so if a later one fails.
int composeMessages(store::TdmMain& dm, const AlertSettings& settings, UtcTime now)
{
    const auto guard = dm.lock();
    int made = 0;
    for (const std::string& kindText : kindsWithWaitingEvents(dm.db())) {
        const std::optional<AlertKind> kind = kindFromName(kindText);
        store::Transaction tx(dm.db());
        // Events of an unknown or unwanted kind, or without any channel, get message_id 0. They
        // count as handled, so switching the alert on later does not bring up old events.
        if (!kind || !settings.wants(*kind) || !settings.anyChannel()) {
            dm.db()
                .prepare("update alert_events set message_id = 0 where kind = :kind and message_id is null")
                .bindText(":kind", kindText)
                .execute();
            tx.commit();
            continue;
        }
        // With 30 quiet minutes and a last message at 10:00, events wait at 10:20 and are composed
        // from 10:30 on, all in one message. They stay recorded in the meantime.
        const auto last = lastMessageTime(dm.db(), kindText);
        if (last && now - *last < std::chrono::minutes(settings.quietMinutes))
            continue; // the transaction rolls back: nothing was written
        const std::vector<WaitingEvent> events = waitingEvents(dm, kindText);
        if (events.empty())
            continue;
        std::vector<EventFacts> facts;
        facts.reserve(events.size());
        for (const WaitingEvent& e : events)
            facts.push_back(e.facts);
        const AlertText text = composeAlert(*kind, facts, localOrigin(dm, now));
        const std::int64_t messageId = insertMessage(dm.db(), settings, kindText, text, now);
        assignEvents(dm.db(), kindText, messageId, events.back().id);
        tx.commit();
        ++made;
    }
    return made;
}

// Queues a finished text without events and without regard to the quiet period. The message still
// counts as the last one of its kind, so it delays what composeMessages would write next for that
// kind.
std::int64_t queueMessage(
    store::TdmMain& dm, const AlertSettings& settings, AlertKind kind, const AlertText& text, UtcTime now)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    const std::int64_t id = insertMessage(dm.db(), settings, kindName(kind), text, now);
    tx.commit();
    return id;
}

// Picks up to the given number of due messages, oldest id first, and marks them as claimed by this
// process before returning them, so that another process does not deliver them as well.
std::vector<OutboxMessage> claimDue(store::TdmMain& dm, UtcTime now, std::size_t limit)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    std::vector<OutboxMessage> due;
    {
        // Times are compared as text, which requires a store format that sorts in time order.
        // Column 9 tells whether a claim is still within its time.
        auto st = dm.db().prepare(
            "select id, kind, created, subject, body, payload, mail_state, webhook_state, attempts, "
            "lease_until is not null and lease_until > :now, coalesce(lease_owner, 0) "
            "from alert_messages where (mail_state = 'PENDING' or webhook_state = 'PENDING') "
            "and next_attempt <= :now order by id");
        st.bindText(":now", stamp(now));
        while (st.step() && due.size() < limit) {
            // A claim holds only while its time has not passed and its process runs. Skipped
            // messages do not use up the limit.
            if (st.int64(9) != 0 && claimHolderRuns(st.int64(10)))
                continue;
            due.push_back({.id = st.int64(0),
                           .kind = st.text(1),
                           .created = st.text(2),
                           .subject = st.text(3),
                           .body = st.text(4),
                           .invoicesJson = st.text(5),
                           .mailPending = st.text(6) == kPending,
                           .webhookPending = st.text(7) == kPending,
                           .attempts = static_cast<int>(st.int64(8))});
        }
    }
    // Claims are written after the reading statement has ended, but in the same transaction as the
    // selection.
    for (const OutboxMessage& m : due) {
        dm.db()
            .prepare("update alert_messages set lease_until = :until, lease_owner = :owner where id = :id")
            .bindText(":until", stamp(now + kClaimTime))
            .bindInt(":owner", static_cast<std::int64_t>(::getpid()))
            .bindInt(":id", m.id)
            .execute();
    }
    tx.commit();
    return due;
}

// Closes one channel. The other keeps its state, so a later retry leaves out the channel that
// already succeeded.
void markDelivered(store::TdmMain& dm, std::int64_t id, Channel channel)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    dm.db()
        .prepare(channel == Channel::Mail ? "update alert_messages set mail_state = :sent where id = :id"
                                          : "update alert_messages set webhook_state = :sent where id = :id")
        .bindText(":sent", kSent)
        .bindInt(":id", id)
        .execute();
    // The claim is released only when neither channel is pending any more. While one still is, the
    // deliverer keeps the message and must report on that channel too.
    dm.db()
        .prepare("update alert_messages set lease_until = null where id = :id "
                 "and mail_state <> 'PENDING' and webhook_state <> 'PENDING'")
        .bindInt(":id", id)
        .execute();
    tx.commit();
}

// Doubles the wait with each failed attempt up to kLongestRetry. With 60 seconds as the base,
// attempts 1, 2 and 3 give 60, 120 and 240 seconds unless the limit is lower. A base below 1
// counts as 1, since zero would never grow. The loop stops at the limit, so a high attempt count
// cannot overflow the value.
std::chrono::seconds retryDelay(int attempts, int retrySeconds)
{
    std::chrono::seconds delay{std::max(retrySeconds, 1)};
    for (int i = 1; i < attempts && delay < kLongestRetry; ++i)
        delay *= 2;
    return std::min(delay, std::chrono::seconds(kLongestRetry));
}

// Releases the claim and sets the next attempt. Attempts are counted per message, not per channel,
// so the failure of one also lengthens the wait of the other if that is still pending.
void markFailed(store::TdmMain& dm, std::int64_t id, std::string_view reason, UtcTime now, int retrySeconds)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    int attempts = 0;
    {
        auto st = dm.db().prepare("select attempts from alert_messages where id = :id");
        st.bindInt(":id", id);
        if (st.step())
            attempts = static_cast<int>(st.int64(0));
    }
    // Raised before the delay is computed, so the first failure waits for the base time. For an id
    // without a row the update below changes nothing.
    ++attempts;
    dm.db()
        .prepare("update alert_messages set attempts = :attempts, next_attempt = :next, "
                 "lease_until = null, last_error = :reason where id = :id")
        .bindInt(":attempts", attempts)
        .bindText(":next", stamp(now + retryDelay(attempts, retrySeconds)))
        .bindText(":reason", reason)
        .bindInt(":id", id)
        .execute();
    tx.commit();
}

// Includes messages that are claimed at the moment or waiting for their next attempt, not just
// those that are due.
std::int64_t countUndelivered(store::TdmMain& dm)
{
    const auto guard = dm.lock();
    auto st = dm.db().prepare(
        "select count(*) from alert_messages where mail_state = 'PENDING' or webhook_state = 'PENDING'");
    return st.step() ? st.int64(0) : 0;
}

// A missing name and a stored null look the same to the caller. An empty text is a value.
std::optional<std::string> readState(store::TdmMain& dm, std::string_view name)
{
    const auto guard = dm.lock();
    auto st = dm.db().prepare("select value from alert_state where name = :name");
    st.bindText(":name", name);
    if (!st.step() || st.isNull(0))
        return std::nullopt;
    return st.text(0);
}

// Inserts or replaces the value in one statement; without a value the row is deleted, so that
// readState then finds nothing.
void writeState(store::TdmMain& dm, std::string_view name, std::optional<std::string_view> value)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    if (value) {
        dm.db()
            .prepare("insert into alert_state (name, value) values (:name, :value) "
                     "on conflict (name) do update set value = excluded.value")
            .bindText(":name", name)
            .bindText(":value", *value)
            .execute();
    } else {
        dm.db().prepare("delete from alert_state where name = :name").bindText(":name", name).execute();
    }
    tx.commit();
}

} // namespace fiscora::client::alert
