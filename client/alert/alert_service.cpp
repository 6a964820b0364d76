/*
 * Decides when alerts arise and drives them through the outbox. Facts about each tick go to the
 * readiness watch, which records an event when the client has been down long enough and another
 * when it recovers. A worker thread repeats one pass: record invoices that wait too long, queue
 * the day's digest, compose messages, deliver what is due. The test alert goes round the outbox,
 * while the alert about an end by error runs the same pass on the caller's thread. The flag m_stop
 * ends the worker's loop and is also the cancel flag of a running exchange.
 */
#include "client/alert/alert_service.h"

#include <stdexcept>

#include "client/alert/alert_outbox.h"
#include "client/alert/alert_senders.h"
#include "client/alert/alert_texts.h"
#include "client/store/tdm_main.h"

namespace fiscora::client::alert {
namespace {

// Keys in the store's remembered values. Keeping them there lets a spell of not being ready, and
// the digest already made, outlast a restart.
constexpr std::string_view kSinceState = "not_ready_since";
constexpr std::string_view kReportedState = "not_ready_reported";
constexpr std::string_view kDigestState = "digest_day";

std::string channelName(Channel channel)
{
    return channel == Channel::Mail ? "e-mail" : "webhook";
}

std::string localDay(UtcTime t)
{
    return formatDateTime("yyyy-mm-dd", t, Zone::Local);
}

// The start of the local calendar day of `t`, in UTC.
UtcTime startOfLocalDay(UtcTime t)
{
    const CivilTime c = toCivilLocal(t);
    return t - std::chrono::hours(c.hour) - std::chrono::minutes(c.minute) - std::chrono::seconds(c.second)
           - std::chrono::milliseconds(c.millisecond);
}

} // namespace

// ---- readiness ---------------------------------------------------------------------------------

ReadinessWatch::ReadinessWatch(store::TdmMain& dm)
    : m_dm(dm)
{}

// Reads the remembered spell once, at the first observation. m_loaded is set last, so a read that
// throws is tried again on the next tick.
void ReadinessWatch::load()
{
    if (m_loaded)
        return;
    if (const auto since = readState(m_dm, kSinceState))
        m_since = parseStoreTimestamp(*since);
    m_reported = readState(m_dm, kReportedState).has_value();
    m_loaded = true;
}

// Follows one spell from its first bad tick to its first good one. A spell gives at most one
// NotReady event in the normal course, and a Ready event only if it was reported.
void ReadinessWatch::observe(const TickFacts& facts, const AlertSettings& settings, UtcTime now)
{
    load();
    // A tick with neither an error nor an exchange says nothing about the authority, so the last
    // finding stands.
    if (facts.commError)
        m_unreachable = true;
    else if (facts.exchanged)
        m_unreachable = false;
    const bool down = !facts.ready || m_unreachable;
    if (down) {
        // Only the first bad tick sets the start; later ones must keep it, or the spell would
        // never grow old enough to report.
        if (!m_since) {
            m_since = now;
            writeState(m_dm, kSinceState, formatStoreTimestamp(now));
        }
        // With notReadyMinutes at 10 and a start at 08:00, a tick at 08:09 records nothing and one
        // at 08:10 records the event.
        if (!m_reported && now - *m_since >= std::chrono::minutes(settings.notReadyMinutes)) {
            const std::string reason =
                !facts.ready ? facts.readinessMessage : std::string(text::kAuthorityUnreachable);
            // The event comes before its mark: if recording throws, m_reported stays false and a
            // later tick of the same spell tries again.
            recordEvent(m_dm,
                        AlertKind::NotReady,
                        std::string(text::kReason) + reason + "\n" + std::string(text::kNotReadySince)
                            + formatLocalDisplay(*m_since));
            writeState(m_dm, kReportedState, "1");
            m_reported = true;
        }
        return;
    }
    if (!m_since)
        return;
    // A spell that ended before it was reported passes silently, as a recovery would puzzle
    // someone who heard of no trouble.
    if (m_reported)
        recordEvent(m_dm, AlertKind::Ready, std::string(text::kReadySince) + formatLocalDisplay(now));
    // The store is cleared before the members, so if a write throws, the spell is still known here
    // and the next good tick ends it again.
    writeState(m_dm, kSinceState, std::nullopt);
    writeState(m_dm, kReportedState, std::nullopt);
    m_since.reset();
    m_reported = false;
}

// ---- waiting invoices and the digest -----------------------------------------------------------

int recordWaitingInvoices(store::TdmMain& dm, const AlertSettings& settings, UtcTime now)
{
    // Without a channel nothing would be sent: the look through every invoice is spared.
    if (!settings.wants(AlertKind::Waiting) || !settings.anyChannel())
        return 0;
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    // Picks invoices loaded before the cutoff, not failed in sending and without a final query
    // result. With waitingMinutes at 120 and now at 12:00, one loaded at 09:59 counts and one at
    // exactly 10:00 does not yet. The null checks are needed because SQL's null <> 'ERROR' is not
    // true. The last condition limits an invoice to one such event, however often the scan runs.
    const int recorded =
        dm.db()
            .prepare("insert into alert_events (kind, file_id) "
                     "select 'WAITING', f.id from files f "
                     "where f.load_timestamp < :cutoff "
                     "and (f.send_status is null or f.send_status <> 'ERROR') "
                     "and (f.query_status is null or f.query_status in ('', 'RECEIVED', "
                     "'PROCESSING')) "
                     "and not exists (select 1 from alert_events e "
                     "where e.kind = 'WAITING' and e.file_id = f.id)")
            .bindText(":cutoff", formatStoreTimestamp(now - std::chrono::minutes(settings.waitingMinutes)))
            .execute();
    tx.commit();
    return recorded;
}

// True only when a digest was queued; a day without anything to tell gives false, though it is
// marked as done.
bool queueDigestWhenDue(store::TdmMain& dm, const AlertSettings& settings, UtcTime now)
{
    if (settings.digestHour < 0 || !settings.wants(AlertKind::Digest) || !settings.anyChannel())
        return false;
    // Only the hour is compared: with digestHour at 18, the first pass from 18:00 until midnight
    // makes the digest, not just one at 18:00 sharp.
    if (toCivilLocal(now).hour < settings.digestHour)
        return false;
    const std::string today = localDay(now);
    // One transaction from the look at the day to its mark: the client and the export service
    // share the outbox, and the day gets one digest between them.
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    if (readState(dm, kDigestState) == today)
        return false;
    std::vector<EventFacts> events;
    {
        std::vector<std::int64_t> ids;
        // Takes today's failed, aborted and warned invoices. An invoice is dated by its query
        // time, or by its send time if it was not queried yet; one with neither drops out, as a
        // comparison with null is not true.
        auto st =
            dm.db().prepare("select id from files where coalesce(query_timestamp, send_timestamp) >= :from "
                            "and (send_status = 'ERROR' or query_status = 'ABORTED' "
                            "or (query_status = 'DONE' and warning = 1)) order by id");
        st.bindText(":from", formatStoreTimestamp(startOfLocalDay(now)));
        while (st.step())
            ids.push_back(st.int64(0));
        // Runs after the query has been stepped to its end, so no invoice is read halfway through
        // the list.
        for (const std::int64_t id : ids)
            events.push_back({.created = {}, .detail = {}, .invoice = readInvoiceFacts(dm, id)});
    }
    if (!events.empty()) {
        const AlertText text = composeAlert(AlertKind::Digest, events, localOrigin(dm, now));
        queueMessage(dm, settings, AlertKind::Digest, text, now);
    }
    // An empty day is marked too, so later passes stop at the check above. Message and mark share
    // the transaction: a failure before the commit leaves the day open for the next pass.
    writeState(dm, kDigestState, today);
    tx.commit();
    return !events.empty();
}

// ---- the test alert ----------------------------------------------------------------------------

TestOutcome sendTestAlert(store::TdmMain& dm)
{
    return sendTestAlert(dm, readAlertSettings(dm));
}

std::string testOutcomeText(const TestOutcome& outcome)
{
    std::string out;
    const auto line = [&out](std::string_view channel, const ChannelTest& test) {
        if (!test.tried)
            return;
        out += std::string(channel)
               + (test.delivered ? std::string(text::kTestDelivered)
                                 : std::string(text::kTestNotDelivered) + test.failure)
               + "\n";
    };
    line(text::kTestMail, outcome.mail);
    line(text::kTestWebhook, outcome.webhook);
    return out;
}

// A channel that was not tried does not count against the result: mail delivered without a webhook
// set is a success, mail delivered with a failed webhook is not.
bool testSucceeded(const TestOutcome& outcome)
{
    return !(outcome.mail.tried && !outcome.mail.delivered)
           && !(outcome.webhook.tried && !outcome.webhook.delivered);
}

// Sends at once on the caller's thread with the settings handed in, and stores no message, so
// nothing is retried. No cancel flag is passed: the caller may wait up to kExchangeSeconds for
// each configured channel.
TestOutcome sendTestAlert(store::TdmMain& dm, const AlertSettings& settings)
{
    if (!settings.anyChannel())
        throw std::runtime_error(std::string(text::kNoChannel));
    const UtcTime now = nowUtc();
    const AlertText text = composeAlert(AlertKind::Test, {}, localOrigin(dm, now));
    const OutboxMessage message{.id = 0,
                                .kind = std::string(kindName(AlertKind::Test)),
                                .created = formatStoreTimestamp(now),
                                .subject = text.subject,
                                .body = text.body,
                                .invoicesJson = text.invoicesJson,
                                .mailPending = settings.mailConfigured(),
                                .webhookPending = settings.webhookConfigured(),
                                .attempts = 0};
    TestOutcome outcome;
    // Catches each channel's failure on its own, so that a failed mail does not keep the webhook
    // from being tested.
    const auto attempt = [&](ChannelTest& result, Channel channel, auto&& send) {
        result.tried = true;
        try {
            send(settings, message, nullptr);
            result.delivered = true;
            dm.WriteLog("ALERT", "TEST", "Test alert sent by " + channelName(channel));
        } catch (const std::exception& e) {
            result.failure = e.what();
            dm.WriteLog("ALERT", "TEST", "Test alert not sent by " + channelName(channel) + ": " + e.what());
        }
    };
    if (settings.mailConfigured())
        attempt(outcome.mail, Channel::Mail, sendMail);
    if (settings.webhookConfigured())
        attempt(outcome.webhook, Channel::Webhook, sendWebhook);
    return outcome;
}

// ---- the service -------------------------------------------------------------------------------

AlertService::AlertService(store::TdmMain& dm)
    : m_dm(dm)
    , m_readiness(dm)
{}

// Destroying a thread that is still joinable would terminate the program, so the worker is joined
// first.
AlertService::~AlertService()
{
    stop();
}

void AlertService::start()
{
    if (m_worker.joinable())
        return;
    // Must come before the thread is made: after an earlier stop() the flag is still set, and the
    // new worker would leave at once.
    m_stop = false;
    m_worker = std::thread([this] { work(); });
}

void AlertService::stop()
{
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between its
        // check of the flag and its sleep. The lock ends before the join, since the worker needs
        // the mutex to finish.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void AlertService::tickEnded(const TickFacts& facts)
{
    // A failure to record readiness is only logged, so alerting cannot break the tick that reports
    // here.
    try {
        m_readiness.observe(facts, readAlertSettings(m_dm), nowUtc());
    } catch (const std::exception& e) {
        m_dm.WriteLog("ALERT", "WATCH", std::string("Readiness not recorded: ") + e.what());
    }
    m_wake.notify_all();
}

void AlertService::work()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // The pass runs without the mutex, as a delivery can take a minute and stop() must be able
        // to set the flag meanwhile.
        lock.unlock();
        runOnce(nowUtc());
        lock.lock();
        m_wake.wait_for(lock, kPollInterval, [this] { return m_stop.load(); });
    }
}

