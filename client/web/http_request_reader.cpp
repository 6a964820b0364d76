/*
 * Turns a stream of bytes, cut at arbitrary points, into HTTP/1.0 and 1.1 requests. feed appends
 * to one buffer and resumes where m_phase says it stopped: head lines first, then a body of known
 * length or in chunks. Inside the parser NeedMore also means "no objection so far", so m_phase,
 * not the return value, tells whether a part is finished. Once feed reports Complete, take hands
 * out the request and resets the parser but keeps surplus bytes, which the next feed call parses.
 * A refusal ends reading and discards the buffer.
 */
#include "client/web/http_request_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace fiscora::client::web {

namespace {

// Upper limit for one chunk-size line, its extensions and line end included.
constexpr std::size_t kMaxChunkLineBytes = 1024;

// Converts ASCII letters only, so comparing header names does not depend on the locale.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

bool containsIgnoringCase(std::string_view text, std::string_view word)
{
    if (word.size() > text.size())
        return false;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at)
        if (equalsIgnoringCase(text.substr(at, word.size()), word))
            return true;
    return false;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

/// A character allowed in a method or header name.
bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

/// The comma-separated elements of a header value, blanks trimmed.
template <typename Visit>
void forEachElement(std::string_view value, Visit visit)
{
    // Empty elements between commas are visited too, so visitors must cope with them: "a,,b" gives
    // "a", "" and "b", but "a," gives only "a".
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        visit(trimmed(value.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
}

/// A decimal length; values that do not fit count as the largest one.
bool parseLength(std::string_view text, std::size_t& length)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    length = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::size_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap round to a small length. With 64
        // bits, 18446744073709551615 still fits; one more reaches this test with
        // 1844674407370955161 and digit 6, exceeds 1844674407370955160, and becomes the maximum.
        if (length > (kMax - digit) / 10) {
            length = kMax;
            return true;
        }
        length = length * 10 + digit;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = lowerAscii(c);
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

void splitTarget(std::string_view target, WebRequest& request)
{
    // An absolute target names the server too; only its path and query count.
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() >= scheme.size() && equalsIgnoringCase(target.substr(0, scheme.size()), scheme)) {
            target.remove_prefix(scheme.size());
            const std::size_t slash = target.find_first_of("/?");
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    // The split comes before decoding, so an encoded %3F stays part of the path. The query string
    // is passed on undecoded.
    const std::size_t question = target.find('?');
    request.path = decodePath(target.substr(0, question));
    // A target such as "?x" has no path of its own and gets the root.
    if (request.path.empty())
        request.path.push_back('/');
    if (question != std::string_view::npos)
        request.queryString = std::string(target.substr(question + 1));
}

} // namespace

// Decodes in a single pass: "%2541" becomes "%41" and is not decoded again. A percent sign without
// two hex digits after it, as in "%4" at the end or "%zz", is kept as it stands, and "+" is not
// turned into a blank.
std::string decodePath(std::string_view path)
{
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            const int high = hexValue(path[i + 1]);
            const int low = hexValue(path[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(path[i]);
    }
    return decoded;
}

HttpRequestReader::HttpRequestReader(RequestLimits limits)
    : m_limits(limits)
{}

HttpRequestReader::State HttpRequestReader::feed(std::string_view bytes)
{
    // Bytes that follow a refusal are dropped, since it is no longer known where a next request
    // would begin.
    if (m_state == State::Refused)
        return m_state;
    // Appended even when a request is complete but not yet taken; these bytes belong to the next
    // request and wait unparsed.
    m_buffer.append(bytes);
    if (m_state == State::Complete)
        return m_state;
    State result = State::NeedMore;
    if (m_phase == Phase::Head)
        result = parseHead();
    // parseHead returns NeedMore both for an unfinished head and for a finished one. Only a
    // changed phase shows the latter, and the body bytes already in the buffer are then read in
    // the same call.
    if (result == State::NeedMore && m_phase != Phase::Head)
        result = parseBody();
    if (result == State::NeedMore && m_phase == Phase::Done)
        result = State::Complete;
    m_state = result;
    if (m_state == State::Refused) {
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        m_pos = m_scan = 0;
    } else {
        // Done only after parsing, because the line views point into m_buffer and erasing would
        // invalidate them.
        compact();
    }
    return m_state;
}

// True while an HTTP/1.1 client that announced "100-continue" still owes body bytes. A request
// without a body, or one whose body has already arrived in full, is past these phases and gets no
// interim reply.
bool HttpRequestReader::wantsContinue() const
{
    return m_state == State::NeedMore && m_expectContinue && !m_continueSent && m_version == "HTTP/1.1"
           && (m_phase == Phase::Body || m_phase == Phase::ChunkSize);
}

// Resets the state of one request but not m_buffer, m_pos and m_scan, as the buffer may already
// hold the next request. To have that parsed, feed must be called again, if need be with no bytes.
// A new per-request field must be reset here too, or its value leaks into the next request.
ReceivedRequest HttpRequestReader::take()
{
    ReceivedRequest done = std::move(m_current);
    m_current = {};
    m_version.clear();
    m_state = State::NeedMore;
    m_phase = Phase::Head;
    m_headBytes = 0;
    m_headerLines = 0;
    m_sawLine = false;
    m_haveLength = false;
    m_length = 0;
    m_chunked = false;
    m_transferEncoding = false;
    m_haveContentType = false;
    m_closeRequested = false;
    m_keepAliveRequested = false;
    m_expectContinue = false;
    m_continueSent = false;
    m_chunkLeft = 0;
    return done;
}

HttpRequestReader::State HttpRequestReader::refuse(int status)
{
    // Records only the status; m_state changes when feed receives the returned value, so callers
    // have to pass it up.
    m_refusal = status;
    return State::Refused;
}

void HttpRequestReader::compact()
{
    if (m_pos == 0)
        return;
    // Removes the consumed bytes in one go per feed, not per line, which would move the rest of
    // the buffer each time. m_scan shifts along: position 10 and scan 25 become 0 and 15.
    m_buffer.erase(0, m_pos);
    m_scan = m_scan > m_pos ? m_scan - m_pos : 0;
    m_pos = 0;
}

HttpRequestReader::LineResult HttpRequestReader::nextLine(std::string_view& line, std::size_t maxBytes)
{
    // m_scan remembers how far the search for a line feed got, so a line arriving in small pieces
    // is not searched from its start each time.
    const std::size_t from = std::max(m_scan, m_pos);
    const std::size_t end = m_buffer.find('\n', from);
    if (end == std::string::npos) {
        m_scan = m_buffer.size();
        // maxBytes includes the line end. An unfinished line that already fills the limit cannot
        // fit any more: with a limit of 10, nine bytes still wait for a line feed and ten are too
        // long.
        return m_buffer.size() - m_pos >= maxBytes ? LineResult::TooLong : LineResult::More;
    }
    const std::size_t length = end + 1 - m_pos;
    if (length > maxBytes)
        return LineResult::TooLong;
    // A view into m_buffer, valid only until the buffer is next changed.
    line = std::string_view(m_buffer).substr(m_pos, end - m_pos);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    m_pos = end + 1;
    m_scan = m_pos;
    return LineResult::Line;
}

HttpRequestReader::State HttpRequestReader::parseHead()
{
    for (;;) {
        // Clamped at 0, as the unsigned subtraction would otherwise wrap round to a huge
        // allowance.
        const std::size_t headLeft =
            m_limits.maxHeadBytes > m_headBytes ? m_limits.maxHeadBytes - m_headBytes : 0;
        // An empty m_version marks that the request line is still to come; this also holds when
        // parsing resumes in a later feed.
        const bool requestLine = m_version.empty();
        const std::size_t lineLimit = m_limits.maxRequestLineBytes + 2;
        std::string_view line;
        const std::size_t before = m_pos;
        const LineResult got = nextLine(line, requestLine ? std::min(lineLimit, headLeft) : headLeft);
        if (got == LineResult::More)
            return State::NeedMore;
        // The status follows the limit that was in force: 414 if the request line's own limit was
        // the tighter one, 431 if the space left for the head was.
        if (got == LineResult::TooLong)
            return refuse(requestLine && lineLimit <= headLeft ? 414 : 431);
        // Blank lines before the request count as well, so an endless run of them finally ends in
        // 431.
        m_headBytes += m_pos - before;
        m_sawLine = true;
        if (requestLine) {
            if (line.empty())
                continue; // blank lines before a request are tolerated
            // The line limit above counts a CR LF line end; a bare LF leaves one byte more.
            if (line.size() > m_limits.maxRequestLineBytes)
                return refuse(414);
            if (const State s = parseRequestLine(line); s != State::NeedMore)
                return s;
            continue;
        }
        if (line.empty())
            return startBody();
        if (const State s = parseHeaderLine(line); s != State::NeedMore)
            return s;
    }
}

HttpRequestReader::State HttpRequestReader::parseRequestLine(std::string_view line)
{
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // Needs two different blanks. "GET /a HTTP/1.1" has them at 3 and 6, which makes "/a" the
    // target; "GET /a" has just one and is refused. Further blanks end up inside the target and
    // are refused below.
    if (first == std::string_view::npos || first == last)
        return refuse(400);
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!isToken(method) || target.empty() || target.find_first_of(" \t") != std::string_view::npos)
        return refuse(400);
    // "HTTP/2.0" gets 505 as an unsupported version, while text that does not start with "HTTP/"
    // is a malformed line and gets 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refuse(version.starts_with("HTTP/") ? 505 : 400);
    m_version = std::string(version);
    m_current.request.method = std::string(method);
    splitTarget(target, m_current.request);
    return State::NeedMore;
}

HttpRequestReader::State HttpRequestReader::parseHeaderLine(std::string_view line)
{
    // Raised before the comparison, so exactly maxHeaderCount lines are accepted.
    if (++m_headerLines > m_limits.maxHeaderCount)
        return refuse(431);
    // front() needs a non-empty line; parseHead has already taken the empty one as the end of the
    // head.
    if (line.front() == ' ' || line.front() == '\t')
        return refuse(400); // folded header lines are not accepted
    const std::size_t colon = line.find(':');
    // A blank before the colon, as in "Content-Length : 5", is not a token character and leads to
    // 400, as does an empty name.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
        return refuse(400);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    WebRequest& request = m_current.request;
    if (equalsIgnoringCase(name, "Content-Length")) {
        std::size_t length = 0;
        // Repeating the same length is tolerated. Two different ones are refused, because the end
        // of the body would be ambiguous.
        if (!parseLength(value, length) || (m_haveLength && length != m_length))
            return refuse(400);
        m_haveLength = true;
        m_length = length;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        // The last coding named decides: "gzip, chunked" sets the flag, "chunked, gzip" clears it
        // and startBody answers 501. A repeated header starts afresh.
        m_chunked = false;
        forEachElement(value, [this](std::string_view coding) {
            if (!coding.empty())
                m_chunked = equalsIgnoringCase(coding, "chunked");
        });
        m_transferEncoding = true;
    } else if (equalsIgnoringCase(name, "Connection")) {
        forEachElement(value, [this](std::string_view option) {
            if (equalsIgnoringCase(option, "close"))
                m_closeRequested = true;
            else if (equalsIgnoringCase(option, "keep-alive"))
                m_keepAliveRequested = true;
        });
    } else if (equalsIgnoringCase(name, "Content-Type")) {
        // The first Content-Type wins, as does the first Authorization below; repeats are ignored.
        if (!m_haveContentType) {
            request.contentType = std::string(value);
            m_haveContentType = true;
        }
    } else if (equalsIgnoringCase(name, "Authorization")) {
        if (!request.authorization)
            request.authorization = std::string(value);
    } else if (equalsIgnoringCase(name, "Expect")) {
        if (equalsIgnoringCase(value, "100-continue"))
            m_expectContinue = true;
        else
            return refuse(417);
    } else if (equalsIgnoringCase(name, "Accept-Encoding")) {
        forEachElement(value, [this](std::string_view coding) {
            const std::string_view codingName = trimmed(coding.substr(0, coding.find(';')));
            // "gzip;q=0" is a refusal, whereas "gzip;q=0.5" is not, hence the second test for the
            // decimal point.
            const bool refused = containsIgnoringCase(coding, "q=0") && !containsIgnoringCase(coding, "q=0.");
            if (equalsIgnoringCase(codingName, "gzip") && !refused)
                m_current.acceptsGzip = true;
        });
    }
    // Other headers are checked for form and counted, but their values are not kept.
    return State::NeedMore;
}

HttpRequestReader::State HttpRequestReader::startBody()
{
    const bool http11 = m_version == "HTTP/1.1";
    // HTTP/1.1 keeps the connection unless "close" was sent, HTTP/1.0 only on "keep-alive";
    // "close" wins if both appear.
    m_current.keepAlive = !m_closeRequested && (http11 || m_keepAliveRequested);
    if (m_transferEncoding) {
        if (!m_chunked)
            return refuse(501);
        // A length beside a transfer coding is ignored, and the connection not reused after it.
        if (m_haveLength)
            m_current.keepAlive = false;
        m_phase = Phase::ChunkSize;
        return State::NeedMore;
    }
    // Refuses on the announced length alone, without waiting for the body to arrive.
    if (m_haveLength && m_length > m_limits.maxBodyBytes)
        return refuse(413);
    // No length and no transfer coding: the request has no body.
    m_phase = m_haveLength && m_length > 0 ? Phase::Body : Phase::Done;
    return State::NeedMore;
}

HttpRequestReader::State HttpRequestReader::parseBody()
{
    if (m_phase == Phase::Body) {
        // The body stays in the buffer until it is there in full, then it is copied once.
        if (m_buffer.size() - m_pos < m_length)
            return State::NeedMore;
        m_current.request.body = m_buffer.substr(m_pos, m_length);
        m_pos += m_length;
        m_scan = m_pos;
        m_phase = Phase::Done;
        return State::NeedMore;
    }
    return parseChunks();
}

HttpRequestReader::State HttpRequestReader::parseChunks()
{
    std::string& body = m_current.request.body;
    // m_phase and m_chunkLeft survive between feed calls, so the loop resumes in mid-chunk. It
    // does not run at all when the phase is already Done, as for a request without a body.
    while (m_phase != Phase::Done) {
        std::string_view line;
        const std::size_t before = m_pos;
        switch (m_phase) {
        case Phase::ChunkSize: {
            const LineResult got = nextLine(line, kMaxChunkLineBytes);
            if (got == LineResult::More)
                return State::NeedMore;
            if (got == LineResult::TooLong)
                return refuse(400);
            std::size_t size = 0;
            std::size_t digits = 0;
            for (; digits < line.size() && hexValue(line[digits]) >= 0; ++digits) {
                // Checked before each multiplication, so a long row of digits is stopped soon
                // after passing the limit. "1A;x=1" gives 1, then 1 * 16 + 10 = 26, and the
                // extension after the semicolon is ignored.
                if (size > m_limits.maxBodyBytes)
                    return refuse(413);
                size = size * 16 + static_cast<std::size_t>(hexValue(line[digits]));
            }
            const std::string_view rest = trimmed(line.substr(digits));
            if (digits == 0 || (!rest.empty() && rest.front() != ';'))
                return refuse(400);
            // The subtraction cannot wrap, since this same check keeps the body within the limit.
            // With a limit of 100 and 90 bytes received, a chunk of 11 is refused before its data
            // is read.
            if (size > m_limits.maxBodyBytes - body.size())
                return refuse(413);
            m_chunkLeft = size;
            // A chunk of size 0 ends the data; only trailer lines may follow.
            m_phase = size == 0 ? Phase::Trailer : Phase::ChunkData;
            break;
        }
        case Phase::ChunkData: {
            // Takes whatever part of the chunk has arrived, so a large chunk need not gather in
            // the buffer first.
            const std::size_t take = std::min(m_chunkLeft, m_buffer.size() - m_pos);
            body.append(m_buffer, m_pos, take);
            m_pos += take;
            m_scan = m_pos;
            m_chunkLeft -= take;
            if (m_chunkLeft > 0)
                return State::NeedMore;
            m_phase = Phase::ChunkDataEnd;
            break;
        }
        case Phase::ChunkDataEnd: {
            // Two bytes leave room for CR LF or a bare LF only. Other bytes here mean that the
            // chunk was longer than its stated size.
            const LineResult got = nextLine(line, 2);
            if (got == LineResult::More)
                return State::NeedMore;
            if (got == LineResult::TooLong || !line.empty())
                return refuse(400);
            m_phase = Phase::ChunkSize;
            break;
        }
        case Phase::Trailer: {
            // Trailer lines draw on the same byte and line allowances as the head, so they cannot
            // be used to go on without end. Their content is dropped.
            const std::size_t headLeft =
                m_limits.maxHeadBytes > m_headBytes ? m_limits.maxHeadBytes - m_headBytes : 0;
            const LineResult got = nextLine(line, headLeft);
            if (got == LineResult::More)
                return State::NeedMore;
            if (got == LineResult::TooLong)
                return refuse(431);
            m_headBytes += m_pos - before;
            if (line.empty()) {
                m_phase = Phase::Done;
                break;
            }
            if (++m_headerLines > m_limits.maxHeaderCount)
                return refuse(431);
            break;
        }
        // Not reached: feed handles Head, parseBody handles Body, and Done ends the loop. They are
        // listed so that the switch covers each phase.
        case Phase::Head:
        case Phase::Body:
        case Phase::Done:
            break;
        }
    }
    return State::NeedMore;
}

} // namespace fiscora::client::web
