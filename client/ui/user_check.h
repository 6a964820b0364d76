#pragma once

#include <string>
#include <string_view>

#include "client/nav/invoice_service.h"
#include "client/store/store_types.h"
#include "common/user_port.h"

namespace fiscora::client::ui {

/// `TestTechnicalUsers` for one user: one token exchange with the user's tax number, login,
/// password, signing key and exchange key against `serverUri` in interface version `apiVersion`
/// ("3.0", else 1.0), with the software identity without
/// its developer tax number, in worker-thread mode (events run through `events` while it waits).
/// True when the authority accepted the credentials and the token decrypted to the token shape,
/// so a wrong exchange key fails too. A reply that is not XML counts as a failure.
bool TestTechnicalUser(const store::TechnicalUser& user,
                       std::string_view serverUri,
                       std::string_view apiVersion,
                       const store::TSoftwareIDRecord& identity,
                       UserPort* events);

/// The list entry of a tested user: "%s - %s (%s)" with tax number, supplier name and "OK" or "Hiba".
std::string testedUserLabel(const store::TechnicalUser& user, bool ok);

} // namespace fiscora::client::ui