// The order lets an event recorded in this pass be composed and sent in the same pass. An
// exception is logged and gives 0, and the next pass starts afresh.
int AlertService::runOnce(UtcTime now)
{
    try {
        if (!m_dm.IsConnected())
            return 0;
        const AlertSettings settings = readAlertSettings(m_dm);
        if (!m_lastWaitingScan || now - *m_lastWaitingScan >= kWaitingScanInterval) {
            // Noted before the scan, so a scan that throws waits a whole interval and does not
            // block the rest of each pass.
            m_lastWaitingScan = now;
            recordWaitingInvoices(m_dm, settings, now);
        }
        queueDigestWhenDue(m_dm, settings, now);
        composeMessages(m_dm, settings, now);
        return deliverDue(settings, now);
    } catch (const std::exception& e) {
        m_dm.WriteLog("ALERT", "SEND", std::string("Outbox not processed: ") + e.what());
        return 0;
    }
}

int AlertService::deliverDue(const AlertSettings& settings, UtcTime now)
{
    int delivered = 0;
    for (const OutboxMessage& message : claimDue(m_dm, now)) {
        std::string failure;
        const auto deliver = [&](bool pending, bool configured, Channel channel, auto&& send) {
            if (!pending || m_stop)
                return;
            // The channel was switched off after the message was queued. This counts as a failed
            // try, so the message waits and is not dropped.
            if (!configured) {
                failure = std::string(text::kNoChannel);
                return;
            }
            try {
                send(settings, message, &m_stop);
                // Inside the try on purpose: if the mark cannot be stored after a successful send,
                // the channel stays pending and the receiver gets a repeat with the same id.
                markDelivered(m_dm, message.id, channel);
                m_dm.WriteLog("ALERT",
                              "SEND",
                              "Alert " + std::to_string(message.id) + " (" + message.kind + ") sent by "
                                  + channelName(channel));
                // Counts channels, not messages: an alert sent by both mail and webhook adds 2.
                ++delivered;
            } catch (const std::exception& e) {
                failure = e.what();
                m_dm.WriteLog("ALERT",
                              "SEND",
                              "Alert " + std::to_string(message.id) + " (" + message.kind + ") not sent by "
                                  + channelName(channel) + ": " + e.what());
            }
        };
        deliver(message.mailPending, settings.mailConfigured(), Channel::Mail, sendMail);
        deliver(message.webhookPending, settings.webhookConfigured(), Channel::Webhook, sendWebhook);
        // Ends the claim after a failure. On a stop it also gives back claimed messages that were
        // not tried, which would otherwise stay held for kClaimTime.
        if (!failure.empty() || m_stop)
            markFailed(m_dm, message.id, failure, now, settings.retrySeconds);
    }
    return delivered;
}

