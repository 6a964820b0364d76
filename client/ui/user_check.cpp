#include "client/ui/user_check.h"

#include "client/nav/invoice_api.h"
#include "common/authority_endpoints.h"
#include "common/text_codec.h"

namespace fiscora::client::ui {

bool TestTechnicalUser(const store::TechnicalUser& user,
                       std::string_view serverUri,
                       std::string_view apiVersion,
                       const store::TSoftwareIDRecord& identity,
                       UserPort* events)
{
    // Time-out, transport and trace keep the service's own defaults: 5 seconds, worker thread,
    // no trace file.
    nav::TInvoiceService service(events);
    service.ServerUri = std::string(serverUri);
    service.ServicePath = std::string(kServicePath);
    service.setCredentials({user.username, user.password, user.xmlKey, user.xmlPublicKey, user.taxNumber});
    service.setSoftwareIdentity(identity, false);
    nav::InvoiceApi api(service, apiVersion);
    nav::TExchangeToken token;
    try {
        return api.TokenExchange(token) && !trimBlanks(token.Token).empty();
    } catch (const std::exception&) {
        return false; // a reply that is not XML: the credentials could not be confirmed
    }
}

std::string testedUserLabel(const store::TechnicalUser& user, bool ok)
{
    return user.label() + (ok ? " (OK)" : " (Hiba)");
}

} // namespace fiscora::client::ui
