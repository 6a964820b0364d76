#pragma once

#include <string>
#include <string_view>

#include "client/web/web_message.h"

namespace fiscora::client::web {

/// What the page credentials allow.
struct PageAccess
{
    enum class Mode
    {
        Password, // Basic credentials must match `user` and `password`
        Refuse,   // user name or password empty or unreadable: every page request is refused
    };
    Mode mode = Mode::Refuse;
    std::string user;
    std::string password;
};

/// The user name and password the JSON endpoint accepts; either empty: it answers no request.
struct QueryCredentials
{
    std::string user;
    std::string password;
};

/// Where the handler gets its settings and data. The data module's implementation reads the
/// store under the store lock; every call may come from any connection thread.
class StatusSource
{
public:
    virtual ~StatusSource() = default;

    virtual PageAccess pageAccess() = 0;
    virtual QueryCredentials queryCredentials() = 0;

    /// `GetWebStatusTable`: the HTML table of every stored invoice, Windows-1250.
    virtual std::string statusTable() = 0;

    /// `GetInvoiceStatusJSON`: the JSON document of one invoice, or empty text when no row
    /// matches. The arguments are the request's parameter bytes as sent.
    virtual std::string invoiceStatusJson(std::string_view taxNumber, std::string_view invoiceNumber) = 0;
};

/// Texts of the answers, in Windows-1250 as they go on the wire.
std::string redirectLocation();
std::string unauthorizedBody();
std::string unauthorizedChallenge();

/// The request handler of the status web service: the dispatch table, in its order.
///  1. GET "/": 302 to "/query?page=1&row=20", no credentials asked.
///  2. GET of any other path: page credentials, else 401 with its challenge.
///  3. GET "/query": the status page.
///  4. GET of any other path: 200, text/html, no content.
///  5. POST "/queryInvoice" with the JSON credentials and both parameters: the JSON answer.
///  6. Anything else: 200, text/html, no content.
WebResponse handleStatusRequest(const WebRequest& request, StatusSource& source);

} // namespace fiscora::client::web
