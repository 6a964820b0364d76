#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "client/pipeline/exports.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// The four documents of one invoice, in page order: the taken document, the manageInvoice
/// request, its reply and the last queryInvoiceStatus reply.
inline constexpr std::size_t kInvoiceDocumentCount = 4;

/// Page caption and archive entry name of each document.
struct InvoiceDocumentKind
{
    std::string_view caption;
    std::string_view entryName;
};

inline constexpr std::array<InvoiceDocumentKind, kInvoiceDocumentCount> kInvoiceDocumentKinds{{
    {"Számla", "Invoice.xml"},
    {"Számla beküldés (Küldés)", "ManageInvoice_Request.xml"},
    {"Számla beküldés (Válasz)", "ManageInvoice_Respond.xml"},
    {"Számla ellenőrzés (Válasz)", "QueryInvoice_Respond.xml"},
}};

/// The page shown first: the last status reply.
inline constexpr int kFirstShownDocument = 3;

/// What the XML viewer shows of one `files` row.
struct InvoiceDocuments
{
    std::int64_t id = 0;
    bool found = false;
    std::string taxNumber;
    std::string invoiceNumber;
    /// Re-indented UTF-8 texts; a document not yet sent or queried stays empty.
    std::array<std::string, kInvoiceDocumentCount> texts;
    /// The message of the failure that stopped the loading; the documents after the failing one
    /// stay empty.
    std::string error;
};

/// The taken document as text: its bytes when they are valid UTF-8 and not empty, else the
/// bytes read as Windows-1250.
std::string decodeInvoiceDocument(std::string_view bytes);

/// The document parsed and written out again, one element per line, children indented by two
/// blanks, comments and processing instructions kept. An XML declaration is kept and says UTF-8,
/// which the text is. Throws std::runtime_error with a Hungarian message when the text is not
/// well-formed.
std::string reindentXml(std::string_view text);

/// `LoadInvoiceDocuments`: reads the row's tax number, invoice number and four documents,
/// decodes and re-indents them. The request shows its password hash masked also when an older
/// row stored it in the clear.
InvoiceDocuments LoadInvoiceDocuments(store::TdmMain& dm, std::int64_t id);

/// The archive name the save proposes: "%s_%s.zip" with tax number and invoice number, each of
/// : ? * \ / | < > “ " replaced by "-".
std::string proposedDocumentsArchiveName(std::string_view taxNumber, std::string_view invoiceNumber);

/// Writes the four documents as shown into a new archive and logs "Saving invoice "%s" to file
/// "%s"". Shows nothing; the result says what failed.
pipeline::ExportResult saveInvoiceDocuments(store::TdmMain& dm,
                                            const std::filesystem::path& archive,
                                            std::string_view invoiceNumber,
                                            const std::array<std::string, kInvoiceDocumentCount>& texts);

} // namespace fiscora::client::ui
