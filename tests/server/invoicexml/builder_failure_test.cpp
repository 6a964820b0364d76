/*
 * Checks what building an invoice document gives when the database lacks columns, holds unreadable
 * values, has no such invoice or is disconnected. A failed build must return null and put one
 * message on the recording port, while an unknown id returns null silently. The fixture creates a
 * fresh database per test, and redefineView rewrites a view's stored definition before the builder
 * reads it. Some tests then compare the serialized text with and without the optional parts.
 */
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "common/text_codec.h"
#include "server/invoicexml/nav_online_invoice_xml.h"
#include "tests/server/invoicexml/invoicexml_test_support.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::invoicexml {
namespace {

using registry::Database;
using registry::ResultSet;
using registry::Statement;
using registry::Transaction;

// The golden invoices on a database of their own, and a builder on it.
class BuilderFailures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::createGoldenDatabase(m_dir / "erp.fdb");
        m_db.connect(test::embeddedParams(m_dir / "erp.fdb"));
    }

    // Redefines a view as it was, but without some columns and with some replaced by other
    // expressions (over its original definition as a derived table), as another version of the
    // ERP might have it.
    void redefineView(std::string_view view,
                      const std::set<std::string>& dropped,
                      const std::map<std::string, std::string>& replaced = {})
    {
        // Reading the old definition and recreating the view share one transaction, so the change
        // takes effect for others at the commit.
        Transaction tr(m_db);
        std::string source;
        {
            Statement query(tr,
                            "select rdb$view_source from rdb$relations where rdb$relation_name = upper(?)");
            query.bind(ParameterNumber{1}, view);
            ResultSet rs = query.open();
            // A failed assertion here leaves just this helper: the test body goes on with the view
            // unchanged.
            ASSERT_TRUE(rs.next());
            source = rs.at(0).asText();
        }
        std::vector<std::string> columns;
        {
            // Field position order matters, since these names are later matched by position to the
            // select list of the old source.
            Statement query(tr,
                            "select trim(rdb$field_name) from rdb$relation_fields "
                            "where rdb$relation_name = upper(?) order by rdb$field_position");
            query.bind(ParameterNumber{1}, view);
            ResultSet rs = query.open();
            while (rs.next())
                columns.push_back(rs.at(0).asText());
        }
        std::string all;
        std::string kept;
        std::string expressions;
        // Builds three lists: all names the old source's columns, kept the new view's, and
        // expressions fills them. With columns A, B, C, B dropped and C replaced by X, they become
        // "A, B, C", "A, C" and "t.A, X". Names are compared exactly as the system table stores
        // them, so callers pass them in upper case.
        for (const auto& column : columns) {
            // Dropped columns still go in here, because the derived table must name as many
            // columns as its source selects.
            all += (all.empty() ? "" : ", ") + column;
            if (dropped.count(column) != 0)
                continue;
            const auto replacement = replaced.find(column);
            kept += (kept.empty() ? "" : ", ") + column;
            expressions += (expressions.empty() ? "" : ", ")
                           + (replacement == replaced.end() ? "t." + column : replacement->second);
        }
        Statement(tr,
                  "recreate view " + std::string(view) + " (" + kept + ") as select " + expressions
                      + " from (" + source + ") t (" + all + ")")
            .execute();
        tr.commit();
    }

    // A failed build gives an empty string, in which a search for unwanted text also finds
    // nothing. Tests for absence therefore need another check that a document was made.
    std::string documentText(std::int64_t id)
    {
        const auto document = m_builder.BuildInvoice(id);
        return document ? serializeInvoice(*document) : std::string();
    }

    // Members are destroyed in reverse order: the builder goes before the port and database it was
    // given, and the directory goes last.
    test::TempDir m_dir;
    Database m_db;
    test::RecordingUserPort m_port;
    TNAVOnlineInvoiceXML m_builder{m_db, m_port, "FiscoraServer"};
};

TEST_F(BuilderFailures, AnInvoiceThatDoesNotExistGivesNoDocumentAndNoMessage)
{
    EXPECT_EQ(m_builder.BuildInvoice(999999), nullptr);
    EXPECT_EQ(m_builder.BuildInvoice(-1), nullptr);
    EXPECT_TRUE(m_port.messages().empty());
    // A normal invoice still builds after the two misses.
    EXPECT_NE(m_builder.BuildInvoice(101), nullptr);
}

TEST_F(BuilderFailures, AMissingHeaderColumnAbortsTheDocumentWithTheErrorMessage)
{
    redefineView("kvx$v_szamla_fej", {"FIZMOD"});
    EXPECT_EQ(m_builder.BuildInvoice(101), nullptr);
    const auto messages = m_port.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Column unknown: FIZMOD");
    // The caption is the third argument given to the builder's constructor.
    EXPECT_EQ(messages[0].caption, "FiscoraServer");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(messages[0].buttons, MessageButtons::Ok);
}

