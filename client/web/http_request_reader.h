#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/web/web_message.h"

namespace fiscora::client::web {

/// What one request may take of the server. Anything beyond is refused as soon as it is seen,
/// before the rest is read.
struct RequestLimits
{
    std::size_t maxRequestLineBytes = 8 * 1024;
    /// Request line, header lines and their line ends together (trailers of a chunked body
    /// count the same way).
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxHeaderCount = 64;
    std::size_t maxBodyBytes = 64 * 1024;
};

/// One complete request and how its connection goes on.
struct ReceivedRequest
{
    WebRequest request;
    bool keepAlive = true;
    bool acceptsGzip = false;
};

/// Reads HTTP/1.1 requests from the bytes of one connection, fed as they arrive. It holds at
/// most the unparsed rest of the current request: the head up to its limit, the body up to its
/// limit, chunk framing only until it is decoded. Requests sent back to back are read one after
/// the other.
class HttpRequestReader
{
public:
    enum class State
    {
        NeedMore, // the request is not complete yet
        Complete, // `take` hands it over
        Refused,  // the request breaks the rules or the limits: answer `refusalStatus`, then close
    };

    explicit HttpRequestReader(RequestLimits limits = {});

    /// Takes the next bytes of the connection. Feeding nothing parses bytes left over from the
    /// previous request. Bytes fed while Complete or Refused are kept (Complete) or dropped.
    State feed(std::string_view bytes);

    State state() const { return m_state; }

    /// True when nothing of a request has arrived yet.
    bool idle() const
    {
        return m_phase == Phase::Head && m_buffer.empty() && m_headerLines == 0 && !m_sawLine;
    }

    /// The head is complete, asks for "100 Continue" and its body has not arrived yet.
    bool wantsContinue() const;

    /// Marks the "100 Continue" answer as sent, so it is asked for once.
    void continueSent() { m_continueSent = true; }

    /// The HTTP status of a refusal: 400, 413, 414, 417, 431, 501 or 505.
    int refusalStatus() const { return m_refusal; }

    /// Hands over the complete request and starts reading the next one.
    ReceivedRequest take();

private:
    enum class Phase
    {
        Head,
        Body,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailer,
        Done
    };
    enum class LineResult
    {
        Line,
        More,
        TooLong
    };

    State refuse(int status);
    State parseHead();
    State parseRequestLine(std::string_view line);
    State parseHeaderLine(std::string_view line);
    State startBody();
    State parseBody();
    State parseChunks();
    /// The next line of the buffer from `m_pos`, without its line end. `maxBytes` bounds the
    /// line with its line end.
    LineResult nextLine(std::string_view& line, std::size_t maxBytes);
    void compact();

    RequestLimits m_limits;
    State m_state = State::NeedMore;
    Phase m_phase = Phase::Head;
    int m_refusal = 0;
    std::string m_buffer;
    std::size_t m_pos = 0;  // parsed up to here
    std::size_t m_scan = 0; // searched for a line end up to here
    std::size_t m_headBytes = 0;
    std::size_t m_headerLines = 0;
    bool m_sawLine = false;

    ReceivedRequest m_current;
    std::string m_version;
    bool m_haveLength = false;
    std::size_t m_length = 0;
    bool m_chunked = false;
    bool m_transferEncoding = false;
    bool m_haveContentType = false;
    bool m_closeRequested = false;
    bool m_keepAliveRequested = false;
    bool m_expectContinue = false;
    bool m_continueSent = false;
    std::size_t m_chunkLeft = 0;
};

/// Decodes %XX escapes of a path; '+' stays as it is. Malformed escapes are kept as written.
std::string decodePath(std::string_view path);

} // namespace fiscora::client::web
