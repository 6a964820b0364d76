/*
 * Checks the client's settings from two sides: through the getters and setters of TdmMain, and by
 * raw SQL on the settings table of a store file. The getters answer from a cache that raw changes
 * do not reach, so tests that alter the table or the ERP's ini file clear the cache, or reopen the
 * module, before they expect the new value. The later tests cover what is read from Fiscora.ini
 * and the readiness check, which draws on the settings, the drop folder and the technical users.
 * What the user would be shown is collected by the fixture's port and compared there.
 */
#include <gtest/gtest.h>

#include "common/authority_endpoints.h"
#include "common/text_codec.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::store {
namespace {

using test::RawDb;
using test::StoreFixture;

TEST(Settings, NewStoreGivesEveryDefaultAndWritesNoRow)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    EXPECT_EQ(dm.serverUri(), "https://api.onlineszamla.nav.gov.hu");
    EXPECT_EQ(dm.serverTimeout(), 5);
    EXPECT_EQ(dm.commInterface(), 0);
    EXPECT_EQ(dm.commInterfaceName(), "Microsoft Windows Internet (WinINet)");
    EXPECT_EQ(dm.xmlPath(), "");
    EXPECT_TRUE(dm.startMinimized());
    EXPECT_TRUE(dm.markWarning());
    EXPECT_TRUE(dm.popupMessage());
    // This default is not a constant: it is the store's own folder with a slash at the end.
    EXPECT_EQ(dm.saveZipPath(), fx.folder().string() + "/");
    EXPECT_FALSE(dm.webServerEnabled());
    EXPECT_EQ(dm.webServerPort(), 8000);
    EXPECT_EQ(dm.webServerUser(), "");
    EXPECT_EQ(dm.webServerPassword(), "");
    EXPECT_EQ(dm.webQueryUser(), "");
    EXPECT_EQ(dm.commTestTaxNumber(), "");
    EXPECT_EQ(dm.commTestPassword(true), "");
    // Walks the definitions table, so a setting added later is checked without a new line here.
    // DbVersion is left out because the store writes that row itself.
    for (const auto& def : settingDefinitions()) {
        if (def.type == SettingType::Text) {
            EXPECT_EQ(dm.textSetting(def.id), dm.defaultText(def.id)) << def.name;
        } else if (def.id != SettingId::DbVersion) {
            EXPECT_EQ(dm.intSetting(def.id), def.defaultNumber) << def.name;
        }
    }
    // Only the store's own version row exists.
    EXPECT_EQ(RawDb(fx.storeFile()).scalar("select group_concat(var_name) from settings"), "DB_VERSION");
}

TEST(Settings, ValuesSurviveCacheAndRestartInTheirOwnColumns)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    ASSERT_TRUE(dm.setServerUri(kTestBaseUrl));
    ASSERT_TRUE(dm.setServerTimeout(30));
    ASSERT_TRUE(dm.setCommInterface(1));
    ASSERT_TRUE(dm.setMarkWarning(false));
    ASSERT_TRUE(dm.setWebServerUser("státusz"));
    ASSERT_TRUE(dm.setXmlPath("/srv/drop"));
    RawDb raw(fx.storeFile());
    // Read over a second connection while the module is still open, so the setter has already
    // written the value to the file. Texts go to str_value and numbers to int_value.
    EXPECT_EQ(raw.scalar("select str_value from settings where var_name = 'SERVER_URI'"), kTestBaseUrl);
    EXPECT_EQ(raw.scalar("select int_value from settings where var_name = 'SERVER_TIMEOUT'"), "30");
    EXPECT_EQ(raw.scalar("select group_name from settings where var_name = 'XML_PATH'"), "USER");

    // The reopened module has to fetch the values from the file, which rules out answers from the
    // first one's cache.
    TdmMain& again = fx.reopenModule();
    ASSERT_TRUE(again.OpenDatabase());
    EXPECT_EQ(again.serverUri(), kTestBaseUrl);
    EXPECT_EQ(again.serverTimeout(), 30);
    // The name is derived from the stored number: 0 gave WinINet in the defaults test, 1 gives
    // WinHTTP.
    EXPECT_EQ(again.commInterfaceName(), "Microsoft Windows HTTP Services (WinHTTP)");
    EXPECT_FALSE(again.markWarning());
    EXPECT_EQ(again.webServerUser(), "státusz");
    EXPECT_EQ(again.xmlPath(), "/srv/drop");
}

