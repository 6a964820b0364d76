#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fiscora::client::store {

/// How a setting's value is held: integers and yes/no values in int_value (yes = not 0), text
/// in str_value.
enum class SettingType
{
    Integer,
    YesNo,
    Text
};

/// Every key of the `settings` table. A new key goes last (the settings cache is sized by the
/// last one).
enum class SettingId
{
    DbVersion,
    ServerUri,
    ServerTimeout,
    CommInterface,
    XmlPath,
    StartMinimized,
    MarkWarning,
    PopupMessage,
    SaveZipPath,
    WebServerEnabled,
    WebServerPort,
    WebServerUser,
    WebServerPassword,
    WebQueryUser,
    WebQueryPassword,
    CommTestTaxNumber,
    CommTestLoginProd,
    CommTestPasswordProd,
    CommTestSignatureKeyProd,
    CommTestExchangeKeyProd,
    CommTestLoginTest,
    CommTestPasswordTest,
    CommTestSignatureKeyTest,
    CommTestExchangeKeyTest,
    ApiVersion,
    // The alerts by e-mail and webhook (group ALERT).
    AlertMailTo,
    AlertMailFrom,
    AlertSmtpServer,
    AlertSmtpPort,
    AlertSmtpSecurity,
    AlertSmtpUser,
    AlertSmtpPassword,
    AlertWebhookUrl,
    AlertWebhookSecret,
    AlertEvents,
    AlertQuietMinutes,
    AlertNotReadyMinutes,
    AlertWaitingMinutes,
    AlertDigestHour,
    AlertRetrySeconds,
};

/// A key with its place, type and default. `secret` keys are stored sealed. A text key whose
/// default is the program folder has `defaultIsProgramFolder` set (its `defaultText` is empty).
struct SettingDefinition
{
    SettingId id;
    std::string_view group;
    std::string_view name;
    SettingType type;
    std::string_view defaultText;
    std::int64_t defaultNumber;
    bool secret;
    bool defaultIsProgramFolder;
};

/// The complete list of keys, in the order of the SettingId enumeration.
std::span<const SettingDefinition> settingDefinitions();

const SettingDefinition& settingDefinition(SettingId id);

/// The key of a group and name (ASCII case ignored); nullptr for an unknown key.
const SettingDefinition* findSetting(std::string_view group, std::string_view name);

/// The type's name as users see it ("integer", "yes/no", "text").
std::string_view settingTypeName(SettingType type);

} // namespace fiscora::client::store
