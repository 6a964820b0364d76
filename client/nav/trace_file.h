#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/date_time.h"

namespace fiscora::client::nav {

/// Name of the trace file in the program folder.
inline constexpr std::string_view kTraceFileName = "Fiscora.log";

/// The request text with the text of every `passwordHash` element (with or without a namespace
/// prefix) replaced by as many asterisks, so that a written-down request never carries the
/// credential the authority accepts in place of the password. Everything else, length included,
/// stays as it was. Use it wherever a request is stored, traced, exported or shown.
std::string maskPasswordHash(std::string_view requestXml);

/// One trace record: three marker lines with the local time at which each is written, the
/// request (masked), the reply and the status code, every line ending in CR LF.
std::string formatTraceRecord(std::string_view requestXml,
                              std::string_view replyXml,
                              int responseCode,
                              UtcTime (*clock)() = nowUtc);

/// Appends a trace record to `folder`/Fiscora.log, creating the file when absent. Failures to
/// open or write are ignored.
void appendTraceRecord(const std::filesystem::path& folder,
                       std::string_view requestXml,
                       std::string_view replyXml,
                       int responseCode);

} // namespace fiscora::client::nav