TEST(Settings, YesNoReadsAnyNonZeroAsYesAndNullAsNo)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    RawDb raw(fx.storeFile());
    // The strings are spliced into the SQL as they are, so "NULL" becomes a real NULL. It reads as
    // no although the default of MARK_WARNING is yes: a row holding NULL is not the same as a
    // missing row.
    const std::pair<const char*, bool> cases[] = {{"0", false}, {"2", true}, {"1", true}, {"NULL", false}};
    for (const auto& [stored, expected] : cases) {
        raw.exec(std::string("insert or replace into settings (group_name, var_name, int_value) "
                             "values ('USER', 'MARK_WARNING', ")
                 + stored + ")");
        // Without this the getter would repeat the answer of the previous case.
        dm.ClearSettingsCache();
        EXPECT_EQ(dm.markWarning(), expected) << stored;
    }
}

TEST(Settings, CacheHoldsValuesUntilCleared)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    // This read puts the default 8000 into the cache, which is why the row with 9100 inserted next
    // stays unseen until the cache is cleared.
    EXPECT_EQ(dm.webServerPort(), 8000);
    RawDb raw(fx.storeFile());
    raw.exec(
        "insert into settings (group_name, var_name, int_value) values ('SYSTEM', 'WEB_SERVER_PORT', 9100)");
    EXPECT_EQ(dm.webServerPort(), 8000);
    dm.ClearSettingsCache();
    EXPECT_EQ(dm.webServerPort(), 9100);
    // The generic reader does not cache.
    raw.exec("update settings set int_value = 9200 where var_name = 'WEB_SERVER_PORT'");
    // The typed getter last returned 9100, while this reader sees 9200 at once. Its third argument
    // is returned only when the row is missing, as the 7 on the next line shows.
    EXPECT_EQ(dm.ReadSettingInt("SYSTEM", "WEB_SERVER_PORT", 1), 9200);
    EXPECT_EQ(dm.ReadSettingInt("SYSTEM", "NOT_THERE", 7), 7);
}

TEST(Settings, FailedReadGivesEmptyValueAndFailedWriteIsShownButCached)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    dm.CloseDatabase();
    EXPECT_EQ(dm.serverUri(), "");
    // A failed read gives 0, not the default 8000. Defaults stand for a missing row, not for a
    // store that cannot be asked.
    EXPECT_EQ(dm.webServerPort(), 0);
    EXPECT_FALSE(dm.startMinimized());
    EXPECT_TRUE(dm.popupMessage()); // read while opening: the cache holds it
    // The setter reports the failure by its result and by one message, yet keeps 8123 in the
    // cache.
    EXPECT_FALSE(dm.setWebServerPort(8123));
    const auto messages = fx.port().messages();
    // One message in all: the failed reads above were silent, and only the failed write is shown.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Fiscora - Kovex Kft.");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(dm.webServerPort(), 8123); // the process works on with the new value
    // The failed reads were not cached: once connected, the stored values come back.
    ASSERT_TRUE(dm.Reconnect());
    // Had the failed read been cached, the empty value would still be returned here.
    EXPECT_EQ(dm.serverUri(), kProductionBaseUrl);
}

