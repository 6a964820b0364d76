// The cases of the VAT keys M, EM and AHK kept per database in FiscoraServer.ini: what may be set,
// how it is stored and read back, files without them, and stored values that cannot be used.
#include <gtest/gtest.h>

#include "server/registry/database_list.h"
#include "server/registry/server_config.h"
#include "server/registry/vat_cases.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::registry {
namespace {

// Checks the VAT cases first as a table in memory and then as lines of a database's section.
// VatCaseTable::set checks key, code and reason, and returns an empty string or the message to
// show. The storage tests write the ini text, load it into a DatabaseList, and look at the cases
// and at the problems noted beside them. Saving writes the cases that differ from the defaults, so
// a database without such lines has the defaults.
std::string repeated(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The caller passes no kind: set derives outOfScope from the code, so the two cannot disagree.
TEST(VatCaseTable, TheCodeDecidesTheKindAndWhatTheInvoiceDataCannotCarryIsRefused)
{
    VatCaseTable table;
    EXPECT_EQ(table.cases(), defaultVatCases());
    // Keys are found whatever their case, here "m" for "M".
    EXPECT_EQ(table.at("m").caseCode, "TAM");
    EXPECT_EQ(table.at("EM").reason, "Közösségen belüli adómentes termékértékesítés");
    EXPECT_TRUE(table.at("AHK").outOfScope);

    // Key and code as a person types them; the reason without the blanks around it.
    EXPECT_EQ(table.set("ahk", "eufad37", "  másik tagállamban adózik "), "");
    EXPECT_EQ(table.at("AHK"), (VatCase{"AHK", true, "EUFAD37", "másik tagállamban adózik"}));
    // Without a reason, set takes the standard one of the new code; the reason stored a moment ago
    // does not carry over.
    EXPECT_EQ(table.set("AHK", "nam"), ""); // an exemption code on the out-of-scope key
    EXPECT_EQ(table.at("AHK"),
              (VatCase{"AHK", false, "NAM", "Nemzetközi ügyletekhez kapcsolódó egyéb adómentesség"}));
    EXPECT_FALSE(table.isDefault("AHK"));
    table.reset("ahk");
    EXPECT_TRUE(table.isDefault("AHK"));

    // The letter takes two bytes in UTF-8, so this passes only if the limit of 200 counts
    // characters and not bytes.
    const std::string at200 = repeated("ő", 200); // 400 bytes, 200 characters
    EXPECT_EQ(table.set("M", "AAM", at200), "");
    EXPECT_EQ(table.at("M").reason, at200);

    struct Refusal
    {
        std::string key, code, reason, says;
    };

    // Each row breaks one rule. The line break matters because the reason is stored on one ini
    // line: the text after it would be read as a setting of its own, here VatCaseEM=HO. In the
    // last row the byte E1 opens a three-byte sequence, but a plain 'r' follows.
    const Refusal refusals[] = {
        {"X", "AAM", "ok", "ismeretlen ÁFA-kulcs: X (M, EM vagy AHK lehet)"},
        {"M",
         "UNKNOWN",
         "ok",
         "ismeretlen esetkód: UNKNOWN (adómentes: AAM, TAM, KBAET, KBAUK, EAM, NAM; "
         "ÁFA tv. hatályán kívüli: ATK, EUFAD37, EUFADE, EUE, HO)"},
        {"M", "AAM", "   ", "az indoklás nem lehet üres"},
        {"M", "AAM", at200 + "x", "az indoklás legfeljebb 200 karakter lehet, ez 201 karakter"},
        {"M",
         "AAM",
         "első\nVatCaseEM=HO",
         "az indoklás nem tartalmazhat sortörést vagy más vezérlőkaraktert"},
        {"M", "AAM", "\xE1rva", "az indoklás nem érvényes UTF-8 szöveg"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.says);
        EXPECT_EQ(table.set(r.key, r.code, r.reason), r.says);
    }
    // A refused set must leave the row whole, so the reason from the last accepted call is still
    // there.
    EXPECT_EQ(table.at("M").reason, at200);                                           // nothing changed
    // Searching backwards from position 0 finds a match only at the start, so this compares the
    // beginning of the message and leaves out the list of codes.
    EXPECT_EQ(table.set("M", "EUFADX").rfind("ismeretlen esetkód: EUFADX (", 0), 0u); // without a reason too
}

class VatCaseSettingsTest : public ::testing::Test
{
protected:
    ServerConfig config() const { return ServerConfig(m_dir / "FiscoraServer.ini", m_dir / "keys"); }

    std::string fileText() const { return test::readFile(m_dir / "FiscoraServer.ini"); }

    void writeText(std::string_view text) const { test::writeFile(m_dir / "FiscoraServer.ini", text); }

    // Every load goes through a new ServerConfig, so cases can reach the returned list only by way
    // of the file.
    DatabaseList load() const
    {
        DatabaseList list;
        LoadDatabaseList(list, config());
        return list;
    }

    test::TempDir m_dir;
};

TEST_F(VatCaseSettingsTest, OwnCasesAreStoredWithTheirDatabaseAndDefaultsAreNot)
{
    // A file written before the cases existed: every database has the defaults.
    writeText("[DATABASE-01]\r\nServer=a\r\nPath=/1.fdb\r\n[DATABASE-02]\r\nServer=b\r\nPath=/2.fdb\r\n");
    DatabaseList list = load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].entry.VatCases, VatCaseTable());
    // Missing keys are normal, not a problem to report.
    EXPECT_TRUE(list[0].storedProblems.empty());

