/*
 * Builds the invoices of two test databases and checks the XML that comes out. In the first test a
 * table row names an invoice, whose serialized document must equal a stored file and get the
 * verdict the row expects from the schema, so a known rejection is pinned just like an acceptance.
 * The second test has no stored files to compare with and relies on the schema for a generated
 * sample. Both create the database file before connecting to it, then run one builder, one
 * validator and one recording port over all their invoices.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "server/invoicexml/nav_online_invoice_xml.h"
#include "tests/server/invoicexml/invoicexml_test_support.h"
#include "tests/server/invoicexml/schema_validator.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::invoicexml {
namespace {

namespace fs = std::filesystem;

struct GoldenCase
{
    // Passed to BuildInvoice and also the first part of the golden file's name, so an invoice that
    // gets a new id needs its file renamed.
    std::int64_t id;
    const char* name;
    /// Empty when the published schema accepts the document; else the element its first complaint
    /// names (the builder writes what the ERP holds, and these cases show where that is not enough).
    const char* schemaRejects;
};

// The invoices of tests/data/invoicexml/golden_invoices.sql and their hand-checked documents in
// tests/data/invoicexml/golden/. FISCORA_UPDATE_GOLDEN=1 writes the built documents there
// instead (to be checked by hand before they are committed).
const GoldenCase kGoldenCases[] = {
    {101, "domestic_huf", ""},
    {102, "group_supplier_eur", ""},
    {103, "eur_exchange_rate", ""},
    {104, "lower_case_huf", "currencyCode"},
    {105, "customer_group", ""},
    {106, "customer_group_community_vat", ""},
    {107, "private_customer", ""},
    {108, "modification", ""},
    {109, "cancellation_after_modification", ""},
    {110, "modification_empty_last_reference", "lastModificationReference"},
    {111, "modification_without_data", "invoiceReference"},
    {112, "lower_case_m", ""},
    {113, "every_vat_key", ""},
    {114, "unknown_vat_keys", "lineVatRate"},
    {115, "new_transport_means", ""},
    {116, "long_texts", ""},
    {117, "half_cent_rounding", ""},
    {118, "day_zero_dates", ""},
    {119, "advance_pad", ""},
    {122, "no_lines", "invoiceLines"},
    {123, "leading_space_customer_id", "taxpayerId"},
    {124, "lower_case_community_vat", "communityVatNumber"},
    {1, "pad_record_without_header_row", "taxpayerId"},
};

// Joins id and name with an underscore: 101 and "domestic_huf" give 101_domestic_huf.xml. The
// update mode writes to this same path.
fs::path goldenFile(const GoldenCase& c)
{
    return fs::path(FISCORA_TEST_DATA_DIR) / "invoicexml" / "golden"
           / (std::to_string(c.id) + "_" + c.name + ".xml");
}

TEST(GoldenDocuments, EveryEdgeCaseMatchesItsHandCheckedDocumentAndTheSchemaVerdict)
{
    // Locals are destroyed in reverse order, so the builder goes before the database it was given,
    // and the database before the directory that holds its file.
    test::TempDir dir;
    test::createGoldenDatabase(dir / "golden.fdb");
    registry::Database db;
    db.connect(test::embeddedParams(dir / "golden.fdb"));
    test::RecordingUserPort port;
    TNAVOnlineInvoiceXML builder(db, port, "FiscoraServer");
    const test::SchemaValidator validator(test::invoiceDataSchema());
    // Only the presence of the variable counts: setting it to 0 switches updating on too.
    const bool update = std::getenv("FISCORA_UPDATE_GOLDEN") != nullptr;

    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(goldenFile(c).filename().string());
        const auto document = builder.BuildInvoice(c.id);
        ASSERT_NE(document, nullptr);
        const std::string xml = serializeInvoice(*document);
        if (update)
            test::writeFile(goldenFile(c), xml);
        // In update mode this reads back what was just written, so there only the schema verdict
        // below still tests the document.
        EXPECT_EQ(xml, test::readFile(goldenFile(c)));

        const std::vector<std::string> errors = validator.validate(xml);
        if (std::string_view(c.schemaRejects).empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            // The assertion stops the test here, since front() below needs at least one error.
            ASSERT_FALSE(errors.empty()) << "the schema was expected to reject " << c.schemaRejects;
            // The validator is expected to name an element as '{namespace}name'. Searching for the
            // brace, the name and the closing quote together matches the whole name, not one that
            // merely contains it.
            EXPECT_NE(errors.front().find(std::string("}") + c.schemaRejects + "'"), std::string::npos)
                << errors.front();
        }
    }
    EXPECT_TRUE(port.messages().empty());
}

// A generated sample database holds only what the schema allows: every document built from it
// validates, and none fails.
TEST(GeneratedDocuments, EveryInvoiceOfAGeneratedSampleValidates)
{
    test::TempDir dir;
    test::SampleErpOptions options;
    options.invoices = 60;
    test::createSampleErpDatabase(dir / "erp.fdb", options);
    registry::Database db;
    db.connect(test::embeddedParams(dir / "erp.fdb"));
    test::RecordingUserPort port;
    TNAVOnlineInvoiceXML builder(db, port, "FiscoraServer");
    const test::SchemaValidator validator(test::invoiceDataSchema());

    std::vector<std::int64_t> ids;
    {
        // The inner block ends the result set and the transaction before the first document is
        // built.
        registry::Transaction tr(db);
        registry::ResultSet rs =
            registry::Statement(tr, "select id from inv$unprocessed_invoices(null, null)").open();
        while (rs.next())
            ids.push_back(rs["id"].asInteger());
    }
    // A short or empty list would let the loop below pass without testing much or anything.
    ASSERT_EQ(ids.size(), 60u);
    int modifications = 0;
    for (const std::int64_t id : ids) {
        SCOPED_TRACE("invoice " + std::to_string(id));
        const auto document = builder.BuildInvoice(id);
        ASSERT_NE(document, nullptr);
        const std::string xml = serializeInvoice(*document);
        const auto errors = validator.validate(xml);
        EXPECT_TRUE(errors.empty()) << errors.front() << "\n" << xml;
        if (document->child("Invoice").child("invoiceExchange").child("invoiceReference"))
            ++modifications;
    }
    // Without a modification in the sample, the invoiceReference part of the documents would go
    // unvalidated unnoticed.
    EXPECT_GT(modifications, 0);
    EXPECT_TRUE(port.messages().empty());
}

} // namespace
} // namespace fiscora::server::invoicexml
