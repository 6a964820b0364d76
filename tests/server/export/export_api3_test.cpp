// The export pass speaks the interface version of the client of its program folder: 3.0 invoice
// data when the client's store says 3.0, the 1.0 document otherwise, read again at every pass.
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "client/store/settings_keys.h"
#include "client/store/tdm_main.h"
#include "server/export/client_api_version.h"
#include "server/export/tdm_main.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::exporter {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ExportApi3Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("FISCORA_KEY_DIR", (m_dir / "keys").c_str(), 1);
        test::SampleErpOptions options;
        options.invoices = 0;
        options.fixtures.push_back(fs::path(FISCORA_TEST_DATA_DIR) / "invoicexml" / "invoices3.sql");
        test::createSampleErpDatabase(m_dir / "erp.fdb", options);
        fs::create_directories(m_drop);
        fs::create_directories(m_program);
        m_config.setXmlPath(m_drop.string());
        m_entry.Path = (m_dir / "erp.fdb").string();
        m_entry.UserName = "SYSDBA";
        m_entry.Enabled = true;
        m_dm.setProgramFolder(m_program);
    }

    // The client's own store in the program folder, with the interface version set.
    void clientSpeaks(std::string_view version)
    {
        test::RecordingUserPort port;
        client::store::TdmMain client(m_program, port, m_dir / "keys");
        ASSERT_TRUE(client.OpenDatabase());
        ASSERT_TRUE(client.setTextSetting(client::store::SettingId::ApiVersion, version));
    }

    // The roots of the documents in the drop folder taken away: "3.0" or "1.0" each.
    std::vector<std::string> takeDocuments()
    {
        std::vector<std::string> versions;
        for (const auto& entry : fs::directory_iterator(m_drop)) {
            const std::string text = readAll(entry.path());
            if (text.find("<InvoiceData xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/data\"")
                != std::string::npos)
                versions.push_back("3.0");
            else if (text.find("<Invoice xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/data\"")
                     != std::string::npos)
                versions.push_back("1.0");
            else
                versions.push_back("?");
            fs::remove(entry.path());
        }
        return versions;
    }

    // Leaves only these invoices to report.
    void onlyInvoices(std::string_view ids)
    {
        registry::Database db;
        db.connect({"", m_entry.Path, "SYSDBA", ""});
        registry::Transaction tr(db);
        registry::Statement(
            tr, "update sz_szlafej set nav_bekuldve = 1 where id not in (" + std::string(ids) + ")")
            .execute();
        tr.commit();
    }

    test::TempDir m_dir;
    fs::path m_drop = m_dir / "drop";
    fs::path m_program = m_dir / "program";
    registry::ServerConfig m_config{m_dir / "FiscoraServer.ini", m_dir / "keys"};
    test::RecordingUserPort m_port;
    TdmMain m_dm{m_config, m_port, "1A2B3C4D"};
    registry::TDatabaseRecord m_entry;
};

TEST_F(ExportApi3Test, APassBuildsTheVersionTheClientSpeaksAndFollowsAChange)
{
    EXPECT_FALSE(clientSpeaksApi3(m_program)); // no client store yet: 1.0
    clientSpeaks("3.0");
    EXPECT_TRUE(clientSpeaksApi3(m_program));
    PassReport report = m_dm.ProcessDatabase(m_entry);
    EXPECT_EQ(report.handedOver, 5);
    EXPECT_EQ(takeDocuments(), std::vector<std::string>(5, "3.0"));

    clientSpeaks("1.0");
    report = m_dm.ProcessDatabase(m_entry);
    EXPECT_EQ(report.handedOver, 5);
    EXPECT_EQ(takeDocuments(), std::vector<std::string>(5, "1.0"));
    EXPECT_TRUE(m_port.messages().empty());
}

// In 3.0 an invoice the authority would refuse stays in the ERP, unmarked, and the user reads why.
TEST_F(ExportApi3Test, AnInvoiceThat30CannotCarryStaysUnreportedWithItsReason)
{
    clientSpeaks("3.0");
    onlyInvoices("310"); // the 0 % invoice
    const PassReport report = m_dm.ProcessDatabase(m_entry);
    EXPECT_EQ(report.offered, 1);
    EXPECT_EQ(report.handedOver, 0);
    EXPECT_TRUE(takeDocuments().empty());
    ASSERT_EQ(m_port.messages().size(), 1u);
    EXPECT_NE(m_port.messages()[0].text.find("SZ-2024-00310"), std::string::npos);
    EXPECT_NE(m_port.messages()[0].text.find("(0 %)"), std::string::npos);

    // The next pass refuses it again without showing the same message again.
    const PassReport again = m_dm.ProcessDatabase(m_entry);
    EXPECT_EQ(again.offered, 1);
    EXPECT_EQ(again.handedOver, 0);
    EXPECT_EQ(m_port.messages().size(), 1u);
}

// The cases of the VAT keys are the database's own, as its section of the settings file holds
// them; a reason of 200 accented characters is written whole.
TEST_F(ExportApi3Test, TheDatabasesOwnVatCasesReachTheInvoiceData)
{
    clientSpeaks("3.0");
    onlyInvoices("302, 304"); // an M line and an AHK line
    std::string longReason;
    for (int i = 0; i < 200; ++i)
        longReason += "á";
    {
        registry::DatabaseList list;
        registry::DatabaseRow* row = list.AddDatabaseEntry("", m_entry.Path, "SYSDBA", "");
        ASSERT_TRUE(row->entry.VatCases.set("M", "AAM", "alanyi adómentes").empty());
        ASSERT_TRUE(row->entry.VatCases.set("AHK", "HO", longReason).empty());
        registry::SaveDatabaseList(list, m_config);
    }
    registry::DatabaseList stored;
    registry::LoadDatabaseList(stored, m_config);
    ASSERT_EQ(stored.size(), 1u);
    stored[0].entry.Enabled = true;

    const PassReport report = m_dm.ProcessDatabase(stored[0].entry);
    EXPECT_EQ(report.handedOver, 2);
    std::map<std::string, std::pair<std::string, std::string>> cases; // element -> case, reason
    for (const auto& file : fs::directory_iterator(m_drop)) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(file.path().c_str()));
        for (const char* element : {"vatExemption", "vatOutOfScope"})
            for (const pugi::xpath_node& node :
                 document.select_nodes((std::string("//lineVatRate/") + element).c_str()))
                cases[element] = {node.node().child_value("case"), node.node().child_value("reason")};
    }
    EXPECT_EQ(cases["vatExemption"], std::make_pair(std::string("AAM"), std::string("alanyi adómentes")));
    EXPECT_EQ(cases["vatOutOfScope"], std::make_pair(std::string("HO"), longReason));
    EXPECT_TRUE(m_port.messages().empty());
}

} // namespace
} // namespace fiscora::server::exporter