void AlertService::reportEndByError(std::string_view reason, std::chrono::seconds limit)
{
    // The variant that does not throw is used because the client is already ending by an error;
    // without a recorded event there is nothing to deliver.
    if (!tryRecordEvent(m_dm,
                        AlertKind::ClientEnd,
                        std::string(text::kReason)
                            + (reason.empty() ? std::string(text::kNoDetail) : std::string(reason))))
        return;
    deliverDueFor(limit);
}

void AlertService::deliverDueFor(std::chrono::seconds limit)
{
    // The steady clock keeps a change of the system time from stretching or cutting the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // An earlier stop() leaves the flag set, and deliverDue would then skip every channel.
    m_stop = false;
    // The deadline is checked between passes only; a pass under way runs to its end and may exceed
    // the limit.
    while (std::chrono::steady_clock::now() < deadline) {
        const UtcTime now = nowUtc();
        runOnce(now);
        try {
            // Nothing more is due now (a failed delivery waits for its retry at the next start).
            const auto guard = m_dm.lock();
            // Another pass is worthwhile only while pending messages are due, for instance when
            // more waited than one claim takes. A failed one has a later next_attempt and no
            // longer counts.
            auto st = m_dm.db().prepare(
                "select count(*) from alert_messages where (mail_state = 'PENDING' or webhook_state = "
                "'PENDING') and next_attempt <= :now");
            st.bindText(":now", formatStoreTimestamp(now));
            if (!st.step() || st.int64(0) == 0)
                break;
        } catch (const std::exception&) {
            break;
        }
    }
}

} // namespace fiscora::client::alert
