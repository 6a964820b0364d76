#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora::tools::navsim {

/// Faults the simulator can be told to show on its next API calls.
enum class FaultKind
{
    Http500,   // HTTP 500, empty body, request not processed
    Status,    // the given HTTP status, empty body, request not processed
    Delay,     // request processed, reply held back for the given time
    Empty,     // request processed, HTTP 200 with an empty body
    Malformed, // request processed, the reply cut in half (not well-formed)
    Prefixed,  // request processed, every reply element written with the prefix "ns2:"
    Error,     // funcCode "ERROR" (errorCode SIMULATED_ERROR), request not processed
    Lost       // request processed, the connection closed after the reply headers (no body)
};

struct Fault
{
    FaultKind kind = FaultKind::Http500;
    int count = 1;                      // how many API calls show it
    int status = 500;                   // Status
    std::chrono::milliseconds delay{0}; // Delay
    std::string operation;              // only calls of this operation show it; empty: any call
};

/// The name used on the control endpoint and in the request log ("http500", "status", "delay",
/// "empty", "malformed", "prefixed", "error", "lost").
std::string_view faultName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(std::string_view name);

/// Pending faults, first come first served; thread-safe.
class FaultQueue
{
public:
    void push(const Fault& fault);

    /// The fault an API call of `operation` shows (one use of the first pending fault that applies
    /// to it), or nullopt.
    std::optional<Fault> take(std::string_view operation = {});

    void clear();

    /// The number of API calls that will still show a fault.
    int pending() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Fault> m_faults;
};

} // namespace fiscora::tools::navsim
