#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::alert {

/// What an alert tells about. The outbox keeps the kind by its name (`kindName`).
enum class AlertKind
{
    Aborted,       // the authority processed an invoice and found it wrong
    Refused,       // a submission refused for good (by the authority, or not convertible)
    Warn,          // accepted with a warning
    NotReady,      // the client could not work for longer than the set time
    Ready,         // ... and works again
    Waiting,       // an invoice waits longer than the set time
    ExportFailed,  // the export service could not read a database or hand over a document
    ExportStopped, // the export service ended
    ClientEnd,     // the client ended because of an error
    Digest,        // the day's wrong and warned invoices
    Test,          // sent on request, to try the channels
};

inline constexpr AlertKind kAllKinds[] = {AlertKind::Aborted,
                                          AlertKind::Refused,
                                          AlertKind::Warn,
                                          AlertKind::NotReady,
                                          AlertKind::Ready,
                                          AlertKind::Waiting,
                                          AlertKind::ExportFailed,
                                          AlertKind::ExportStopped,
                                          AlertKind::ClientEnd,
                                          AlertKind::Digest,
                                          AlertKind::Test};

/// "ABORTED", "REFUSED", "WARN", "NOT_READY", "READY", "WAITING", "EXPORT_FAILED",
/// "EXPORT_STOPPED", "CLIENT_END", "DIGEST", "TEST".
std::string_view kindName(AlertKind kind);

/// The kind of a name (ASCII case ignored); nullopt for an unknown name.
std::optional<AlertKind> kindFromName(std::string_view name);

/// How the mail server is reached.
enum class SmtpSecurity
{
    StartTls, // plain connection upgraded with STARTTLS before anything else (usually port 587)
    Tls,      // TLS from the first byte (usually port 465)
};

/// The alert settings (group ALERT), read together.
struct AlertSettings
{
    std::vector<std::string> mailTo;
    std::string mailFrom;
    std::string smtpServer;
    int smtpPort = 587;
    SmtpSecurity security = SmtpSecurity::StartTls;
    std::string smtpUser;
    std::string smtpPassword;
    std::string webhookUrl;
    std::string webhookSecret;
    std::vector<AlertKind> events; // empty: every kind
    int quietMinutes = 60;
    int notReadyMinutes = 30;
    int waitingMinutes = 240;
    int digestHour = 18; // -1: no digest
    int retrySeconds = 30;

    bool mailConfigured() const { return !smtpServer.empty() && !mailTo.empty(); }

    bool webhookConfigured() const { return !webhookUrl.empty(); }

    bool anyChannel() const { return mailConfigured() || webhookConfigured(); }

    /// Whether alerts of the kind are to be sent (a test always is).
    bool wants(AlertKind kind) const;

    /// The sender's address: MAIL_FROM, else the SMTP user when it is an address, else
    /// "fiscora@" and the server's name.
    std::string senderAddress() const;
};

/// Reads the settings through the data module's cache. Values out of range fall back to the
/// default; an unknown event name is skipped.
AlertSettings readAlertSettings(store::TdmMain& dm);

/// Checks a value before it is stored under ALERT / `name`; throws std::runtime_error with a
/// Hungarian text for a webhook address that is not https, an unknown SMTP_SECURITY or event
/// kind, or a malformed address in MAIL_TO or MAIL_FROM. Other names pass.
void checkAlertSetting(std::string_view name, std::string_view value);

/// The alert settings as a form shows and edits them: every value as text.
struct AlertForm
{
    std::string mailTo;
    std::string mailFrom;
    std::string smtpServer;
    std::string smtpPort;
    std::string security; // "STARTTLS" or "TLS"
    std::string smtpUser;
    std::string smtpPassword;
    std::string webhookUrl;
    std::string webhookSecret;
    std::string events;
    std::string quietMinutes;
    std::string notReadyMinutes;
    std::string waitingMinutes;
    std::string digestHour;
};

/// The stored values (secrets revealed, for the form's masked fields).
AlertForm loadAlertForm(store::TdmMain& dm);

/// The settings a form gives; throws std::runtime_error with a Hungarian text naming the first
/// value that cannot be used (as `checkAlertSetting`, and numbers out of range).
AlertSettings alertSettingsFromForm(const AlertForm& form);

/// Checks the form (as `alertSettingsFromForm`) and stores every value; false when a write
/// failed (shown by the store).
bool saveAlertForm(store::TdmMain& dm, const AlertForm& form);

/// The comma-separated parts of a text, trimmed, without empty ones.
std::vector<std::string> splitList(std::string_view text);

} // namespace fiscora::client::alert
