/*
 * Turns the stored ALERT settings, or the text fields of a form, into one AlertSettings value, and
 * writes a form back to the store. The two ways in treat bad input differently: reading the store
 * drops bad addresses and unknown event names and replaces numbers out of range, while the form
 * path throws at the first value it cannot use. Saving a form runs the whole conversion before the
 * first write, so a rejected form changes nothing.
 */
#include "client/alert/alert_settings.h"

#include <algorithm>
#include <stdexcept>

#include "client/alert/alert_texts.h"
#include "client/store/tdm_main.h"
#include "common/text_codec.h"

namespace fiscora::client::alert {
namespace {

struct KindName
{
    AlertKind kind;
    std::string_view name;
};

// The table is searched in both directions, so a new AlertKind needs a row here to have a name
// that can be stored and read back.
constexpr KindName kKindNames[] = {
    {AlertKind::Aborted, "ABORTED"},
    {AlertKind::Refused, "REFUSED"},
    {AlertKind::Warn, "WARN"},
    {AlertKind::NotReady, "NOT_READY"},
    {AlertKind::Ready, "READY"},
    {AlertKind::Waiting, "WAITING"},
    {AlertKind::ExportFailed, "EXPORT_FAILED"},
    {AlertKind::ExportStopped, "EXPORT_STOPPED"},
    {AlertKind::ClientEnd, "CLIENT_END"},
    {AlertKind::Digest, "DIGEST"},
    {AlertKind::Test, "TEST"},
};

// The result is a view into the caller's text and is valid only as long as that text; whoever
// keeps it has to copy it.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A plain address "local@domain": no blanks, angle brackets, line breaks or second '@', so that
// nothing can be smuggled into the envelope or the headers.
bool isPlainAddress(std::string_view address)
{
    const auto at = address.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 >= address.size())
        return false;
    if (address.find('@', at + 1) != std::string_view::npos)
        return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        // The cast keeps the bytes of accented letters out of the control range: where char is
        // signed they are negative and would count as blanks. Comma and semicolon are refused too,
        // as they separate the addresses of a list.
        return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == ',' || c == ';'
               || c == '"' || c == '(' || c == ')' || c == '\\' || c == 0x7f;
    });
}

// Compares in 64 bits before narrowing, so a large stored number cannot wrap into the range. A
// port of 70000 gives the fallback 587, not the nearest limit 65535.
int inRange(std::int64_t value, std::int64_t low, std::int64_t high, int fallback)
{
    return value < low || value > high ? fallback : static_cast<int>(value);
}

} // namespace

std::string_view kindName(AlertKind kind)
{
    for (const auto& entry : kKindNames) {
        if (entry.kind == kind)
            return entry.name;
    }
    return "TEST";
}

std::optional<AlertKind> kindFromName(std::string_view name)
{
    for (const auto& entry : kKindNames) {
        if (equalsIgnoreAsciiCase(entry.name, trimmed(name)))
            return entry.kind;
    }
    return std::nullopt;
}

// Semicolons separate as well as commas. "a, ;b" gives "a" and "b": the blank middle part is
// trimmed to nothing and dropped. The parts are copies, so they stay valid when the text passed in
// was a temporary.
std::vector<std::string> splitList(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto comma = text.find_first_of(",;");
        const std::string_view part = trimmed(text.substr(0, comma));
        if (!part.empty())
            parts.emplace_back(part);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return parts;
}

// An empty list means no filter, not that nothing is wanted, so clearing the events does not
// switch the alerts off.
bool AlertSettings::wants(AlertKind kind) const
{
    return kind == AlertKind::Test || events.empty()
           || std::find(events.begin(), events.end(), kind) != events.end();
}

std::string AlertSettings::senderAddress() const
{
    if (!mailFrom.empty())
        return mailFrom;
    if (isPlainAddress(smtpUser))
        return smtpUser;
    return "fiscora@" + smtpServer;
}

