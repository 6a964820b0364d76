#pragma once

namespace fiscora::server::registry {

/// Shuts the Firebird client library down before the program ends: closes what is still attached
/// and stops the library's threads (network helpers, the embedded engine's workers), so that the
/// embedded engine ends cleanly and nothing runs while the process tears down. Call it once, last
/// thing in main, when no Database object is left. Errors are ignored.
void shutdownClientLibrary() noexcept;

} // namespace fiscora::server::registry