TEST(Settings, SecretSettingsAreSealedAndPlainOnesReadAsTheyStand)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    // Three ways of writing, the named setter, the setter by id and the generic writer by group
    // and name, all have to seal a secret setting.
    ASSERT_TRUE(dm.setWebServerPassword("web-Secret-1"));
    ASSERT_TRUE(dm.setTextSetting(SettingId::CommTestExchangeKeyTest, "exchange-Secret-2"));
    ASSERT_TRUE(dm.WriteSettingText("SYSTEM", "WEB_QUERY_PASSWORD", "query-Secret-3"));
    RawDb raw(fx.storeFile());
    // The prefix marks a sealed value. The loop that follows makes sure that no row also holds the
    // plain text.
    EXPECT_EQ(raw.scalar("select count(*) from settings where str_value like 'fscsec1:%'"), "3");
    for (const char* secret : {"web-Secret-1", "exchange-Secret-2", "query-Secret-3"})
        EXPECT_EQ(
            raw.scalar(std::string("select count(*) from settings where str_value like '%") + secret + "%'"),
            "0");
    // The setters left the plain values in the cache; clearing it makes the getters read and
    // unseal the stored form.
    dm.ClearSettingsCache();
    EXPECT_EQ(dm.webServerPassword(), "web-Secret-1");
    EXPECT_EQ(dm.commTestExchangeKey(false), "exchange-Secret-2");
    EXPECT_EQ(dm.webQueryPassword(), "query-Secret-3");

    // A value without the prefix, such as one put there by an installer, is returned unchanged.
    // The argument true picks the PROD row, false the TEST one.
    raw.exec("insert or replace into settings (group_name, var_name, str_value) "
             "values ('SYSTEM', 'COMM_TEST_PASSWORD_PROD', 'installed-plain')");
    EXPECT_EQ(dm.commTestPassword(true), "installed-plain");
}

TEST(Settings, SecretStateTellsEmptyFromSetFromUnreadableWithoutRevealing)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    RawDb raw(fx.storeFile());
    // Writes past the module, so the value is stored without being sealed. It is spliced in
    // without escaping and must not contain a quote.
    const auto store = [&raw](const char* name, const std::string& value) {
        raw.exec(std::string("insert or replace into settings (group_name, var_name, str_value) values "
                             "('SYSTEM', '")
                 + name + "', '" + value + "')");
    };
    ASSERT_TRUE(dm.setWebServerPassword("web-Secret-1"));
    ASSERT_TRUE(dm.setTextSetting(SettingId::CommTestPasswordTest, ""));
    store("COMM_TEST_PASSWORD_PROD", "installed-plain");
    // Sealed with another machine's key: the prefix of this store's form, bytes no key here opens.
    store("WEB_QUERY_PASSWORD", "fscsec1:" + std::string(80, 'A'));

    using State = TdmMain::SecretState;
    // Plain text without the prefix counts as Present, just like a sealed value. Unreadable means
    // that a value is there but cannot be unsealed.
    const std::pair<SettingId, State> cases[] = {
        {SettingId::WebServerPassword, State::Present},
        {SettingId::CommTestPasswordProd, State::Present},
        {SettingId::CommTestPasswordTest, State::Empty},
        {SettingId::CommTestSignatureKeyProd, State::Empty}, // no row
        {SettingId::WebQueryPassword, State::Unreadable},
    };
    for (const auto& [id, state] : cases) {
        SCOPED_TRACE(std::string(settingDefinition(id).name));
        EXPECT_EQ(dm.secretState(id), state);
    }
    // The getter cannot tell the last one from an empty value; that is why the store is asked.
    EXPECT_EQ(dm.webQueryPassword(), "");
    // Asking about a setting that is not secret is a mistake in the calling code, so it throws
    // instead of returning a state.
    EXPECT_THROW(dm.secretState(SettingId::WebServerUser), std::logic_error);
    dm.CloseDatabase();
    // This setting was Present a moment ago. The state is asked of the store and not taken from
    // the cache, so a closed store is reported as such.
    EXPECT_EQ(dm.secretState(SettingId::WebServerPassword), State::StoreFailed);
}

