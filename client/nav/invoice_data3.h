#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fiscora::client::nav {

/// What the conversion of one invoice document needs beyond the document itself.
struct ConversionContext
{
    /// `modificationIndex` of a modifying or cancelling document: the how-many-th modification of
    /// its original invoice this is (the caller counts the earlier ones it has taken).
    int modificationIndex = 1;
};

/// The outcome of a conversion: the invoice data of version 3.0, or why there is none.
struct ConversionResult
{
    std::optional<std::string> data;
    /// Hungarian text for the user when `data` is empty: a rule of the table below that the
    /// document cannot meet, or the first message of the 3.0 schema.
    std::string error;
};

/// Converts an invoice document of version 1.0 (root `Invoice`, the drop folder's contract; UTF-8
/// or Windows-1250 as its declaration names) into
/// invoice data of version 3.0 (root `InvoiceData`) and checks the result against the 3.0 schema
/// set. Every element of the result comes from one row of this table; elements of 1.0 that no row
/// names are not carried over. Paths of 1.0 are below invoiceExchange, paths of 3.0 below
/// InvoiceData; "same" repeats the names of the left side.
///
// clang-format off
/// | 1.0                                                    | 3.0                                              | rule |
/// |--------------------------------------------------------|--------------------------------------------------|------|
/// | invoiceHead/invoiceData/invoiceNumber, invoiceIssueDate | invoiceNumber, invoiceIssueDate                 | copied |
/// | -                                                      | completenessIndicator                            | false |
/// | invoiceReference/originalInvoiceNumber, modifyWithoutMaster | invoiceMain/invoice/invoiceReference/same   | copied |
/// | (the context)                                          | invoiceReference/modificationIndex               | ConversionContext::modificationIndex |
/// | invoiceReference/modificationIssueDate, modificationTimestamp, lastModificationReference | - | dropped (no place in 3.0) |
/// | supplierInfo/supplierTaxNumber, groupMemberTaxNumber   | invoiceHead/supplierInfo/same                    | taxpayerId, vatCode, countyCode in the base namespace |
/// | supplierInfo/communityVatNumber, supplierName, supplierBankAccountNumber, individualExemption, exciseLicenceNum | supplierInfo/same | copied |
/// | supplierAddress, customerAddress (simple or detailed)  | same, children in the base namespace             | copied |
/// | customerInfo with customerTaxNumber                    | customerVatStatus DOMESTIC, customerVatData/customerTaxNumber (with customerInfo/groupMemberTaxNumber inside it) | VAT status from the identifiers |
/// | customerInfo without it, communityVatNumber HU and 8 digits | customerVatStatus DOMESTIC, customerTaxNumber/taxpayerId the 8 digits | a Hungarian community number names a domestic taxpayer |
/// | customerInfo with another communityVatNumber           | customerVatStatus OTHER, customerVatData/communityVatNumber | |
/// | customerInfo with only thirdStateTaxId                 | customerVatStatus OTHER, customerVatData/thirdStateTaxId | |
/// | customerInfo with no identifier                        | -                                                | not convertible: private person or company cannot be told |
/// | no customerInfo                                        | customerVatStatus PRIVATE_PERSON, no name or address | only a private person's invoice leaves the customer out |
/// | customerName                                           | customerName (DOMESTIC, OTHER)                   | copied |
/// | invoiceData/invoiceCategory, invoiceDeliveryDate, currencyCode, paymentMethod, paymentDate, cashAccountingIndicator, invoiceAppearance, additionalInvoiceData | invoiceHead/invoiceDetail/same | copied in 3.0 order |
/// | invoiceData/paymentDate 1899-12-30                     | -                                                | the ERP's empty date: left out |
/// | invoiceData/exchangeRate                               | invoiceDetail/exchangeRate                       | 1 for HUF; above 0 required otherwise, copied with all its decimals |
/// | invoiceLines/line                                      | invoiceLines/line (mergedItemIndicator false)    | in order |
/// | line/lineNumber, lineModificationReference, productCodes, lineDescription, quantity, unitPrice, lineDiscountData, intermediatedService, newTransportMean, additionalLineData | line/same | copied in 3.0 order |
/// | line/advanceIndicator true                             | line/advanceData/advanceIndicator true           | false: no advanceData |
/// | line/unitOfMeasure                                     | unitOfMeasure of the 3.0 list (db PIECE, kg KILOGRAM, t TON, kWh KWH, nap DAY, óra HOUR, perc MINUTE, hó MONTH, l/liter LITER, km KILOMETER, m3 CUBIC_METER, m METER, fm LINEAR_METER) | else OWN with unitOfMeasureOwn |
/// | (quantity and unitOfMeasure)                           | line/lineExpressionIndicator                     | true when both are given |
/// | line/unitPrice                                         | line/unitPriceHUF                                | unitPrice × exchangeRate |
/// | lineAmountsNormal/lineNetAmount                        | lineNetAmountData/lineNetAmount, lineNetAmountHUF | HUF: × exchangeRate, rounded half away from zero to 2 decimals |
/// | lineAmountsNormal/lineVatRate/vatPercentage            | lineVatRate/vatPercentage                        | copied when the authority takes it: 5, 7, 12, 18, 27 %; 20, 25 % for a delivery before 2013 or in a modification; else not convertible |
/// | lineVatRate/vatDomesticReverseCharge                   | lineVatRate/vatDomesticReverseCharge             | copied |
/// | lineVatRate/vatExemption (text)                        | lineVatRate/vatExemption/case, reason            | the text begins with a case code (AAM, TAM, KBAET, KBAUK, EAM, NAM; any letter case), alone or followed by blank, "-", ":", ";", "," or "."; reason: the rest of the text, or the code's meaning; any other text is not convertible |
/// | lineVatRate/vatOutOfScope true                         | lineVatRate/vatOutOfScope/case ATK, reason       | |
/// | lineVatRate/marginSchemeVat, marginSchemeNoVat         | -                                                | not convertible (the 3.0 scheme kind is unknown) |
/// | lineAmountsNormal/lineVatAmount, lineVatAmountHUF      | lineVatData/lineVatAmount, lineVatAmountHUF      | copied |
/// | lineAmountsNormal/lineGrossAmountNormal                | lineGrossAmountData/lineGrossAmountNormal, …HUF  | HUF: × exchangeRate |
/// | lineAmountsSimplified, summarySimplified               | -                                                | not convertible (simplified invoices) |
/// | invoiceSummary/summaryNormal/summaryByVatRate          | invoiceSummary/summaryNormal/summaryByVatRate    | vatRate as for lines; net, VAT, gross in …Data pairs with HUF as above (VAT HUF copied) |
/// | summaryNormal/invoiceNetAmount, invoiceVatAmount, invoiceVatAmountHUF | summaryNormal/same with invoiceNetAmountHUF | HUF of net: × exchangeRate |
/// | invoiceSummary/invoiceGrossAmount                      | invoiceSummary/summaryGrossData/invoiceGrossAmount, …HUF | HUF: × exchangeRate |
// clang-format on
///
/// A document that already is 3.0 invoice data (root `InvoiceData` of the 3.0 data namespace,
/// which an invoicing program may write into the drop folder) is taken as it stands: checked
/// against the schema set and returned unchanged; only a Windows-1250 one is given in UTF-8,
/// its declaration too. Its modification index is its own.
ConversionResult convertInvoiceData(std::string_view invoice10, const ConversionContext& context = {});

/// True when the document (UTF-8 or Windows-1250) is 3.0 invoice data: root `InvoiceData` of
/// the 3.0 data namespace.
bool isInvoiceData3(std::string_view document);

/// The conversion without the schema check (for the mapping's own tests and for diagnosis).
ConversionResult convertInvoiceDataUnchecked(std::string_view invoice10,
                                             const ConversionContext& context = {});

} // namespace fiscora::client::nav
