// The status web service's request handler: any method, path, query string, headers, Basic
// credentials and form body. Whatever comes, the status table and an invoice's answer go out only
// to the credentials that the settings name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/web/request_parameters.h"
#include "client/web/status_handler.h"
#include "common/base64.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace fiscora::client::web;

constexpr std::string_view kTableMark = "<tr><td>TABLE-OF-INVOICES</td></tr>";
constexpr std::string_view kJsonMark = "{\"invoice\":\"JSON-OF-ONE-INVOICE\"}";

// Answers with fixed marks, so a mark found in a response body proves which answer went out. The
// page and the query have different credentials, so a login for one does not count as a login for
// the other.
class FixedSource final : public StatusSource
{
public:
    explicit FixedSource(PageAccess::Mode mode)
        : m_mode(mode)
    {}

    PageAccess pageAccess() override { return {m_mode, "page", "page-secret"}; }

    QueryCredentials queryCredentials() override { return {"query", "query-secret"}; }

    std::string statusTable() override { return std::string(kTableMark); }

    std::string invoiceStatusJson(std::string_view, std::string_view) override
    {
        return std::string(kJsonMark);
    }

private:
    PageAccess::Mode m_mode;
};

// Parses the header and compares user and password exactly; a missing or unparsable header counts
// as no credentials.
bool carries(const std::optional<std::string>& authorization,
             std::string_view user,
             std::string_view password)
{
    if (!authorization)
        return false;
    const auto credentials = parseBasicAuthorization(*authorization);
    return credentials && credentials->user == user && credentials->password == password;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fiscora::fuzz::FuzzInput input(data, size);
    // The bits choose the shape of the request. For example 52 (4 + 16 + 32) gives password mode,
    // POST, the form content type and a raw authorization text.
    const std::uint8_t flags = input.byte();
    const auto mode = (flags & 1) ? PageAccess::Mode::Refuse : PageAccess::Mode::Password;
    WebRequest request;
    // Bit 4 wins over bit 8: with both set the method is POST and no text is taken for it.
    request.method = (flags & 4) ? "POST" : (flags & 8) ? std::string(input.text()) : "GET";
    request.path = std::string(input.text());
    request.queryString = std::string(input.text());
    request.contentType = (flags & 16) ? "application/x-www-form-urlencoded" : std::string(input.text());
    if (flags & 32) {
        // Credentials as a client sends them (user and password from the input), or raw.
        const std::string user(input.text());
        const std::string password(input.text());
        request.authorization = (flags & 64) ? "Basic " + fiscora::base64Encode(user + ":" + password)
                                             : std::string(input.text());
    }
    request.body = std::string(input.rest());

    FixedSource source(mode);
    const WebResponse response = handleStatusRequest(request, source);
    // In Refuse mode the table may not appear at all, not even for the right page credentials.
    if (response.body.find(kTableMark) != std::string::npos)
        FUZZ_CHECK(mode == PageAccess::Mode::Password
                   && carries(request.authorization, "page", "page-secret"));
    // The mode plays no part here: the JSON answer depends on the query credentials alone.
    if (response.body.find(kJsonMark) != std::string::npos)
        FUZZ_CHECK(carries(request.authorization, "query", "query-secret"));
    FUZZ_CHECK(response.status == 200 || response.status == 302 || response.status == 401);

    // Called directly as well, so these helpers get the input whichever way the handler answered.
    const ParameterList parameters = requestParameters(request);
    findParameter(parameters, "taxNumber");
    percentDecode(request.body, true);
    isFormUrlEncoded(request.contentType);
    return 0;
}
