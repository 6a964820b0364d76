/*
 * Turns one parsed web request into one response, keeping nothing between requests.
 * handleStatusRequest sends a GET to the page branch and a POST to /queryInvoice to the JSON
 * branch. Both branches take the accepted credentials from the StatusSource and compare them with
 * those decoded from the Authorization header. The page branch answers a failed check with 401,
 * while the JSON branch gives the same empty response as for an unhandled request.
 */
#include "client/web/status_handler.h"

#include <optional>

#include "client/web/request_parameters.h"
#include "client/web/status_page.h"
#include "common/text_codec.h"

namespace fiscora::client::web {

namespace {

constexpr std::string_view kHtml = "text/html";
constexpr std::string_view kJson = "application/json";

WebResponse noContent()
{
    WebResponse response;
    response.contentType = kHtml;
    return response;
}

WebResponse redirectToStatusPage()
{
    WebResponse response;
    response.status = 302;
    response.location = redirectLocation();
    return response;
}

WebResponse unauthorized()
{
    WebResponse response;
    response.status = 401;
    response.contentType = kHtml;
    response.wwwAuthenticate = unauthorizedChallenge();
    response.body = unauthorizedBody();
    return response;
}

bool credentialsMatch(const std::optional<BasicCredentials>& given,
                      std::string_view user,
                      std::string_view password)
{
    // Nullopt stands for no header, another scheme or a value that does not decode; none of these
    // reaches the comparisons.
    if (!given)
        return false;
    // Both comparisons always run, so the time taken does not tell which one failed.
    const bool userMatches = constantTimeEquals(given->user, user);
    const bool passwordMatches = constantTimeEquals(given->password, password);
    return userMatches && passwordMatches;
}

std::optional<BasicCredentials> requestCredentials(const WebRequest& request)
{
    if (!request.authorization)
        return std::nullopt;
    return parseBasicAuthorization(*request.authorization);
}

bool pagePasses(const WebRequest& request, StatusSource& source)
{
    const PageAccess access = source.pageAccess();
    switch (access.mode) {
    // Returns before any comparison, because empty stored credentials would otherwise equal an
    // empty user name and password sent by the client.
    case PageAccess::Mode::Refuse:
        return false;
    case PageAccess::Mode::Password:
        break;
    }
    return credentialsMatch(requestCredentials(request), access.user, access.password);
}

WebResponse answerPageRequest(const WebRequest& request, StatusSource& source)
{
    if (request.path == "/")
        return redirectToStatusPage();
    if (!pagePasses(request, source))
        return unauthorized();
    // Relies on path excluding the query string: the redirect target "/query?page=1&row=20"
    // reaches the status page only when path is just "/query".
    if (request.path != "/query")
        return noContent();
    WebResponse response;
    response.contentType = kHtml;
    response.body = statusPage(source.statusTable());
    return response;
}

WebResponse answerInvoiceQuery(const WebRequest& request, StatusSource& source)
{
    const QueryCredentials accepted = source.queryCredentials();
    if (accepted.user.empty() || accepted.password.empty())
        return noContent();
    // No 401 here: wrong credentials and missing parameters look alike to the client. An unknown
    // invoice differs, as its empty body goes out as application/json.
    if (!credentialsMatch(requestCredentials(request), accepted.user, accepted.password))
        return noContent();
    const ParameterList parameters = requestParameters(request);
    // The query string's fields come before the body's and the first match wins, so taxNumber=1 in
    // the URL hides taxNumber=2 in the body.
    const std::optional<std::string> taxNumber = findParameter(parameters, "taxNumber");
    const std::optional<std::string> invoiceNumber = findParameter(parameters, "invoiceNumber");
    if (!taxNumber || taxNumber->empty() || !invoiceNumber || invoiceNumber->empty())
        return noContent();
    WebResponse response;
    response.contentType = kJson;
    response.body = source.invoiceStatusJson(*taxNumber, *invoiceNumber);
    return response;
}

} // namespace

std::string redirectLocation()
{
    return "/query?page=1&row=20";
}

std::string unauthorizedBody()
{
    return utf8ToCp1250("<html>Felhasználói azonosítás szükséges</html>");
}

std::string unauthorizedChallenge()
{
    return utf8ToCp1250("Basic realm=\"Kérem adja meg a Fiscora-ban beállított nevet és jelszót!\"");
}

WebResponse handleStatusRequest(const WebRequest& request, StatusSource& source)
{
    if (request.method == "GET")
        return answerPageRequest(request, source);
    if (request.method == "POST" && request.path == "/queryInvoice")
        return answerInvoiceQuery(request, source);
    return noContent();
}

} // namespace fiscora::client::web
