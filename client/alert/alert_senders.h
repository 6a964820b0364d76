#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "client/alert/alert_outbox.h"
#include "client/alert/alert_settings.h"

namespace fiscora::client::alert {

/// How long one delivery may take: the connection, and the whole exchange.
inline constexpr long kConnectSeconds = 15;
inline constexpr long kExchangeSeconds = 60;

/// The header that carries the webhook's signature: "sha256=" and the lower-case hex HMAC-SHA256
/// of the body under the shared secret.
inline constexpr std::string_view kSignatureHeader = "X-Fiscora-Signature";

/// The header that carries the alert's id (the same on every try of one alert).
inline constexpr std::string_view kAlertIdHeader = "X-Fiscora-Alert-Id";

/// The whole mail (headers and base64 body, CRLF line ends) as it goes to the server.
std::string buildMailText(const AlertSettings& settings, const OutboxMessage& message, UtcTime date);

/// The webhook's JSON document.
std::string buildWebhookBody(const OutboxMessage& message);

/// Lower-case hex HMAC-SHA256 of `body` under `secret`.
std::string hmacSha256Hex(std::string_view secret, std::string_view body);

/// Sends the message by SMTP: STARTTLS or TLS from the start, the server's certificate and name
/// checked, login when a user is set. Throws std::runtime_error with a Hungarian text and
/// libcurl's reason (never a secret). `cancel`, when set, aborts a running exchange.
void sendMail(const AlertSettings& settings,
              const OutboxMessage& message,
              const std::atomic<bool>* cancel = nullptr);

/// POSTs the message to the webhook over HTTPS (certificate checked, no redirects), signed when
/// a secret is set; a status other than 2xx is a failure. Throws std::runtime_error as above.
void sendWebhook(const AlertSettings& settings,
                 const OutboxMessage& message,
                 const std::atomic<bool>* cancel = nullptr);

} // namespace fiscora::client::alert