TEST(Settings, ErpIniOverridesTheDropFolderAtEveryFreshRead)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    ASSERT_TRUE(dm.setXmlPath("/from/setting"));
    const auto ini = fx.folder() / "Ledgora.ini";

    struct Case
    {
        std::string content; // nullopt-like: empty means no file
        std::string expected;
    };

    // The ERP's path wins only if the section is there and PATH has a value; otherwise the setting
    // applies. The same folder name written in Windows-1250 and in UTF-8 has to come out as the
    // same UTF-8 text.
    const Case cases[] = {
        {"", "/from/setting"},
        {"[ONLINE_INVOICES]\r\nPATH=/from/erp\r\n", "/from/erp"},
        {"[ONLINE_INVOICES]\r\nPATH=\r\n", "/from/setting"},
        {"[OTHER]\r\nPATH=/x\r\n", "/from/setting"},
        {"[ONLINE_INVOICES]\r\nPATH=" + utf8ToCp1250("/számlák") + "\r\n", "/számlák"}, // Windows-1250 file
        {"[ONLINE_INVOICES]\r\nPATH=/számlák-utf8\r\n", "/számlák-utf8"},
    };
    for (const Case& c : cases) {
        // Clears away the file of the previous case; removing one that does not exist is no error.
        std::filesystem::remove(ini);
        if (!c.content.empty())
            fiscora::test::writeFile(ini, c.content);
        dm.ClearSettingsCache();
        EXPECT_EQ(dm.xmlPath(), c.expected) << c.content;
    }
    // The setter writes the setting and the cache, never the ERP file; the ERP folder wins again
    // after the cache is cleared.
    fiscora::test::writeFile(ini, "[ONLINE_INVOICES]\r\nPATH=/from/erp\r\n");
    dm.ClearSettingsCache();
    // The setter puts "/chosen" into the cache, and that hides the ERP's folder until the cache is
    // cleared. After that "/from/erp" is back, although the setting still holds the chosen folder.
    ASSERT_TRUE(dm.setXmlPath("/chosen"));
    EXPECT_EQ(dm.xmlPath(), "/chosen");
    EXPECT_EQ(fiscora::test::readFile(ini), "[ONLINE_INVOICES]\r\nPATH=/from/erp\r\n");
    dm.ClearSettingsCache();
    EXPECT_EQ(dm.xmlPath(), "/from/erp");
}

TEST(SoftwareIdentity, LoadsTheSoftwareSectionOrSaysWhatIsWrong)
{
    StoreFixture fx;
    // The store is not opened here: the identity comes from the ini file alone.
    TdmMain& dm = fx.dm();
    const auto ini = fx.folder() / "Fiscora.ini";

    EXPECT_FALSE(dm.LoadSoftwareIdentity());
    ASSERT_EQ(fx.port().messages().size(), 1u);
    EXPECT_EQ(fx.port().messages()[0].text,
              "Hiányzik a " + ini.string()
                  + " fájl!\r\nVegye fel a kapcsolatot a számlázó program fejlesztőjével!");
    EXPECT_EQ(fx.port().messages()[0].caption, "Fiscora - Kovex Kft.");

    fiscora::test::writeFile(ini,
                             "[SOFTWARE]\r\nID=HU12345678-0001ABC\r\nNAME=Ledgora\r\nMAINVERSION=2.1\r\n"
                             "DEVNAME=Dev Kft\r\nDEVCONTACT=dev@example.hu\r\nDEVCOUNTRYCODE=HU\r\n");
    ASSERT_TRUE(dm.LoadSoftwareIdentity());
    TSoftwareIDRecord id = dm.softwareIdentity();
    EXPECT_EQ(id.softwareId, "HU12345678-0001ABC");
    EXPECT_EQ(id.softwareName, "Ledgora");
    // The file names no operation, so this value is supplied by the loader.
    EXPECT_EQ(id.softwareOperation, "LOCAL_SOFTWARE");
    EXPECT_EQ(id.softwareMainVersion, "2.1");
    EXPECT_EQ(id.softwareDevContact, "dev@example.hu");
    EXPECT_EQ(id.softwareDevCountryCode, "HU");
    // A missing key leaves its field empty and does not make the load fail.
    EXPECT_EQ(id.softwareDevTaxNumber, "");

    // A file without the section is refused and the loaded values stay.
    fx.port().clear();
    fiscora::test::writeFile(ini, "[STATUS_FILE]\r\nDBF=1\r\n");
    EXPECT_FALSE(dm.LoadSoftwareIdentity());
    ASSERT_EQ(fx.port().messages().size(), 1u);
    EXPECT_EQ(fx.port().messages()[0].text,
              "Hibás fájl: " + ini.string()
                  + "\r\nVegye fel a kapcsolatot a számlázó program fejlesztőjével!");
    EXPECT_EQ(fx.port().messages()[0].icon, MessageIcon::Error);
    // The refused file must not wipe what was loaded before; the identity is replaced only by a
    // file that has the section.
    EXPECT_EQ(dm.softwareIdentity().softwareId, "HU12345678-0001ABC");
}

