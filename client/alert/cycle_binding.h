#pragma once

#include "client/alert/alert_service.h"
#include "client/pipeline/invoice_cycle.h"

namespace fiscora::client::alert {

/// Hands what every tick of the cycle found to the alerts.
inline void bindAlerts(pipeline::InvoiceCycle& cycle, AlertService& alerts)
{
    cycle.onTickEnded = [&alerts](const pipeline::TickOutcome& outcome) {
        alerts.tickEnded({.ready = outcome.ready,
                          .readinessMessage = outcome.readinessMessage,
                          .commError = outcome.commError,
                          .exchanged = outcome.exchanged});
    };
}

} // namespace fiscora::client::alert
