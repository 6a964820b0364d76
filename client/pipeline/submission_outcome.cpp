/*
 * Judges how a manageInvoice ended and puts failures into words. classifySubmission tests for
 * acceptance, then for an HTTP 4xx, then for a readable error reply; whatever fits none of these
 * is Unknown, so a doubtful case is not taken for a refusal. The text functions read the same
 * NavResult, and refusalExplained is shared by both sides, so the reason shown rests on the same
 * test as the classification. Nothing here keeps state or touches the store.
 */
#include "client/pipeline/submission_outcome.h"

#include <algorithm>
#include <array>

#include "client/pipeline/submission.h"
#include "common/text_codec.h"

namespace fiscora::client::pipeline {
namespace {

// Error codes of a refusal that says the request itself is wrong: sending it again cannot help.
bool isRequestFault(std::string_view errorCode)
{
    // A code missing from this list, an empty one included, counts as a refusal that may pass, so
    // adding a code ends the resending for it. The array size must equal the number of entries: a
    // spare element would be an empty string and match an empty error code.
    static constexpr std::array<std::string_view, 13> kCodes{"INVALID_REQUEST",
                                                             "SCHEMA_VIOLATION",
                                                             "INVALID_XML",
                                                             "INVALID_ROOT_ELEMENT",
                                                             "MISSING_BLOCK",
                                                             "INVALID_INVOICE_BASE64",
                                                             "INVALID_INVOICE_XML",
                                                             // version 3.0
                                                             "INDEX_NOT_SEQUENTIAL",
                                                             "INVALID_REQUEST_VERSION",
                                                             "INVALID_HEADER_VERSION",
                                                             "REQUEST_VERSION_NOT_ALLOWED",
                                                             "INVALID_PASSWORD_HASH_CRYPTO",
                                                             "INVALID_REQUEST_SIGNATURE_HASH_CRYPTO"};
    const std::string code = asciiUpper(trimBlanks(errorCode));
    return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

// HTTP refusals that may pass: authentication, a wrong path, time-out, conflict, too many requests.
bool isPassingHttpRefusal(std::int32_t status)
{
    // Counts only when no error reply explains the refusal. A bare 400 or 422 is not listed and so
    // is final.
    return status == 401 || status == 403 || status == 404 || status == 405 || status == 407 || status == 408
           || status == 409 || status == 425 || status == 429;
}

// A refusal of HTTP 400 or above whose error reply could be read.
bool refusalExplained(const nav::NavResult& result)
{
    return result.ResponseCode != 200 && !result.RefusalXml.empty() && !trimBlanks(result.ErrorCode).empty();
}

} // namespace

// Code "INVALID_XML" with message "x" gives "INVALID_XML: x" for a 200 reply and "HTTP 400
// INVALID_XML: x" for an explained 400. A missing code or message drops the colon too.
std::string refusalReason(const nav::NavResult& result)
{
    const auto codeAndMessage = [&] {
        std::string reason = result.ErrorCode;
        if (!result.Message.empty())
            reason += (reason.empty() ? "" : ": ") + result.Message;
        return reason;
    };
    if (result.ResponseCode == 200) {
        const std::string reason = codeAndMessage();
        // The reason is never empty, even when the reply gives neither code nor message.
        return reason.empty() ? "ERROR" : reason;
    }
    // `HttpStatus` is 0 when no HTTP status was recorded; `ResponseCode` then takes its place.
    const std::string status =
        "HTTP " + std::to_string(result.HttpStatus != 0 ? result.HttpStatus : result.ResponseCode);
    return refusalExplained(result) ? status + " " + codeAndMessage() : status;
}

std::string exchangeFailure(std::string_view operation, const nav::NavResult& result)
{
    return std::string(operation) + ": HTTP " + std::to_string(result.ResponseCode) + " " + result.ErrorCode
           + " " + result.Message;
}

// The reply a refused row keeps: the reply, else the body of the HTTP refusal; none when empty.
std::optional<std::string> refusalReply(const nav::NavResult& result)
{
    if (!result.ReplyXml.empty())
        return result.ReplyXml;
    if (!result.RefusalXml.empty())
        return result.RefusalXml;
    return std::nullopt;
}

SendOutcome classifySubmission(const nav::NavResult& result,
                               bool accepted,
                               bool readable,
                               const std::string& transactionId)
{
    // Acceptance without a transaction id cannot be followed up, yet the invoice may be stored at
    // the authority, so it must be looked up and not simply sent again.
    if (accepted)
        return trimBlanks(transactionId).empty() ? SendOutcome::Unknown : SendOutcome::Accepted;
    const std::int32_t refusal = result.HttpStatus;
    // A 5xx is left out on purpose and falls through to Unknown, since the server may have
    // processed the request before failing.
    if (refusal >= 400 && refusal < 500) {
        // Not processed. An error reply names the reason (version 3.0); else the status tells.
        if (refusalExplained(result))
            return isRequestFault(result.ErrorCode) ? SendOutcome::Refused : SendOutcome::RefusedForNow;
        // Reached only without a usable error code. A 401 whose reply says "SCHEMA_VIOLATION" has
        // already ended as Refused above, although 401 by itself may pass.
        return isPassingHttpRefusal(refusal) ? SendOutcome::RefusedForNow : SendOutcome::Refused;
    }
    // A refusal is believed only from a well-formed, non-empty reply that says "ERROR" itself; a
    // damaged reply proves nothing and stays Unknown.
    if (result.ResponseCode == 200 && readable && !result.ReplyXml.empty()
        && asciiUpper(trimBlanks(result.FuncCode)) == "ERROR")
        return isRequestFault(result.ErrorCode) ? SendOutcome::Refused : SendOutcome::RefusedForNow;
    return SendOutcome::Unknown;
}

} // namespace fiscora::client::pipeline
