// The reasons of an invoice's outcome, read from the replies the store keeps, in the forms of both
// interface versions; the pipeline and window tests show the same over replies navsim wrote.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/store/invoice_reasons.h"
#include "common/user_texts.h"

namespace fiscora::client::store {
namespace {

using Reasons = std::vector<InvoiceReason>;

// 1.0: a status reply with a technical and a business message of an aborted invoice.
const std::string kStatus10 =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<QueryInvoiceStatusResponse xmlns="http://schemas.nav.gov.hu/OSA/1.0/api">)"
    R"(<header><requestId>R1</requestId></header>)"
    R"(<result><funcCode>OK</funcCode></result>)"
    R"(<processingResults><processingResult><index>1</index><invoiceStatus>ABORTED</invoiceStatus>)"
    R"(<technicalValidationMessages><validationResultCode>ERROR</validationResultCode>)"
    R"(<validationErrorCode>SCHEMA_VIOLATION</validationErrorCode><message>Line 12: 'vatRate' hiányzik</message>)"
    R"(</technicalValidationMessages>)"
    R"(<businessValidationMessages><validationResultCode>ERROR</validationResultCode>)"
    R"(<validationErrorCode>INVALID_SUPPLIER_TAX_NUMBER</validationErrorCode>)"
    R"(<message>Az eladó adószáma érvénytelen &amp; ismeretlen</message></businessValidationMessages>)"
    R"(</processingResult></processingResults></QueryInvoiceStatusResponse>)";

// 1.0: a refused submission.
const std::string kRefusal10 =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<GeneralErrorResponse xmlns="http://schemas.nav.gov.hu/OSA/1.0/api"><header/>)"
    R"(<result><funcCode>ERROR</funcCode><errorCode>INVALID_INVOICE_XML</errorCode>)"
    R"(<message>The invoice is not well-formed</message></result></GeneralErrorResponse>)";

// 3.0 with prefixes: the result block in the common namespace, a business warning with a pointer,
// a technical message whose children are in the common namespace.
const std::string kStatus30 =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<ns2:QueryTransactionStatusResponse xmlns:ns2="http://schemas.nav.gov.hu/OSA/3.0/api" )"
    R"(xmlns:c="http://schemas.nav.gov.hu/NTCA/1.0/common">)"
    R"(<c:header><c:requestId>R2</c:requestId></c:header>)"
    R"(<c:result><c:funcCode>OK</c:funcCode></c:result>)"
    R"(<ns2:processingResults><ns2:processingResult><ns2:index>1</ns2:index>)"
    R"(<ns2:invoiceStatus>DONE</ns2:invoiceStatus>)"
    R"(<ns2:technicalValidationMessages><c:validationResultCode>WARN</c:validationResultCode>)"
    R"(<c:validationErrorCode>T1</c:validationErrorCode><c:message>  technikai  </c:message>)"
    R"(</ns2:technicalValidationMessages>)"
    R"(<ns2:businessValidationMessages><ns2:validationResultCode>WARN</ns2:validationResultCode>)"
    R"(<ns2:validationErrorCode>INCORRECT_VAT_RATE</ns2:validationErrorCode>)"
    R"(<ns2:message><![CDATA[ÁFA <kulcs>]]></ns2:message>)"
    R"(<ns2:pointer><ns2:tag>vatRate</ns2:tag></ns2:pointer></ns2:businessValidationMessages>)"
    R"(</ns2:processingResult></ns2:processingResults></ns2:QueryTransactionStatusResponse>)";

// 3.0: the error reply of an HTTP refusal.
const std::string kRefusal30 =
    R"(<GeneralErrorResponse xmlns="http://schemas.nav.gov.hu/OSA/3.0/api" )"
    R"(xmlns:common="http://schemas.nav.gov.hu/NTCA/1.0/common"><common:header/>)"
    R"(<common:result><common:funcCode>ERROR</common:funcCode><common:errorCode>SCHEMA_VIOLATION</common:errorCode>)"
    R"(<common:message>Request is not valid</common:message></common:result>)"
    R"(<technicalValidationMessages><common:validationResultCode>CRITICAL</common:validationResultCode>)"
    R"(<common:message>cvc-complex-type.2.4.a</common:message></technicalValidationMessages>)"
    R"(</GeneralErrorResponse>)";

// What the client stores for a document it did not send, in both replies.
const std::string kLocal = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<LocalConversionResult>"
                           "<invoiceStatus>ABORTED</invoiceStatus><message>Az EUR számlához árfolyam kell"
                           "</message></LocalConversionResult>\r\n";

