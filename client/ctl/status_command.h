#pragma once

#include <optional>

#include "client/ctl/ctl_commands.h"

namespace fiscora::client::ctl {

/// Exit codes of `fiscoractl status`, for monitoring.
inline constexpr int kStatusReady = 0;
inline constexpr int kStatusNotReady = 1;
inline constexpr int kStatusNotRunning = 2;

/// The process that holds the client's single-instance lock; pid 0 when it is known only that
/// the lock is held.
struct ClientProcess
{
    long pid = 0;
};

/// The running client of this user, found through its single-instance lock without taking it.
std::optional<ClientProcess> runningClient();

/// status: readiness, drop folder, invoices by state, the oldest waiting one, the last exchange.
void addStatusCommand(CommandTable& table);

} // namespace fiscora::client::ctl
