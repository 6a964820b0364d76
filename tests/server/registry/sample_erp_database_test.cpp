/*
 * Checks the generated sample databases by querying them through the registry's database classes,
 * without starting a server. The first test runs the export's statements in one transaction, where
 * later steps build on the ids, settings and changes of earlier ones. The second looks for the
 * variety in the default data, the third compares the generator's SQL text for equal and different
 * seeds, and the last reads back a small registry table. Tests that open a database create it in a
 * temporary folder of their own.
 */
#include <set>

#include <gtest/gtest.h>

#include "server/registry/firebird_db.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::registry {
namespace {

ConnectionParams embedded(const std::filesystem::path& path)
{
    return {"", path.string(), "SYSDBA", ""};
}

// For queries that give a row whatever the data, such as count(*); the first column of the first
// row is read as an integer.
std::int64_t scalar(Transaction& tr, std::string_view sql)
{
    Statement statement(tr, sql);
    ResultSet rs = statement.open();
    rs.next();
    return rs.at(0).asInteger();
}

// Collecting into a set drops repeats and makes the comparison independent of row order. Numbers
// are compared as text too, so a VAT key of 5 is expected as "5".
std::set<std::string> distinct(Transaction& tr, std::string_view sql)
{
    Statement statement(tr, sql);
    ResultSet rs = statement.open();
    std::set<std::string> values;
    while (rs.next())
        values.insert(rs.at(0).asText());
    return values;
}

// Every statement the export service runs against an ERP database works on a generated sample,
// with the effects the service relies on.
TEST(SampleErpDatabase, ServesEveryStatementOfTheExportService)
{
    test::TempDir dir;
    test::createSampleErpDatabase(dir / "erp.fdb");
    Database db;
    db.connect(embedded(dir / "erp.fdb"));
    Transaction tr(db);

    // The Statement is a temporary that ends with this line, while the result set is read
    // afterwards, so a ResultSet has to remain usable without its Statement object.
    ResultSet version = Statement(tr, "select verzio from a_vezer where id = 1").open();
    ASSERT_TRUE(version.next());
    EXPECT_DOUBLE_EQ(version["verzio"].asDouble(), 4.11);

    // The matching clause makes group and property name the key: the first pass inserts a row and
    // the second updates it. That is why the count below is 1 and why 89ABCDEF, the later value,
    // is the recorded computer in the checks near the end.
    Statement setting(
        tr,
        "update or insert into kvx$settings (value_str, group_name, property_name) "
        "values (:computer_id, :group_name, :property_name) matching (group_name, property_name)");
    for (const char* id : {"0A1B2C3D", "89ABCDEF"})
        setting.bind("computer_id", id)
            .bind("group_name", "NAV")
            .bind("property_name", "DedicatedComputer")
            .execute();
    EXPECT_EQ(scalar(tr,
                     "select count(*) from kvx$settings where group_name = 'NAV' and property_name = "
                     "'DedicatedComputer'"),
              1);

    // A null computer id still gets invoices although a dedicated computer is already recorded.
    // The query stops after 5 rows, so the size check below also shows that the sample has at
    // least 5 such invoices.
    Statement unprocessed(tr,
                          "select first 5 id, cegadoszam, azonosito, nav_szamla_tipus "
                          "from inv$unprocessed_invoices(:computer_id, null)");
    unprocessed.bind("computer_id", nullptr);
    std::vector<std::int64_t> ids;
    {
        // This result set ends with the block, before the same statement is opened again further
        // down.
        ResultSet rs = unprocessed.open();
        while (rs.next()) {
            ids.push_back(rs["id"].asInteger());
            EXPECT_EQ(rs["cegadoszam"].asText().size(), 13u);
            EXPECT_FALSE(rs["azonosito"].asText().empty());
            EXPECT_EQ(rs["nav_szamla_tipus"].asText().size(), 1u);
        }
    }
    ASSERT_EQ(ids.size(), 5u);

    // One prepared statement is bound and opened twice: with an id just read, which must be found,
    // and with 999999, which the sample must not contain.
    Statement exists(tr, "select 1 from sz_szlafej where id = :id");
    EXPECT_EQ(exists.bind("id", ids[0]).open().next(), true);
    EXPECT_EQ(exists.bind("id", 999999).open().next(), false);

    ResultSet head =
        Statement(tr, "select * from kvx$v_szamla_fej where id = ?").bind(ParameterNumber{1}, ids[0]).open();
    ASSERT_TRUE(head.next());
    // Lines are found by the pair szlatomb and szamla, filled from the header's SZLATOMB and
    // SORSZAM, and not by the invoice id.
    Statement lines(tr, "select * from kvx$v_szamla_tetel where szlatomb = :szlatomb and szamla = :szamla");
    lines.bind("szlatomb", head["SZLATOMB"].asText()).bind("szamla", head["SORSZAM"].asInteger());
    ResultSet rows = lines.open();
    int count = 0;
    while (rows.next())
        ++count;
    EXPECT_GT(count, 0);

    // The update and the insert together record the handover of ids[0]; the list of unprocessed
    // invoices must then begin with ids[1].
    Statement(tr, "update sz_szlafej set nav_bekuldve = 1 where id = :id").bind("id", ids[0]).execute();
    Statement(tr,
              "insert into sz_online_szla(sz_szlafej_id1, filename, invoice_xml) "
              "values (:sz_szlafej_id1, :filename, :invoice_xml)")
        .bind("sz_szlafej_id1", ids[0])
        .bind("filename", "C-12345676-" + std::to_string(ids[0]))
        .bind("invoice_xml", "<Invoice>Árvíztűrő</Invoice>")
        .execute();
    {
        // Opened without a new bind, so the null computer id bound earlier still applies.
        ResultSet rs = unprocessed.open();
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs["id"].asInteger(), ids[1]) << "a handed-over invoice is no longer unprocessed";
    }
    ResultSet stored = Statement(tr, "select filename, invoice_xml from sz_online_szla").open();
    ASSERT_TRUE(stored.next());
    // The accented letters show that text survives the way into the database and back unchanged.
    EXPECT_EQ(stored["invoice_xml"].asText(), "<Invoice>Árvíztűrő</Invoice>");

