#pragma once

#include "common/unique_fd.h"

namespace fiscora {

/// SIGTERM and SIGINT end both programs the way their terminate message does. They are blocked
/// in every thread and read through a descriptor by the program's event loop.

/// Blocks the end signals for the calling thread and every thread it starts later. Call first
/// thing in main, before any thread exists.
void blockEndSignals();

/// A descriptor that becomes readable when an end signal is pending (the signals must be blocked).
UniqueFd openEndSignalDescriptor();

/// Reads away every pending end signal; true when there was at least one.
bool takeEndSignals(int descriptor);

} // namespace fiscora