AlertSettings readAlertSettings(store::TdmMain& dm)
{
    using store::SettingId;
    AlertSettings s;
    for (const std::string& address : splitList(dm.textSetting(SettingId::AlertMailTo))) {
        if (isPlainAddress(address))
            s.mailTo.push_back(address);
    }
    const std::string from{trimmed(dm.textSetting(SettingId::AlertMailFrom))};
    // A bad sender becomes empty, which makes senderAddress choose the next candidate.
    s.mailFrom = isPlainAddress(from) ? from : std::string();
    s.smtpServer = std::string(trimmed(dm.textSetting(SettingId::AlertSmtpServer)));
    s.smtpPort = inRange(dm.intSetting(SettingId::AlertSmtpPort), 1, 65535, 587);
    // Any value other than TLS, an empty one included, means STARTTLS.
    s.security = equalsIgnoreAsciiCase(trimmed(dm.textSetting(SettingId::AlertSmtpSecurity)), "TLS")
                     ? SmtpSecurity::Tls
                     : SmtpSecurity::StartTls;
    // User, password and secret are taken untrimmed, as a blank may be part of them.
    s.smtpUser = dm.textSetting(SettingId::AlertSmtpUser);
    s.smtpPassword = dm.textSetting(SettingId::AlertSmtpPassword);
    s.webhookUrl = std::string(trimmed(dm.textSetting(SettingId::AlertWebhookUrl)));
    s.webhookSecret = dm.textSetting(SettingId::AlertWebhookSecret);
    for (const std::string& name : splitList(dm.textSetting(SettingId::AlertEvents))) {
        if (const auto kind = kindFromName(name))
            s.events.push_back(*kind);
    }
    s.quietMinutes = inRange(dm.intSetting(SettingId::AlertQuietMinutes), 0, 7 * 24 * 60, 60);
    s.notReadyMinutes = inRange(dm.intSetting(SettingId::AlertNotReadyMinutes), 0, 7 * 24 * 60, 30);
    s.waitingMinutes = inRange(dm.intSetting(SettingId::AlertWaitingMinutes), 1, 30 * 24 * 60, 240);
    s.digestHour = inRange(dm.intSetting(SettingId::AlertDigestHour), -1, 23, 18);
    s.retrySeconds = inRange(dm.intSetting(SettingId::AlertRetrySeconds), 1, 3600, 30);
    return s;
}

void checkAlertSetting(std::string_view name, std::string_view value)
{
    const std::string_view v = trimmed(value);
    if (equalsIgnoreAsciiCase(name, "WEBHOOK_URL")) {
        if (!v.empty() && !(v.size() > 8 && equalsIgnoreAsciiCase(v.substr(0, 8), "https://")))
            throw std::runtime_error(std::string(text::kWebhookNotHttps) + std::string(v));
    } else if (equalsIgnoreAsciiCase(name, "SMTP_SECURITY")) {
        if (!equalsIgnoreAsciiCase(v, "STARTTLS") && !equalsIgnoreAsciiCase(v, "TLS"))
            throw std::runtime_error(std::string(text::kBadSecurity) + std::string(v));
    } else if (equalsIgnoreAsciiCase(name, "EVENTS")) {
        for (const std::string& part : splitList(v)) {
            if (!kindFromName(part))
                throw std::runtime_error(std::string(text::kUnknownEvent) + part);
        }
    } else if (equalsIgnoreAsciiCase(name, "MAIL_TO") || equalsIgnoreAsciiCase(name, "MAIL_FROM")) {
        for (const std::string& part : splitList(v)) {
            if (!isPlainAddress(part))
                throw std::runtime_error(std::string(text::kBadAddress) + part);
        }
    }
}

// Gives the texts as stored, without the filtering of readAlertSettings, so a bad address stays
// visible in the form and can be corrected. Only the security is normalised, to one of its two
// names. The retry time has no field here.
AlertForm loadAlertForm(store::TdmMain& dm)
{
    using store::SettingId;
    return {.mailTo = dm.textSetting(SettingId::AlertMailTo),
            .mailFrom = dm.textSetting(SettingId::AlertMailFrom),
            .smtpServer = dm.textSetting(SettingId::AlertSmtpServer),
            .smtpPort = std::to_string(dm.intSetting(SettingId::AlertSmtpPort)),
            .security = asciiUpper(trimmed(dm.textSetting(SettingId::AlertSmtpSecurity))) == "TLS"
                            ? "TLS"
                            : "STARTTLS",
            .smtpUser = dm.textSetting(SettingId::AlertSmtpUser),
            .smtpPassword = dm.textSetting(SettingId::AlertSmtpPassword),
            .webhookUrl = dm.textSetting(SettingId::AlertWebhookUrl),
            .webhookSecret = dm.textSetting(SettingId::AlertWebhookSecret),
            .events = dm.textSetting(SettingId::AlertEvents),
            .quietMinutes = std::to_string(dm.intSetting(SettingId::AlertQuietMinutes)),
            .notReadyMinutes = std::to_string(dm.intSetting(SettingId::AlertNotReadyMinutes)),
            .waitingMinutes = std::to_string(dm.intSetting(SettingId::AlertWaitingMinutes)),
            .digestHour = std::to_string(dm.intSetting(SettingId::AlertDigestHour))};
}