TEST_F(BuilderFailures, AMissingLineColumnAbortsTheWholeDocument)
{
    redefineView("kvx$v_szamla_tetel", {"MEGYSEG"});
    EXPECT_EQ(m_builder.BuildInvoice(101), nullptr);
    ASSERT_EQ(m_port.messages().size(), 1u);
    EXPECT_EQ(m_port.messages()[0].text, "Column unknown: MEGYSEG");
    // An invoice without lines never reads the column.
    EXPECT_NE(m_builder.BuildInvoice(122), nullptr);
}

TEST_F(BuilderFailures, AConversionErrorRollsBackAndTheBuilderGoesOnWithTheNextInvoice)
{
    // Both branches yield text, so the date column becomes a character column: row 101 holds a
    // non-date, the others their own date as text.
    redefineView(
        "kvx$v_szamla_fej",
        {},
        {{"SZLADATUM", "case when t.id = 101 then 'nem dátum' else cast(t.szladatum as varchar(20)) end"}});
    EXPECT_EQ(m_builder.BuildInvoice(101), nullptr);
    ASSERT_EQ(m_port.messages().size(), 1u);
    EXPECT_EQ(m_port.messages()[0].text, "conversion error from string \"nem dátum\"");
    const std::string next = documentText(102);
    EXPECT_NE(next.find("<invoiceIssueDate>2018-07-03</invoiceIssueDate>"), std::string::npos);
    // Still one message, so the second build added none.
    EXPECT_EQ(m_port.messages().size(), 1u);
}

TEST_F(BuilderFailures, ADatabaseWithoutTheOptionalColumnsGetsNeitherCommunityVatNumberNorPackagingFee)
{
    std::string before;
    {
        // A builder keeps its statements prepared, which keeps the view in use: this one goes
        // before the view is changed.
        TNAVOnlineInvoiceXML first(m_db, m_port, "FiscoraServer");
        const auto document = first.BuildInvoice(101);
        ASSERT_NE(document, nullptr);
        before = serializeInvoice(*document);
    }
    ASSERT_NE(before.find("<communityVatNumber>HU12345676</communityVatNumber>"), std::string::npos);
    ASSERT_NE(before.find("F00011_CSFH_RESZKENT_FORG_HOZ"), std::string::npos);

    redefineView("kvx$v_szamla_fej", {"CEGKADOSZAM", "Z_CSOMAGOLOSZER"});
    const std::string after = documentText(101);
    EXPECT_TRUE(m_port.messages().empty());
    EXPECT_EQ(after.find("communityVatNumber"), std::string::npos);
    EXPECT_EQ(after.find("F00011"), std::string::npos);
    EXPECT_NE(after.find("F00003_LABLEC"), std::string::npos) << "the footer still makes its own item";
    // Nothing else changes.
    std::string expected = before;
    // Erases from the start of one marker to the end of the other. In "ab<x>1</x>cd", begin is 2
    // and end 6, so 6 + 4 - 2 = 8 characters go and "abcd" remains. Both markers must be present.
    const auto cut = [](std::string& text, std::string_view from, std::string_view to) {
        const auto begin = text.find(from);
        const auto end = text.find(to, begin);
        text.erase(begin, end + to.size() - begin);
    };
    cut(expected, "        <communityVatNumber>", "</communityVatNumber>\n");
    const auto packaging = expected.find("<dataName>F00011");
    // Searching backwards from the data name finds the opening tag of the item that encloses it,
    // not that of an earlier item.
    const auto itemStart = expected.rfind("        <additionalInvoiceData>", packaging);
    // 25 is the length of the closing tag, 24 characters, plus its newline, so the whole item goes
    // without leaving a blank line.
    const auto itemEnd = expected.find("</additionalInvoiceData>\n", packaging) + 25;
    expected.erase(itemStart, itemEnd - itemStart);
    EXPECT_EQ(after, expected);
}

TEST_F(BuilderFailures, TheFooterAloneNeverMakesThePackagingFeeItem)
{
    // 102 has a footer and no packaging-fee mark; 105 the mark and no footer.
    const std::string footerOnly = documentText(102);
    EXPECT_NE(footerOnly.find("F00003_LABLEC"), std::string::npos);
    EXPECT_EQ(footerOnly.find("F00011"), std::string::npos);
    const std::string markOnly = documentText(105);
    EXPECT_EQ(markOnly.find("F00003_LABLEC"), std::string::npos);
    EXPECT_NE(markOnly.find("F00011_CSFH_RESZKENT_FORG_HOZ"), std::string::npos);
}

TEST_F(BuilderFailures, ALostConnectionIsReportedAndGivesNoDocument)
{
    // Building once first shows that the connection and builder work, so the later failure comes
    // from the disconnect.
    ASSERT_NE(m_builder.BuildInvoice(101), nullptr);
    m_db.disconnect();
    EXPECT_EQ(m_builder.BuildInvoice(102), nullptr);
    ASSERT_EQ(m_port.messages().size(), 1u);
    EXPECT_EQ(m_port.messages()[0].text, "not connected to a database");
}

} // namespace
} // namespace fiscora::server::invoicexml
