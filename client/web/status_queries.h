#pragma once

#include <string>
#include <string_view>

#include "client/web/status_handler.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::web {

/// `GetWebStatusTable`: the HTML table of every `files` row, newest submission first and rows
/// never submitted last, as Windows-1250 text. One store operation under the store lock. A store
/// error ends the table where it happened: the rows built so far stay, the closing tags are left
/// out.
std::string GetWebStatusTable(store::TdmMain& dm);

/// `GetInvoiceStatusJSON`: the JSON document (Windows-1250) of the invoice with this tax number
/// and invoice number (exact match; the lowest id when several match), or empty text when there
/// is none. The two values are the request's bytes as sent, read as Windows-1250. A store error
/// gives empty text and is shown to the desktop user once the store lock is released.
std::string
GetInvoiceStatusJSON(store::TdmMain& dm, std::string_view taxNumber, std::string_view invoiceNumber);

/// The status handler's source over the data module: credentials through the cached settings
/// getters, data through the two operations above.
class DataModuleStatusSource : public StatusSource
{
public:
    explicit DataModuleStatusSource(store::TdmMain& dm)
        : m_dm(dm)
    {}

    PageAccess pageAccess() override;
    QueryCredentials queryCredentials() override;
    std::string statusTable() override;
    std::string invoiceStatusJson(std::string_view taxNumber, std::string_view invoiceNumber) override;

private:
    store::TdmMain& m_dm;
};

} // namespace fiscora::client::web
