// Import from a Cadastra registry: the registry's company list read from a real registry
// database, and the rules that turn checked items into database entries.
#include <cctype>

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/registry/cadastra_import.h"
#include "server/registry/computer_id.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/process.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::registry {
namespace {

std::string hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

TEST(CadastraImport, CompaniesAreListedNewestYearFirstThenByCompany)
{
    test::TempDir dir;
    test::createSampleRegistryDatabase(dir / "reg.fdb",
                                       {{"KOVEX", 2017, "D:\\ADAT\\KOVEX2017.FDB"},
                                        {"ALFA", 2018, "/data/alfa-2018.fdb"},
                                        {"KOVEX", 2018, "/data/Kövex 2018.fdb"}});
    test::RecordingUserPort port;
    std::vector<std::string> items{"left over"};
    ASSERT_TRUE(LoadCadastraCompanies(items, (dir / "reg.fdb").string(), "SYSDBA", "any", port));
    EXPECT_EQ(items,
              (std::vector<std::string>{"2018 - ALFA [/data/alfa-2018.fdb]",
                                        "2018 - KOVEX [/data/Kövex 2018.fdb]",
                                        "2017 - KOVEX [D:\\ADAT\\KOVEX2017.FDB]"}));
    EXPECT_TRUE(port.messages().empty());

    EXPECT_FALSE(LoadCadastraCompanies(items, (dir / "missing.fdb").string(), "SYSDBA", "any", port));
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(port.messages().size(), 1u);
    EXPECT_NE(port.messages()[0].text.find("missing.fdb"), std::string::npos);
    EXPECT_EQ(port.messages()[0].caption, "Fiscora Server");
}

TEST(CadastraImport, TheServerIsTakenOnlyFromAColonAtPositionThreeOrLater)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"srv:D:\\REG\\REG.FDB", "srv"},
        {"  srv:D:\\REG\\REG.FDB  ", "srv"},
        {"D:\\REG\\REG.FDB", ""},
        {"ab:/reg/reg.fdb", "ab"},
        {"a:/reg/reg.fdb", ""},
        {"127.0.0.1/3050:/reg/reg.fdb", "127.0.0.1/3050"},
        {"/reg/reg.fdb", ""},
    };
    for (const auto& [path, server] : cases)
        EXPECT_EQ(cadastraServer(path), server) << path;

    EXPECT_EQ(cadastraItemPath("2018 - KOVEX [D:\\ADAT\\KOVEX.FDB]"), "D:\\ADAT\\KOVEX.FDB");
    EXPECT_EQ(cadastraItemPath("2018 - A[B [/x [1].fdb]"), "B [/x [1].fdb");
    EXPECT_EQ(cadastraItemPath("no bracket"), "");
}

TEST(CadastraImport, CheckedItemsBecomeEntriesAndListedOnesAreSkipped)
{
    DatabaseList list;
    list.AddDatabaseEntry("srv", "D:\\ADAT\\ALFA.FDB", "OLD", "old");
    const std::vector<std::string> checked = {"2018 - ALFA [D:\\ADAT\\ALFA.FDB]",
                                              "2018 - BETA [D:\\ADAT\\BETA.FDB]",
                                              "2018 - ALFA2 [d:\\adat\\alfa.fdb]"};
    EXPECT_EQ(importCadastraItems(list, " srv:D:\\REG\\REG.FDB ", checked, " SYSDBA ", " secret "), 2);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].entry.UserName, "OLD"); // the listed one is left as it was
    EXPECT_EQ(list[1].caption, "srv:D:\\ADAT\\BETA.FDB");
    EXPECT_EQ(list[1].entry.UserName, "SYSDBA");
    EXPECT_EQ(list[1].entry.Password, "secret");
    EXPECT_EQ(list[2].entry.Path, "d:\\adat\\alfa.fdb"); // comparison is case-sensitive

    // From a plain local registry path the server stays empty: connection strings begin with ":".
    DatabaseList local;
    EXPECT_EQ(importCadastraItems(local, "D:\\REG\\REG.FDB", {"2018 - BETA [D:\\ADAT\\BETA.FDB]"}, "U", "P"),
              1);
    EXPECT_EQ(local[0].caption, ":D:\\ADAT\\BETA.FDB");
    EXPECT_EQ(local[0].entry.connectionParams().connectionString(), ":D:\\ADAT\\BETA.FDB");

    std::vector<std::string> paths = {"srv:D:\\REG\\REG.FDB"};
    EXPECT_FALSE(rememberCadastraPath(paths, "SRV:d:\\reg\\reg.fdb"));
    EXPECT_TRUE(rememberCadastraPath(paths, "other:/reg.fdb"));
    EXPECT_EQ(paths.size(), 2u);
}

TEST(ComputerIdentifier, EightUpperCaseHexDigitsStableForOneMachine)
{
    const std::string id = computerIdentifier();
    EXPECT_EQ(id, computerIdentifier());
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;

    test::TempDir dir;
    test::writeFile(dir / "machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    test::writeFile(dir / "other-id", "0123456789abcdef0123456789abcdef\n");
    const std::string fromFile = computerIdentifier({dir / "absent", dir / "machine-id"});
    EXPECT_EQ(fromFile, computerIdentifierOf("3d1219c7c4c5404aaa1f6d2a48adfda4"));
    EXPECT_NE(fromFile, computerIdentifier({dir / "other-id"}));
    // The raw machine id is not what gets published.
    EXPECT_NE(fromFile, "3D1219C7");
    // Without a machine id the host name stands in.
    EXPECT_EQ(computerIdentifier({dir / "absent"}).size(), 8u);
}

// The rule pinned to literal values: the first eight hex digits of SHA-512 over the label
// "Fiscora Server computer identifier" and a line feed followed by the trimmed machine id, in
// upper case. The values were computed outside this code:
//   printf 'Fiscora Server computer identifier\n%s' "$ID" | sha512sum | cut -c1-8
TEST(ComputerIdentifier, MatchesTheDocumentedRuleForKnownMachineIds)
{
    struct Case
    {
        const char* machineIdFile;
        const char* identifier;
    };

    test::TempDir dir;
    for (const Case& c : {Case{"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "E827C31B"},
                          Case{" \t3d1219c7c4c5404aaa1f6d2a48adfda4 \r\n", "E827C31B"},
                          Case{"0123456789abcdef0123456789abcdef\n", "DCF86C14"}}) {
        SCOPED_TRACE(c.machineIdFile);
        test::writeFile(dir / "machine-id", c.machineIdFile);
        EXPECT_EQ(computerIdentifier({dir / "machine-id"}), c.identifier);
    }
    // The host name stands in by the same rule, checked against sha512sum.
    test::writeFile(dir / "hash-input", "Fiscora Server computer identifier\n" + hostName());
    const auto digest =
        test::runProcess({"sh", "-c", "sha512sum < '" + (dir / "hash-input").string() + "' | cut -c1-8"});
    ASSERT_EQ(digest.exitCode, 0) << digest.output;
    std::string expected = digest.output.substr(0, 8);
    for (char& ch : expected)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(computerIdentifier({dir / "absent"}), expected);
}

} // namespace
} // namespace fiscora::server::registry
