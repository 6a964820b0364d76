#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/nav/invoice_service.h"

namespace fiscora::client::pipeline {

/// Why the authority refused a submission, as the log and the user read it: the error code and
/// message of a reply, with the HTTP status of a refusal of 400 or above.
std::string refusalReason(const nav::NavResult& result);

/// An exchange that failed, for the log: "<operation>: HTTP <status> <error code> <message>".
std::string exchangeFailure(std::string_view operation, const nav::NavResult& result);

/// The reply a refused row keeps: the reply, else the body of the HTTP refusal; none when empty.
std::optional<std::string> refusalReply(const nav::NavResult& result);

} // namespace fiscora::client::pipeline