    // A dedicated reporting computer is recorded: another computer gets nothing.
    EXPECT_FALSE(Statement(tr, "select * from inv$unprocessed_invoices('00000000', null)").open().next());
    EXPECT_TRUE(Statement(tr, "select * from inv$unprocessed_invoices('89ABCDEF', null)").open().next());

    // Two rows are open before the procedure runs and none after it. Without the first check, the
    // second would also pass on a table that had no open rows to begin with.
    EXPECT_EQ(scalar(tr, "select count(*) from fa_sz_szlafej where fogadva is null"), 2);
    Statement(tr, "execute procedure fa_keszletszamla_fogadas_full").execute();
    EXPECT_EQ(scalar(tr, "select count(*) from fa_sz_szlafej where fogadva is null"), 0);
    tr.commit();
}

// The generated data is varied the way the document builder needs: accented names, domestic and
// foreign customers, both currencies, changes of earlier invoices, discounts, every VAT key, new
// means of transport and remarks with line breaks.
TEST(SampleErpDatabase, GeneratesRealisticVariedData)
{
    test::TempDir dir;
    test::createSampleErpDatabase(dir / "erp.fdb");
    Database db;
    db.connect(embedded(dir / "erp.fdb"));
    Transaction tr(db);

    // 40 is the default of SampleErpOptions::invoices, so this number has to follow if that
    // default changes.
    EXPECT_EQ(scalar(tr, "select count(*) from kvx$v_szamla_fej"), 40);
    // Here and in the next three checks the whole set is compared, so a missing value fails and so
    // does an unexpected one.
    EXPECT_EQ(distinct(tr, "select devtipus from kvx$v_szamla_fej"), (std::set<std::string>{"EUR", "HUF"}));
    EXPECT_EQ(distinct(tr, "select nav_szamla_tipus from kvx$v_szamla_fej"),
              (std::set<std::string>{"C", "M", "S"}));
    EXPECT_EQ(distinct(tr, "select afajel from kvx$v_szamla_tetel"),
              (std::set<std::string>{"0", "5", "12", "15", "18", "20", "25", "27", "AHK", "EM", "FA", "M"}));
    EXPECT_EQ(distinct(tr, "select nav_kategoria from kvx$v_szamla_tetel where nav_kategoria > 0"),
              (std::set<std::string>{"1", "2", "3"}));
    EXPECT_GT(scalar(tr, "select count(*) from kvx$v_szamla_tetel where nengossz <> 0 and engedmeny > 0"), 0);
    EXPECT_GT(scalar(tr, "select count(*) from kvx$v_szamla_fej where vevo_orszagkod <> 'HU'"), 0);
    EXPECT_GT(scalar(tr, "select count(*) from kvx$v_szamla_fej where vadoszam is null"), 0);
    EXPECT_GT(scalar(tr, "select count(*) from kvx$v_szamla_fej where partner_csoport_azonosito is not null"),
              0);
    // Character 10 is the line feed and 13 the carriage return; either one counts as a line break.
    EXPECT_GT(scalar(tr,
                     "select count(*) from kvx$v_szamla_fej where megjegyzes containing ascii_char(10) "
                     "or megjegyzes containing ascii_char(13)"),
              0);
    // The procedure stands in the from clause and takes h.id, so it is evaluated for each invoice
    // header.
    EXPECT_GT(scalar(tr,
                     "select count(*) from sz_szlafej h, inv$invoice_info(h.id) i "
                     "where i.lastModificationReference is not null"),
              0);

    // Only ő and ű count here: unlike á or é, they do not exist in Latin-1, so they also show that
    // the text is not limited to that character set.
    bool accented = false;
    for (const auto& name : distinct(tr, "select vevonev1 from kvx$v_szamla_fej"))
        accented = accented || name.find("ő") != std::string::npos || name.find("ű") != std::string::npos;
    EXPECT_TRUE(accented);
}