    // The reason contains ';' and '=', which must not be taken for a comment or a second separator
    // when the line is read back.
    ASSERT_EQ(list[1].entry.VatCases.set("M", "AAM", "alanyi adómentes; 6. § = mentes"), "");
    ASSERT_EQ(list[1].entry.VatCases.set("EM", "KBAUK"), "");
    ServerConfig c = config();
    SaveDatabaseList(list, c);
    const std::string text = fileText();
    // EM was set without a reason, yet its standard reason is written out in full beside the code.
    EXPECT_NE(text.find("[DATABASE-02]\r\nServer=b\r\nPath=/2.fdb\r\nUserName=\r\nPassword=\r\n"
                        "VatCaseM=AAM\r\nVatReasonM=alanyi adómentes; 6. § = mentes\r\n"
                        "VatCaseEM=KBAUK\r\nVatReasonEM=Új közlekedési eszköz Közösségen belüli adómentes "
                        "értékesítése\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("VatCaseAHK"), std::string::npos) << text;
    // The text before the second section belongs to the first database alone.
    const std::string first = text.substr(0, text.find("[DATABASE-02]"));
    EXPECT_EQ(first.find("Vat"), std::string::npos) << text; // the defaults are not written

    // Read back, they move with their database when the list is sorted and saved.
    list = load();
    EXPECT_EQ(list[1].entry.VatCases.at("M"),
              (VatCase{"M", false, "AAM", "alanyi adómentes; 6. § = mentes"}));
    EXPECT_EQ(list[1].entry.VatCases.at("EM").caseCode, "KBAUK");
    EXPECT_TRUE(list[1].entry.VatCases.isDefault("AHK"));
    // Deleting the first database moves the second to section 01, and its cases must move with it.
    list.deleteDatabaseEntry(0);
    SaveDatabaseList(list, c);
    list = load();
    EXPECT_EQ(list[0].entry.VatCases.at("M").caseCode, "AAM");

    // Back to the default: nothing of it stays in the file.
    list[0].entry.VatCases.resetAll();
    // This save must drop the lines of the earlier one. Left in place, they would bring the old
    // cases back at the next load.
    SaveDatabaseList(list, c);
    EXPECT_EQ(fileText().find("Vat"), std::string::npos) << fileText();
}

TEST_F(VatCaseSettingsTest, AStoredValueThatCannotBeUsedGivesWayToTheDefaultAndIsNamed)
{
    struct Case
    {
        const char* name;
        std::string stored;
        // The whole row expected for M, so kind and reason are checked along with the code.
        VatCase expected;
        std::string problem; // empty: none
    };

    // One character over the limit.
    const std::string tooLong = repeated("é", 201);
    // An unknown code discards its reason too, as the reason was written for that code. A usable
    // code survives a bad reason and takes its standard one. A reason alone belongs to the default
    // code TAM. Bytes that are not valid UTF-8 are read as Windows-1250, where E1 is "á" and F6 is
    // "ö", although set itself refuses such text. A key that is not known is passed over without a
    // problem.
    const Case cases[] = {
        {"unknown code",
         "VatCaseM=XYZ\r\nVatReasonM=valami\r\n",
         defaultVatCases()[0],
         "DATABASE-01 VatCaseM: ismeretlen esetkód: XYZ"},
        {"reason too long",
         "VatCaseM=aam\r\nVatReasonM=" + tooLong + "\r\n",
         {"M", false, "AAM", "alanyi adómentes"},
         "DATABASE-01 VatReasonM: az indoklás legfeljebb 200 karakter lehet, ez 201 karakter; helyette: AAM "
         "\"alanyi adómentes\""},
        {"code without reason",
         "VatCaseM=Eam\r\n",
         {"M", false, "EAM", "Adómentes termékexport harmadik országba"},
         ""},
        {"reason without code", "VatReasonM=saját szöveg\r\n", {"M", false, "TAM", "saját szöveg"}, ""},
        {"empty values", "VatCaseM=\r\nVatReasonM=\r\n", defaultVatCases()[0], ""},
        {"Windows-1250 reason",
         "VatCaseM=AAM\r\nVatReasonM=\xE1rva k\xF6nyv\r\n",
         {"M", false, "AAM", "árva könyv"},
         ""},
        {"unknown key", "VatCaseX=AAM\r\n", defaultVatCases()[0], ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText("[DATABASE-01]\r\nServer=a\r\nPath=/1.fdb\r\n" + c.stored);
        const DatabaseList list = load();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].entry.VatCases.at("M"), c.expected);
        if (c.problem.empty()) {
            EXPECT_TRUE(list[0].storedProblems.empty());
        } else {
            // One bad value gives exactly one problem, even when a reason is dropped along with
            // the code.
            ASSERT_EQ(list[0].storedProblems.size(), 1u);
            // Only the beginning is compared, so a case may leave out the end of a long message.
            EXPECT_EQ(list[0].storedProblems[0].rfind(c.problem, 0), 0u) << list[0].storedProblems[0];
        }
    }
}

} // namespace
} // namespace fiscora::server::registry
