/*
 * Writes exchanges with the service to a trace file. appendTraceRecord has formatTraceRecord build
 * the whole record in memory, which sends the request through maskPasswordHash, and then appends
 * it in one go. The masking works on plain text rather than on a parsed tree, so it also handles a
 * request that is not well-formed.
 */
#include "client/nav/trace_file.h"

#include <fcntl.h>

#include "common/unique_fd.h"

namespace fiscora::client::nav {
namespace {

constexpr std::string_view kElement = "passwordHash";

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.' || c == ':';
}

// Position just after the '>' of the start tag of a passwordHash element that begins at `lt`
// ("<passwordHash ...>" or "<prefix:passwordHash ...>"), or npos when the tag at `lt` is not one
// or is an empty-element tag.
std::size_t passwordHashContentStart(std::string_view xml, std::size_t lt)
{
    std::size_t nameEnd = lt + 1;
    while (nameEnd < xml.size() && isNameChar(xml[nameEnd]))
        ++nameEnd;
    const std::string_view name = xml.substr(lt + 1, nameEnd - lt - 1);
    const std::size_t colon = name.rfind(':');
    // Cuts at the last colon, so "ns:passwordHash" and "passwordHash" both match while
    // "passwordHashes" does not. The comparison is case-sensitive.
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local != kElement)
        return std::string_view::npos;
    const std::size_t gt = xml.find('>', nameEnd);
    // A tag without its '>' or one closed by "/>" has no content to mask.
    if (gt == std::string_view::npos || xml[gt - 1] == '/')
        return std::string_view::npos;
    return gt + 1;
}

std::string markerLine(std::string_view what, UtcTime (*clock)())
{
    return "------------- [" + formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", clock(), Zone::Local) + " - "
           + std::string(what) + "] -------------\r\n";
}

} // namespace

std::string maskPasswordHash(std::string_view requestXml)
{
    std::string masked(requestXml);
    std::size_t at = 0;
    while ((at = masked.find('<', at)) != std::string::npos) {
        const std::size_t start = passwordHashContentStart(masked, at);
        if (start == std::string::npos) {
            ++at;
            continue;
        }
        const std::size_t end = masked.find("</", start);
        // Without an end tag everything up to the end of the text is masked, so a request cut
        // short does not show part of the hash.
        const std::size_t stop = end == std::string::npos ? masked.size() : end;
        for (std::size_t i = start; i < stop; ++i)
            masked[i] = '*';
        // Overwriting byte for byte keeps the length, so positions stay valid. The search goes on
        // at the end tag, whose '/' is no name character; it therefore matches nothing and is
        // stepped over.
        at = stop;
    }
    return masked;
}

std::string formatTraceRecord(std::string_view requestXml,
                              std::string_view replyXml,
                              int responseCode,
                              UtcTime (*clock)())
{
    std::string record = markerLine("Request", clock);
    record += maskPasswordHash(requestXml);
    record += "\r\n";
    record += markerLine("Response", clock);
    record += replyXml;
    record += "\r\n";
    record += markerLine("ResponseCode", clock);
    record += std::to_string(responseCode);
    record += "\r\n";
    return record;
}

void appendTraceRecord(const std::filesystem::path& folder,
                       std::string_view requestXml,
                       std::string_view replyXml,
                       int responseCode)
{
    const std::string record = formatTraceRecord(requestXml, replyXml, responseCode);
    // O_APPEND puts each write at the current end of the file, so earlier records are kept. The
    // mode applies only when the file is created.
    const UniqueFd fd(
        ::open((folder / kTraceFileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.valid())
        writeAll(fd.get(), record);
}

} // namespace fiscora::client::nav