namespace {

// Reads the number digit by digit so that trailing characters fail: "12x" is an error, not 12. The
// label goes into the message to show which field is meant.
int numberInRange(std::string_view label, std::string_view text, int low, int high)
{
    const std::string_view t = trimmed(text);
    int value = 0;
    // At most 8 characters, so value stays at or below 99999999 and cannot overflow an int before
    // the range check.
    bool ok = !t.empty() && t.size() < 9;
    bool negative = false;
    for (std::size_t i = 0; ok && i < t.size(); ++i) {
        // A minus counts only in first place and with something after it. "-1" leaves value at 1
        // until the sign is applied after the loop; a lone "-" fails.
        if (i == 0 && t[i] == '-' && t.size() > 1)
            negative = true;
        else if (t[i] >= '0' && t[i] <= '9')
            value = value * 10 + (t[i] - '0');
        else
            ok = false;
    }
    if (negative)
        value = -value;
    if (!ok || value < low || value > high)
        throw std::runtime_error(std::string(text::kNumberExpected) + std::string(label) + " ("
                                 + std::to_string(low) + "-" + std::to_string(high) + "): " + std::string(t));
    return value;
}

} // namespace

AlertSettings alertSettingsFromForm(const AlertForm& form)
{
    // These names must be ones checkAlertSetting knows, because it lets other names pass
    // unchecked. The order decides which error is reported first, and all of these come before the
    // numbers.
    const std::pair<std::string_view, const std::string*> checked[] = {
        {"MAIL_TO", &form.mailTo},
        {"MAIL_FROM", &form.mailFrom},
        {"SMTP_SECURITY", &form.security},
        {"WEBHOOK_URL", &form.webhookUrl},
        {"EVENTS", &form.events},
    };
    for (const auto& [name, value] : checked)
        checkAlertSetting(name, *value);
    AlertSettings s;
    s.mailTo = splitList(form.mailTo);
    s.mailFrom = std::string(trimmed(form.mailFrom));
    s.smtpServer = std::string(trimmed(form.smtpServer));
    s.smtpPort = numberInRange("SMTP_PORT", form.smtpPort, 1, 65535);
    s.security =
        equalsIgnoreAsciiCase(trimmed(form.security), "TLS") ? SmtpSecurity::Tls : SmtpSecurity::StartTls;
    s.smtpUser = form.smtpUser;
    s.smtpPassword = form.smtpPassword;
    s.webhookUrl = std::string(trimmed(form.webhookUrl));
    s.webhookSecret = form.webhookSecret;
    // Dereferencing is allowed because the EVENTS check above has thrown for any unknown name.
    for (const std::string& name : splitList(form.events))
        s.events.push_back(*kindFromName(name));
    s.quietMinutes = numberInRange("QUIET_MINUTES", form.quietMinutes, 0, 7 * 24 * 60);
    s.notReadyMinutes = numberInRange("NOT_READY_MINUTES", form.notReadyMinutes, 0, 7 * 24 * 60);
    s.waitingMinutes = numberInRange("WAITING_MINUTES", form.waitingMinutes, 1, 30 * 24 * 60);
    s.digestHour = numberInRange("DIGEST_HOUR", form.digestHour, -1, 23);
    // retrySeconds is not part of the form and keeps its default of 30 here, whatever the store
    // holds.
    return s;
}

bool saveAlertForm(store::TdmMain& dm, const AlertForm& form)
{
    using store::SettingId;
    const AlertSettings s = alertSettingsFromForm(form);
    bool ok = true;
    // The call stands left of "&& ok" so that it runs even after an earlier write failed; the
    // other way round, one failure would skip all the writes after it. A single failure still
    // makes the result false.
    ok = dm.setTextSetting(SettingId::AlertMailTo, trimmed(form.mailTo)) && ok;
    ok = dm.setTextSetting(SettingId::AlertMailFrom, s.mailFrom) && ok;
    ok = dm.setTextSetting(SettingId::AlertSmtpServer, s.smtpServer) && ok;
    ok = dm.setIntSetting(SettingId::AlertSmtpPort, s.smtpPort) && ok;
    ok = dm.setTextSetting(SettingId::AlertSmtpSecurity, s.security == SmtpSecurity::Tls ? "TLS" : "STARTTLS")
         && ok;
    ok = dm.setTextSetting(SettingId::AlertSmtpUser, s.smtpUser) && ok;
    ok = dm.setTextSetting(SettingId::AlertSmtpPassword, s.smtpPassword) && ok;
    ok = dm.setTextSetting(SettingId::AlertWebhookUrl, s.webhookUrl) && ok;
    ok = dm.setTextSetting(SettingId::AlertWebhookSecret, s.webhookSecret) && ok;
    ok = dm.setTextSetting(SettingId::AlertEvents, trimmed(form.events)) && ok;
    ok = dm.setIntSetting(SettingId::AlertQuietMinutes, s.quietMinutes) && ok;
    ok = dm.setIntSetting(SettingId::AlertNotReadyMinutes, s.notReadyMinutes) && ok;
    ok = dm.setIntSetting(SettingId::AlertWaitingMinutes, s.waitingMinutes) && ok;
    ok = dm.setIntSetting(SettingId::AlertDigestHour, s.digestHour) && ok;
    return ok;
}

} // namespace fiscora::client::alert