TEST(SoftwareIdentity, StatusMirrorSwitchIsReadAtEveryCall)
{
    StoreFixture fx;
    TdmMain& dm = fx.dm();
    const auto ini = fx.folder() / "Fiscora.ini";
    EXPECT_FALSE(dm.IsStatusMirrorEnabled()); // no file
    // Only the value 1 switches the mirror on. Unlike the yes/no settings, where any non-zero
    // number means yes, 2 is off here. Section and key are matched without regard to case, and
    // spaces around the value are ignored.
    const std::pair<const char*, bool> cases[] = {
        {"[STATUS_FILE]\r\nDBF=1\r\n", true},
        {"[STATUS_FILE]\r\nDBF=2\r\n", false},
        {"[STATUS_FILE]\r\nDBF=\r\n", false},
        {"[STATUS_FILE]\r\nDBF=yes\r\n", false},
        {"[SOFTWARE]\r\nID=x\r\n", false},
        {"[status_file]\r\ndbf = 1 \r\n", true},
    };
    for (const auto& [content, expected] : cases) {
        // Nothing is cleared between the cases, so each call has to look at the file again.
        fiscora::test::writeFile(ini, content);
        EXPECT_EQ(dm.IsStatusMirrorEnabled(), expected) << content;
    }
}

// Removes one obstacle at a time, in the order in which the check reports them: no folder set,
// folder missing on disk, no technical user. Only the first obstacle found is named.
TEST(Readiness, TellsWhatIsMissingAndPostsTheNotice)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    EXPECT_FALSE(dm.Ready());
    EXPECT_EQ(dm.ReadinessMessage(), "A számlák könyvtára nincs beállítva!");

    ASSERT_TRUE(dm.setXmlPath((fx.folder() / "drop").string()));
    // Changing a setting or creating the folder does not refresh the message by itself in this
    // test; the check is run after each step.
    dm.CheckReadiness();
    EXPECT_EQ(dm.ReadinessMessage(), "A számlák könyvtára nem létezik!");

    std::filesystem::create_directory(fx.folder() / "drop");
    dm.CheckReadiness();
    EXPECT_FALSE(dm.Ready());
    EXPECT_EQ(dm.ReadinessMessage(), "Nincs technikai felhasználó regisztrálva!");

    ASSERT_TRUE(dm.addTechnicalUser({"12345678", "A", "l", "p", "k", "e"}));
    dm.CheckReadiness();
    EXPECT_TRUE(dm.Ready());
    // Success does not reset the text, so it means something only while Ready() is false.
    EXPECT_EQ(dm.ReadinessMessage(), "Nincs technikai felhasználó regisztrálva!"); // kept, not shown
    // Three checks were called by hand, so the first of the four notices came without such a call.
    // A notice is posted even when the answer is still no.
    EXPECT_EQ(fx.port().readinessNotices(), (std::vector<bool>{false, false, false, true}));

    dm.CloseDatabase();
    dm.CheckReadiness();
    // A closed store takes readiness away again, although the folder and the user are still in
    // place.
    EXPECT_FALSE(dm.Ready());
    EXPECT_TRUE(dm.TakeCommError() == false);
}

} // namespace
} // namespace fiscora::client::store