// An accepted submission: nothing to explain.
const std::string kAccepted =
    R"(<ManageInvoiceResponse xmlns="http://schemas.nav.gov.hu/OSA/1.0/api"><result><funcCode>OK</funcCode>)"
    R"(<message>ignored</message></result><transactionId>T1</transactionId></ManageInvoiceResponse>)";

// Feeds pairs of stored replies, that of the submission and that of the status query, to
// invoiceReasons and compares the whole list. Vectors compare element by element, so the order of
// the reasons counts as well: the technical message comes before the business one, and the result
// block's error before the validation messages that follow it.
TEST(InvoiceReasonsTest, ReadsEveryStoredReplyForm)
{
    using enum ReasonSource;

    struct Case
    {
        const char* name;
        // An absent reply is nullopt, as when nothing has been sent yet. The "not XML" case passes
        // an empty string as the query reply instead, and that must not fail either.
        std::optional<std::string> send;
        std::optional<std::string> query;
        Reasons expected;
    };

    // The accepted reply carries a message, but its funcCode is OK, so it adds no reason. With
    // funcCode ERROR the result block itself becomes a Technical reason, its errorCode standing as
    // the code. Elements are found whatever their prefix. Texts arrive decoded and trimmed:
    // "&amp;" becomes "&", "  technikai  " loses its spaces, and the CDATA "ÁFA <kulcs>" keeps its
    // angle brackets. A missing code becomes an empty string, as with CRITICAL. The local result
    // is stored in both replies but gives one reason, and a truncated document gives none.
    const std::vector<Case> cases{
        {"1.0 aborted",
         kAccepted,
         kStatus10,
         {{Technical, "ERROR", "SCHEMA_VIOLATION", "Line 12: 'vatRate' hiányzik"},
          {Business, "ERROR", "INVALID_SUPPLIER_TAX_NUMBER", "Az eladó adószáma érvénytelen & ismeretlen"}}},
        {"1.0 refused submission",
         kRefusal10,
         std::nullopt,
         {{Technical, "ERROR", "INVALID_INVOICE_XML", "The invoice is not well-formed"}}},
        {"3.0 prefixed warning",
         kAccepted,
         kStatus30,
         {{Technical, "WARN", "T1", "technikai"}, {Business, "WARN", "INCORRECT_VAT_RATE", "ÁFA <kulcs>"}}},
        {"3.0 refused submission",
         kRefusal30,
         std::nullopt,
         {{Technical, "ERROR", "SCHEMA_VIOLATION", "Request is not valid"},
          {Technical, "CRITICAL", "", "cvc-complex-type.2.4.a"}}},
        {"not converted, stored twice, read once",
         kLocal,
         kLocal,
         {{Local, "", "", "Az EUR számlához árfolyam kell"}}},
        {"accepted, no status yet", kAccepted, std::nullopt, {}},
        {"nothing stored", std::nullopt, std::nullopt, {}},
        {"not XML", std::string("<result><funcCode>ERROR"), std::string(), {}},
    };
    // The name goes into the trace, since a failed comparison of reason lists would not tell which
    // pair of replies it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invoiceReasons(c.send, c.query), c.expected);
    }
}

// Fixes the text form of a reason: the source's label, then level and code joined by a space, then
// the message, with ": " between these parts. The labels come from user_text, so rewording them
// does not break the test.
TEST(InvoiceReasonsTest, LinesNameTheSourceAndLeaveOutEmptyParts)
{
    using enum ReasonSource;
    // The first reason has all its parts. The second is of the local kind, which has neither level
    // nor code.
    const Reasons reasons{{Business, "WARN", "INCORRECT_VAT_RATE", "ÁFA"}, {Local, "", "", "nincs árfolyam"}};
    EXPECT_EQ(reasonLine(reasons[0]),
              std::string(user_text::kReasonBusiness) + ": WARN INCORRECT_VAT_RATE: ÁFA");
    // With level and code both empty, their separator goes too. The line reads "label: nincs
    // árfolyam", with no doubled colon or stray space.
    EXPECT_EQ(reasonLine(reasons[1]), std::string(user_text::kReasonLocal) + ": nincs árfolyam");
    // The separator stands between lines only, not before the first or after the last, so the
    // caller can choose " | " for one line or a line break for several.
    EXPECT_EQ(reasonsText(reasons, " | "), reasonLine(reasons[0]) + " | " + reasonLine(reasons[1]));
    // No reasons give no text, so a caller can test the result for emptiness instead of counting
    // the reasons.
    EXPECT_EQ(reasonsText({}, "\n"), "");
}

} // namespace
} // namespace fiscora::client::store
