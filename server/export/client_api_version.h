#pragma once

#include <filesystem>

namespace fiscora::server::exporter {

/// Whether the client of this program folder speaks version 3.0 of the authority's interface
/// (SYSTEM / API_VERSION "3.0" in its store, Fiscora.db), so that the export pass builds 3.0
/// invoice data. Read at every pass, so a running service follows a change. A store that is
/// missing or cannot be read counts as 1.0: the client takes 1.0 documents in either version.
bool clientSpeaksApi3(const std::filesystem::path& programFolder);

} // namespace fiscora::server::exporter
