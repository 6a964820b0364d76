/*
 * Turns the four stored documents of an invoice into readable XML and saves them as one archive.
 * Loading copies the raw columns under the store's lock, then decodes, masks and re-indents them
 * with the lock released, reporting failures in the result instead of throwing. Saving writes the
 * texts its caller passes in and does not read the row again. The selected columns, the text
 * arrays and kInvoiceDocumentKinds share one order, so a change to one must be made in all of
 * them.
 */
#include "client/ui/invoice_documents.h"

#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "client/nav/reply_reader.h"
#include "client/nav/trace_file.h"
#include "client/store/ini_text.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/text_codec.h"

namespace fiscora::client::ui {

std::string decodeInvoiceDocument(std::string_view bytes)
{
    // Accented Windows-1250 text seldom forms valid UTF-8: in "Számla" the á is the single byte
    // 0xE1 followed by an ASCII letter, which UTF-8 forbids, so the bytes are converted.
    if (!bytes.empty() && store::isValidUtf8(bytes))
        return std::string(bytes);
    return cp1250ToUtf8(bytes);
}

std::string reindentXml(std::string_view text)
{
    // pugixml reports an empty buffer as a parse error, so without this return a document not yet
    // sent would count as a failure.
    if (text.empty())
        return {};
    pugi::xml_document document;
    // parse_default drops the declaration, comments and processing instructions; the extra flags
    // keep them for the output.
    const unsigned options =
        pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!parsed)
        throw std::runtime_error("A dokumentum nem jól formázott XML: " + nav::xmlSyntaxProblem(parsed));
    // The text is UTF-8 now, whatever the declaration said of the bytes it came from.
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        // A declaration without an encoding attribute is left as it is; none is added.
        if (node.type() == pugi::node_declaration && node.attribute("encoding"))
            node.attribute("encoding").set_value("UTF-8");
    }
    std::ostringstream out;
    // format_no_declaration only stops pugixml from adding a declaration of its own; one that was
    // parsed is a node of the document and is still written.
    document.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

InvoiceDocuments LoadInvoiceDocuments(store::TdmMain& dm, std::int64_t id)
{
    InvoiceDocuments documents;
    documents.id = id;
    std::array<std::string, kInvoiceDocumentCount> raw;
    try {
        // The statement is declared after the guard, so it is destroyed while the lock is still
        // held.
        const auto guard = dm.lock();
        auto row = dm.db().prepare("select tax_number, invoice_number, file, send_xml, send_reply_xml, "
                                   "query_reply_xml from files where id = :id");
        row.bindInt(":id", id);
        // A missing row leaves found false and error empty, which sets it apart from a failed
        // read.
        if (!row.step())
            return documents;
        documents.found = true;
        documents.taxNumber = row.text(0);
        documents.invoiceNumber = row.text(1);
        // Columns 0 and 1 hold the two numbers, so document i is column i + 2: i = 3 reads column
        // 5, query_reply_xml.
        for (std::size_t i = 0; i < kInvoiceDocumentCount; ++i)
            raw[i] = row.text(static_cast<int>(i) + 2);
    } catch (const std::exception& e) {
        documents.error = e.what();
        return documents;
    }
    raw[0] = decodeInvoiceDocument(raw[0]);
    // Masking comes before re-indenting, so the texts handed out, and later saved, carry the
    // masked form.
    raw[1] = nav::maskPasswordHash(raw[1]);
    for (std::size_t i = 0; i < kInvoiceDocumentCount; ++i) {
        try {
            documents.texts[i] = reindentXml(raw[i]);
        } catch (const std::exception& e) {
            // The caption tells which document failed. A failure at i = 1 leaves texts[0] filled
            // and texts[1] to texts[3] empty.
            documents.error = std::string(kInvoiceDocumentKinds[i].caption) + ": " + e.what();
            break;
        }
    }
    return documents;
}

std::string proposedDocumentsArchiveName(std::string_view taxNumber, std::string_view invoiceNumber)
{
    return pipeline::wrongInvoiceBaseName(taxNumber, invoiceNumber) + ".zip";
}

pipeline::ExportResult saveInvoiceDocuments(store::TdmMain& dm,
                                            const std::filesystem::path& archive,
                                            std::string_view invoiceNumber,
                                            const std::array<std::string, kInvoiceDocumentCount>& texts)
{
    std::vector<pipeline::ArchiveEntry> entries;
    for (std::size_t i = 0; i < kInvoiceDocumentCount; ++i)
        entries.push_back({std::string(kInvoiceDocumentKinds[i].entryName), texts[i]});
    pipeline::ExportResult result = pipeline::writeArchive(archive, entries);
    if (result.ok)
        dm.WriteLog("VIEW_XML",
                    "SAVE",
                    "Saving invoice \"" + std::string(invoiceNumber) + "\" to file \"" + archive.string()
                        + "\"");
    return result;
}

} // namespace fiscora::client::ui
