// The replies of the three API operations as the client reads them: the parse, the result
// fields of every reply, and what tokenExchange, manageInvoice and queryInvoiceStatus take out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/nav/exchange_token.h"
#include "client/nav/reply_reader.h"
#include "tests/fuzz/fuzz_input.h"

// Parses the input once, then looks up each name in the resulting tree. A NavXmlError counts as a
// proper refusal, while any other exception leaves the target and ends the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fiscora::client::nav;
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    pugi::xml_document document;
    try {
        parseReplyDocument(reply, document);
    } catch (const NavXmlError&) {
        return 0;
    }
    const pugi::xml_node root = document.document_element();
    // A parse that returns without throwing must leave a root element, since the lookups below
    // start from it.
    FUZZ_CHECK(root);
    for (const char* name : {"funcCode",
                             "errorCode",
                             "message",
                             "encodedExchangeToken",
                             "tokenValidityFrom",
                             "tokenValidityTo",
                             "transactionId",
                             "invoiceStatus",
                             "requestStatus",
                             "validationResultCode",
                             "ns2:funcCode"}) {
        // The try sits inside the loop so that a refusal for one name still lets the remaining
        // names run.
        try {
            const std::string text = FindNodeText(root, name);
            // Every text goes through the timestamp parser, not just the two validity times; the
            // result is dropped.
            ParseNavTimestamp(text);
            if (std::string_view(name) == "encodedExchangeToken") {
                const std::string token = DecryptExchangeToken(text, "0123456789ABCDEF");
                // Lengths 0, 16, 32 and 48 pass; 20 or 64 would abort.
                FUZZ_CHECK(token.size() <= 48 && token.size() % 16 == 0);
                IsExchangeTokenValid(token);
            }
        } catch (const NavXmlError&) {
        }
    }
    return 0;
}