TEST(SampleErpDatabase, SameSeedGivesSameDataAndSizeFollowsTheParameters)
{
    // The sql command prints the script as text, so two runs can be compared as whole strings.
    const auto script = [](int seed) {
        return test::runProcess({"/usr/bin/python3",
                                 std::string(FISCORA_SOURCE_DIR) + "/tools/erpdb/erpdb.py",
                                 "sql",
                                 "--invoices",
                                 "30",
                                 "--lines",
                                 "10",
                                 "--seed",
                                 std::to_string(seed)});
    };
    const auto first = script(7);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, script(7).output);
    EXPECT_NE(first.output, script(8).output);
    // Each search goes on one character after the last hit, so every insert is counted once: 30
    // invoices with 10 lines each must give 300.
    std::size_t lines = 0;
    for (std::size_t at = first.output.find("insert into sz_szlatetel"); at != std::string::npos;
         at = first.output.find("insert into sz_szlatetel", at + 1))
        ++lines;
    EXPECT_EQ(lines, 300u);
}

TEST(SampleRegistryDatabase, ListsCompanyDatabasesNewestYearFirst)
{
    test::TempDir dir;
    // The entries are passed in an order that differs from the expected one, so the sorting is
    // really put to the test.
    test::createSampleRegistryDatabase(dir / "reg.fdb",
                                       {{"KOROSI", 2017, "/data/korosi2017.fdb"},
                                        {"ARVIZ", 2018, "/data/arviz2018.fdb"},
                                        {"KOROSI", 2018, "/data/korosi2018.fdb"}});
    Database db;
    db.connect(embedded(dir / "reg.fdb"));
    Transaction tr(db);
    // Column 2 is datayear, sorted downwards, and column 1 is cegid: both rows of 2018 come first,
    // ARVIZ before KOROSI, and then the row of 2017.
    ResultSet rs = Statement(tr, "select cegid, datayear, dbpath from dbreg order by 2 desc, 1").open();
    std::vector<std::string> rows;
    while (rs.next())
        rows.push_back(rs["datayear"].asText() + " - " + rs["cegid"].asText() + " [" + rs["dbpath"].asText()
                       + "]");
    EXPECT_EQ(rows,
              (std::vector<std::string>{"2018 - ARVIZ [/data/arviz2018.fdb]",
                                        "2018 - KOROSI [/data/korosi2018.fdb]",
                                        "2017 - KOROSI [/data/korosi2017.fdb]"}));
}

} // namespace
} // namespace fiscora::server::registry
