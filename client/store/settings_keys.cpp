/*
 * Holds the compile-time table of the client's settings and the lookups over it. Small builders
 * fill in the fields that a kind of key leaves unused, and the table is laid out so that an
 * entry's position equals the numeric value of its SettingId. A compile-time check enforces that
 * order, which lets one lookup index the table directly, while the lookup by group and name scans
 * it. The data is constant, so it needs no lock or set-up call, and the references, pointers and
 * spans handed out stay valid for the life of the program.
 */
#include "client/store/settings_keys.h"

#include <array>
#include <stdexcept>

#include "common/authority_endpoints.h"
#include "common/text_codec.h"

namespace fiscora::client::store {
namespace {

constexpr SettingDefinition
integer(SettingId id, std::string_view group, std::string_view name, std::int64_t def)
{
    // The two trailing flags are secret and defaultIsProgramFolder, in that order.
    return {id, group, name, SettingType::Integer, {}, def, false, false};
}

constexpr SettingDefinition yesNo(SettingId id, std::string_view group, std::string_view name, bool def)
{
    // The default shares defaultNumber with the integers: START_MINIMIZED is held as 1,
    // WEB_SERVER_ENABLED as 0.
    return {id, group, name, SettingType::YesNo, {}, def ? 1 : 0, false, false};
}

// The default is kept as a view, not copied, so it has to point at static storage such as a
// literal.
constexpr SettingDefinition
text(SettingId id, std::string_view group, std::string_view name, std::string_view def = {})
{
    return {id, group, name, SettingType::Text, def, 0, false, false};
}

// Takes no default, so a secret built here cannot carry a built-in value in the program.
constexpr SettingDefinition secret(SettingId id, std::string_view group, std::string_view name)
{
    return {id, group, name, SettingType::Text, {}, 0, true, false};
}

// The web service's user name and password have no built-in values: the installation or the
// settings dialog sets them, and the web service refuses to serve pages while they are empty.
constexpr std::array kDefinitions{
    integer(SettingId::DbVersion, "SYSTEM", "DB_VERSION", 0),
    text(SettingId::ServerUri, "SYSTEM", "SERVER_URI", kProductionBaseUrl),
    integer(SettingId::ServerTimeout, "SYSTEM", "SERVER_TIMEOUT", 5),
    integer(SettingId::CommInterface, "USER", "COMM_INTERFACE", 0),
    text(SettingId::XmlPath, "USER", "XML_PATH"),
    yesNo(SettingId::StartMinimized, "SYSTEM", "START_MINIMIZED", true),
    yesNo(SettingId::MarkWarning, "USER", "MARK_WARNING", true),
    yesNo(SettingId::PopupMessage, "USER", "POPUP_MESSAGE", true),
    SettingDefinition{SettingId::SaveZipPath, "USER", "SAVE_ZIP_PATH", SettingType::Text, {}, 0, false, true},
    yesNo(SettingId::WebServerEnabled, "SYSTEM", "WEB_SERVER_ENABLED", false),
    integer(SettingId::WebServerPort, "SYSTEM", "WEB_SERVER_PORT", 8000),
    text(SettingId::WebServerUser, "SYSTEM", "WEB_SERVER_USER"),
    secret(SettingId::WebServerPassword, "SYSTEM", "WEB_SERVER_PASSWORD"),
    text(SettingId::WebQueryUser, "SYSTEM", "WEB_QUERY_USER"),
    secret(SettingId::WebQueryPassword, "SYSTEM", "WEB_QUERY_PASSWORD"),
    text(SettingId::CommTestTaxNumber, "SYSTEM", "COMM_TEST_TAX_NUMBER"),
    text(SettingId::CommTestLoginProd, "SYSTEM", "COMM_TEST_LOGIN_PROD"),
    secret(SettingId::CommTestPasswordProd, "SYSTEM", "COMM_TEST_PASSWORD_PROD"),
    secret(SettingId::CommTestSignatureKeyProd, "SYSTEM", "COMM_TEST_SIGNATURE_KEY_PROD"),
    secret(SettingId::CommTestExchangeKeyProd, "SYSTEM", "COMM_TEST_EXCHANGE_KEY_PROD"),
    text(SettingId::CommTestLoginTest, "SYSTEM", "COMM_TEST_LOGIN_TEST"),
    secret(SettingId::CommTestPasswordTest, "SYSTEM", "COMM_TEST_PASSWORD_TEST"),
    secret(SettingId::CommTestSignatureKeyTest, "SYSTEM", "COMM_TEST_SIGNATURE_KEY_TEST"),
    secret(SettingId::CommTestExchangeKeyTest, "SYSTEM", "COMM_TEST_EXCHANGE_KEY_TEST"),
    text(SettingId::ApiVersion, "SYSTEM", "API_VERSION", "1.0"),
    // Alerts: recipients separated by commas; SMTP_SECURITY "STARTTLS" (port 587) or "TLS"
    // (implicit, port 465); EVENTS the kinds to send, separated by commas, empty for all;
    // DIGEST_HOUR the local hour of the daily digest, -1 for none; RETRY_SECONDS the first wait
    // after a failed delivery, doubled after each further failure up to half an hour.
    text(SettingId::AlertMailTo, "ALERT", "MAIL_TO"),
    text(SettingId::AlertMailFrom, "ALERT", "MAIL_FROM"),
    text(SettingId::AlertSmtpServer, "ALERT", "SMTP_SERVER"),
    integer(SettingId::AlertSmtpPort, "ALERT", "SMTP_PORT", 587),
    text(SettingId::AlertSmtpSecurity, "ALERT", "SMTP_SECURITY", "STARTTLS"),
    text(SettingId::AlertSmtpUser, "ALERT", "SMTP_USER"),
    secret(SettingId::AlertSmtpPassword, "ALERT", "SMTP_PASSWORD"),
    text(SettingId::AlertWebhookUrl, "ALERT", "WEBHOOK_URL"),
    secret(SettingId::AlertWebhookSecret, "ALERT", "WEBHOOK_SECRET"),
    text(SettingId::AlertEvents, "ALERT", "EVENTS"),
    integer(SettingId::AlertQuietMinutes, "ALERT", "QUIET_MINUTES", 60),
    integer(SettingId::AlertNotReadyMinutes, "ALERT", "NOT_READY_MINUTES", 30),
    integer(SettingId::AlertWaitingMinutes, "ALERT", "WAITING_MINUTES", 240),
    integer(SettingId::AlertDigestHour, "ALERT", "DIGEST_HOUR", 18),
    integer(SettingId::AlertRetrySeconds, "ALERT", "RETRY_SECONDS", 30),
};

// Compares each entry's id with its position: DbVersion must stand at 0, ServerUri at 1, and so
// on.
constexpr bool inEnumOrder()
{
    for (std::size_t i = 0; i < kDefinitions.size(); ++i) {
        if (static_cast<std::size_t>(kDefinitions[i].id) != i)
            return false;
    }
    return true;
}

// A key inserted in the middle of the enumeration alone shifts the ids after it and stops the
// build here, before settingDefinition could return the entry of a neighbouring key.
static_assert(inEnumOrder(), "setting definitions must follow the SettingId order");

} // namespace

std::span<const SettingDefinition> settingDefinitions()
{
    return kDefinitions;
}

const SettingDefinition& settingDefinition(SettingId id)
{
    // The id is the index: ServerTimeout has the value 2 and reads the third entry. A number cast
    // to SettingId from beyond the table makes at() throw std::out_of_range.
    return kDefinitions.at(static_cast<std::size_t>(id));
}

// Group and name must both match, so "system" with "db_version" finds DbVersion, while the right
// name under another group finds nothing. Callers have to test the result before using it.
const SettingDefinition* findSetting(std::string_view group, std::string_view name)
{
    for (const auto& def : kDefinitions) {
        if (equalsIgnoreAsciiCase(def.group, group) && equalsIgnoreAsciiCase(def.name, name))
            return &def;
    }
    return nullptr;
}

std::string_view settingTypeName(SettingType type)
{
    // There is no default label, so a compiler can warn when a new type is not handled. Text
    // leaves the switch and takes the final return, which also gives the function a result for a
    // value outside the enumeration.
    switch (type) {
    case SettingType::Integer:
        return "integer";
    case SettingType::YesNo:
        return "yes/no";
    case SettingType::Text:
        break;
    }
    return "text";
}

} // namespace fiscora::client::store
