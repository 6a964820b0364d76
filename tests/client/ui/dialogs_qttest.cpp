// The client's dialogs on the offscreen platform, over a real store and navsim.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "client/pipeline/mirror_sync.h"
#include "client/ui/about_dialog.h"
#include "client/ui/about_info.h"
#include "client/ui/autostart_entry.h"
#include "client/ui/log_list_model.h"
#include "client/ui/server_test_dialog.h"
#include "client/ui/settings_dialog.h"
#include "client/ui/view_log_dialog.h"
#include "client/ui/view_xml_dialog.h"
#include "common/authority_endpoints.h"
#include "tests/client/ui/dialog_fixture.h"
#include "tests/support/process.h"

using namespace fiscora;
using namespace fiscora::client;
using ui::test::DialogEnv;

namespace {

// Finds a descendant by object name and by type T, so a widget that is renamed or becomes another
// class in a dialog no longer matches. A miss ends the whole test program through qFatal with the
// name in the message, which is why callers use the pointer unchecked.
template <class T>
T* child(QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        qFatal("no child %s", name);
    return found;
}

// Events run as the Qt program's own user port would let them.
void letQtEventsRun(DialogEnv& env)
{
    // The hook captures nothing, so it stays valid after this helper returns. It lets timers,
    // clicks and repaints be delivered while a dialog is busy inside a call that goes through the
    // port.
    env.port().setEventHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

// Points the settings dialog at paths inside the fixture's folder, so the autostart entry a test
// writes does not land in the desktop session of whoever runs it.
ui::SettingsDialogEnvironment settingsEnvironment(DialogEnv& env)
{
    ui::SettingsDialogEnvironment environment;
    environment.productionUrl = std::string(kProductionBaseUrl);
    environment.testUrl = std::string(kTestBaseUrl);
    environment.programPath = env.folder() / "Fiscora";
    environment.autostartEntry = env.folder() / "autostart" / "Fiscora.desktop";
    // Replaces the folder picker with a fixed answer, so no window waits for input. The path is
    // returned without being created; a test that presses btnXMLPath creates the folder itself.
    // The lambda keeps a reference to env, so env has to be declared before the dialog and outlive
    // it.
    environment.chooseFolder = [&env](QWidget*, const QString&) {
        return QString::fromStdString((env.folder() / "drop").string());
    };
    return environment;
}

// Keeps the row order, so comparing the result with a QStringList checks the order of the entries
// as well as their text.
QStringList listTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Adds at most one per line, even when the part occurs twice in it. The match is case-sensitive.
int countLines(const QStringList& lines, const QString& part)
{
    int count = 0;
    for (const auto& line : lines)
        count += line.contains(part) ? 1 : 0;
    return count;
}

// Types text as a keyboard would, one key press per character (accented letters included).
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // The key code is 0 and the character travels as the event's text, which is what QLineEdit
        // inserts, so accented letters need no keyboard layout. Unlike setText, key events pass
        // through a validator, and sendEvent delivers them before it returns.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// Reads the record count from the DBF header, where bytes 4 to 7 hold it with the lowest byte
// first. A file too short to have these bytes gives 0xFFFFFFFF, which equals neither count the
// tests expect (0 and 2), so a truncated file cannot pass for an empty table.
std::uint32_t dbfRecordCount(const std::filesystem::path& file)
{
    const std::string bytes = fiscora::test::readFile(file);
    if (bytes.size() < 8)
        return 0xFFFFFFFF;
    std::uint32_t count = 0;
    // Goes from the highest byte down: 02 00 00 00 gives 0, 0, 0 and then 0 * 256 + 2 = 2. The
    // cast to unsigned char keeps a byte of 0x80 or more from being sign-extended where char is
    // signed.
    for (int i = 7; i >= 4; --i)
        count = count * 256 + static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return count;
}

} // namespace

// Qt Test runs the private slots one after the other, except that a slot ending in _data supplies
// the rows for the test it is named after. The class has no fields and each test builds its own
// DialogEnv, so tests share no store and can run alone or in another order.
class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void settingsTestsEveryUserWhileShowing();
    void settingsRequiredFieldsAndInputRules();
    void settingsPageStaysWhileEditing();
    void settingsRefusesASecondUserOfATaxNumber();
    void settingsEnvironmentSwitch_data();
    void settingsEnvironmentSwitch();
    void settingsWebServerNeedsCredentials();
    void settingsApiVersionOnTheOtherPage();
    void commTestCancelledDuringThirdAttempt();
    void commTestUnreachableEndpoint();
    void logViewerMarksTheTamperedRow();
    void logViewerReadsOnlyTheRowsShown();
    void xmlViewerShowsWindows1250AndSavesZip();
    void aboutShowsTenLines();
    void dialogHeadersHaveTheirOwnPictures();
};

// Showing the dialog is enough to start the check of the stored users. The test follows both the
// outcome per user and the state of the window while the check is under way.
void DialogsTest::settingsTestsEveryUserWhileShowing()
{
    DialogEnv env;
    // Reuses the login of index 1 under a foreign tax number. The login itself is known to navsim,
    // so the third entry can fail only because the two do not belong together.
    auto wrong = DialogEnv::technicalUser(1, "Gamma Zrt.");
    wrong.taxNumber = "45678901"; // navsim's second login belongs to another tax number
    QVERIFY(env.dm().SaveTechnicalUsers(
        {DialogEnv::technicalUser(0, "Alfa Kft."), DialogEnv::technicalUser(1, "Béta Bt."), wrong}));
    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    // Turns true once the hook has run with the dialog and its progress label visible and OK
    // disabled, and then stays true. Later hook calls, made when the check is over, therefore
    // cannot reset it.
    bool paintedWhileTesting = false;
    env.port().setEventHook([&] {
        paintedWhileTesting = paintedWhileTesting
                              || (dialog.isVisible() && child<QLabel>(dialog, "lblUserTest")->isVisible()
                                  && !child<QPushButton>(dialog, "btnOk")->isEnabled());
        QCoreApplication::processEvents();
    });
    dialog.show();
    // The check must still be running when show() returns; a dialog that finished it before
    // appearing would fail here. QTRY_VERIFY then runs the event loop until the check ends or its
    // timeout passes.
    QVERIFY(dialog.testing());
    QTRY_VERIFY(!dialog.testing());
    QVERIFY(paintedWhileTesting);
    QCOMPARE(listTexts(child<QListWidget>(dialog, "lstTAXNumbers")),
             QStringList(
                 {"12345678 - Alfa Kft. (OK)", "23456789 - Béta Bt. (OK)", "45678901 - Gamma Zrt. (Hiba)"}));
    int exchanges = 0;
    // Counts requests on navsim's side: three users make three token exchanges, so the refused
    // user was asked about too and none was tried twice.
    for (const auto& line : env.navsim().logLines())
        exchanges += line.find("\"operation\":\"tokenExchange\"") != std::string::npos ? 1 : 0;
    QCOMPARE(exchanges, 3);
    QVERIFY(child<QPushButton>(dialog, "btnOk")->isEnabled());
    QVERIFY(!child<QLabel>(dialog, "lblUserTest")->isVisible());
    dialog.reject();
    QCOMPARE(env.logDescriptions("SETTINGS").back(), std::string("Exit without save"));
}

void DialogsTest::settingsRequiredFieldsAndInputRules()
{
    DialogEnv env(false);
    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    dialog.show();
    QTRY_VERIFY(!dialog.testing());

    const char* fields[] = {"dfTaxNumber", "dfUsername", "dfPassword", "dfXMLKey", "dfXMLPublicKey"};
    const char* messages[] = {"Az adószám megadása kötelező!",
                              "A felhasználó név megadása kötelező!",
                              "A jelszó megadása kötelező!",
                              "Az XML aláíró kulcs megadása kötelező!",
                              "Az XML csere kulcs megadása kötelező!"};
    // Each round leaves one field blank and fills the other four, so the single message has to
    // name that field. With empty = 2, dfPassword holds three spaces, messages[2] is expected and
    // the focus goes to dfPassword. Spaces alone count as no input. Undo closes the editor so that
    // the next round can press New again.
    for (int empty = 0; empty < 5; ++empty) {
        QTest::mouseClick(child<QPushButton>(dialog, "btnNew"), Qt::LeftButton);
        QVERIFY(dialog.editing());
        for (int i = 0; i < 5; ++i)
            child<QLineEdit>(dialog, fields[i])
                ->setText(i == empty ? QStringLiteral("   ") : QStringLiteral("12345678"));
        // Drops the messages of earlier rounds; without this the count of one below would hold in
        // the first round only.
        env.port().clear();
        QTest::mouseClick(child<QPushButton>(dialog, "btnUpdate"), Qt::LeftButton);
        QCOMPARE(env.port().messages().size(), std::size_t(1));
        QCOMPARE(env.port().messages()[0].text, std::string(messages[empty]));
        QCOMPARE(env.port().messages()[0].icon, MessageIcon::Error);
        // Asks the dialog for its focus widget, not the application, so the check does not depend
        // on the window being the active one.
        QCOMPARE(dialog.focusWidget(), child<QLineEdit>(dialog, fields[empty]));
        QVERIFY(dialog.editing());
        QTest::mouseClick(child<QPushButton>(dialog, "btnUndo"), Qt::LeftButton);
    }
    // Five refused entries leave nothing behind, neither a list row nor a log row.
    QCOMPARE(child<QListWidget>(dialog, "lstTAXNumbers")->count(), 0);
    QVERIFY(env.logDescriptions("SETTINGS").empty());

    // Input rules: what a keyboard can put into the fields.
    struct Rule
    {
        const char* field;
        QString typed;
        QString kept;
    };

    // In the user name '1', the space, 'Á', 'á' and '_' are dropped while 'é' and 'ő' stay. The
    // port keeps digits alone. The tax number drops 'a', accepts the hyphen and stops at eight
    // characters, giving 12345-67. The supplier name is cut from 30 characters to 25.
    const Rule rules[] = {
        {"dfWebServerUser", QStringLiteral("Kata1 Ááéő_x"), QStringLiteral("Kataéőx")},
        {"dfWebServerPort", QStringLiteral("80a8-0"), QStringLiteral("8080")},
        {"dfTaxNumber", QStringLiteral("12a345-6789"), QStringLiteral("12345-67")},
        {"dfSupplierName", QString(30, QLatin1Char('x')), QString(25, QLatin1Char('x'))},
    };
    // The group has to be ticked before typing, because an unticked group disables its fields and
    // a disabled widget ignores key events.
    child<QGroupBox>(dialog, "grpWebServer")->setChecked(true);
    for (const auto& rule : rules) {
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address. The order of the rules matters: dfSupplierName comes after
        // dfTaxNumber and is typed into the editor opened here.
        if (rule.field == std::string_view("dfTaxNumber")) // the user editor opens for its fields
            QTest::mouseClick(child<QPushButton>(dialog, "btnNew"), Qt::LeftButton);
        auto* edit = child<QLineEdit>(dialog, rule.field);
        edit->clear();
        typeText(edit, rule.typed);
        QCOMPARE(edit->text(), rule.kept);
    }
    for (const char* secret : {"dfPassword", "dfXMLKey", "dfXMLPublicKey", "dfWebServerPassword"})
        QCOMPARE(child<QLineEdit>(dialog, secret)->echoMode(), QLineEdit::Password);
    // Closes the user editor first, since btnCancel, pressed below, is disabled while a user is
    // being edited.
    QTest::mouseClick(child<QPushButton>(dialog, "btnUndo"), Qt::LeftButton);

    // Unticking the web-server group disables its fields; restoring the defaults and cancelling
    // changes nothing in the store.
    child<QGroupBox>(dialog, "grpWebServer")->setChecked(false);
    QVERIFY(!child<QLineEdit>(dialog, "dfWebServerUser")->isEnabled());
    // Flattens the whole settings table into one string, so an added, removed or changed value
    // shows up in one comparison. The coalesce calls are needed because joining with NULL gives
    // NULL in SQL and group_concat skips such rows, which would hide them.
    const std::string before = env.scalar("select group_concat(var_name || coalesce(str_value, '') || "
                                          "coalesce(int_value, ''), '|') from settings");
    QTest::mouseClick(child<QPushButton>(dialog, "btnRestoreDefault"), Qt::LeftButton);
    QVERIFY(child<QCheckBox>(dialog, "chkStartMinimized")->isChecked());
    QCOMPARE(child<QComboBox>(dialog, "cbbServerURI")->currentIndex(), 0);
    QTest::mouseClick(child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(
        env.scalar("select group_concat(var_name || coalesce(str_value, '') || coalesce(int_value, ''), '|') "
                   "from settings"),
        before);
    // Restoring the defaults is logged when the button is pressed, even though the cancel that
    // follows discards the values.
    QCOMPARE(env.logDescriptions("SETTINGS"),
             (std::vector<std::string>{"Reset variables", "Exit without save"}));
}

void DialogsTest::settingsRefusesASecondUserOfATaxNumber()
{
    DialogEnv env(false);
    QVERIFY(env.dm().SaveTechnicalUsers({DialogEnv::technicalUser(0, "Alfa Kft.")}));
    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    dialog.show();
    QTRY_VERIFY(!dialog.testing());

    // A new entry with the listed tax number is refused in the editor, which keeps what was typed.
    QTest::mouseClick(child<QPushButton>(dialog, "btnNew"), Qt::LeftButton);
    // The value is the tax number of the entry already listed. Filling all the required fields
    // with it gets the entry past the checks for missing input, so the duplicate is the one reason
    // left to refuse it.
    for (const char* field : {"dfTaxNumber", "dfUsername", "dfPassword", "dfXMLKey", "dfXMLPublicKey"})
        child<QLineEdit>(dialog, field)->setText(QStringLiteral("12345678"));
    child<QLineEdit>(dialog, "dfSupplierName")->setText(QStringLiteral("Másik Kft."));
    env.port().clear();
    QTest::mouseClick(child<QPushButton>(dialog, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(env.port().messages().size(), std::size_t(1));
    QCOMPARE(env.port().messages()[0].text,
             std::string("Ehhez az adószámhoz már tartozik technikai felhasználó a listában!\r\n"
                         "Kérem, azt módosítsa, vagy adjon meg másik adószámot."));
    QVERIFY(dialog.editing());
    QCOMPARE(child<QLineEdit>(dialog, "dfSupplierName")->text(), QStringLiteral("Másik Kft."));
    QCOMPARE(child<QListWidget>(dialog, "lstTAXNumbers")->count(), 1);

    // Editing the listed entry itself under its own tax number is no duplicate; the navsim-less
    // user test fails and the question whether to keep the data is answered "Nem" by default.
    QTest::mouseClick(child<QPushButton>(dialog, "btnUndo"), Qt::LeftButton);
    // The entry must not be compared with itself. Exactly one message with the warning icon shows
    // that the save got as far as the user test.
    child<QListWidget>(dialog, "lstTAXNumbers")->setCurrentRow(0);
    QTest::mouseClick(child<QPushButton>(dialog, "btnEdit"), Qt::LeftButton);
    env.port().clear();
    QTest::mouseClick(child<QPushButton>(dialog, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(env.port().messages().size(), std::size_t(1));
    QCOMPARE(env.port().messages()[0].icon, MessageIcon::Warning);
    QTest::mouseClick(child<QPushButton>(dialog, "btnUndo"), Qt::LeftButton);
    dialog.reject();
}

void DialogsTest::settingsPageStaysWhileEditing()
{
    DialogEnv env;
    letQtEventsRun(env);
    QVERIFY(env.dm().SaveTechnicalUsers({DialogEnv::technicalUser(0, "Alfa Kft.")}));
    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    dialog.show();
    QTRY_VERIFY(!dialog.testing());
    auto* pages = child<QTabWidget>(dialog, "pgcMain");

    child<QListWidget>(dialog, "lstTAXNumbers")->setCurrentRow(0);
    QTest::mouseClick(child<QPushButton>(dialog, "btnEdit"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>(dialog, "dfUsername")->text(), QStringLiteral("testuser1"));
    // The page is changed from code, which a disabled tab does not prevent, so the dialog itself
    // has to return to page 0. Were it to move on, the open editor would be left on a hidden page.
    pages->setCurrentIndex(2);
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(!pages->isTabEnabled(1));
    for (const char* unavailable : {"btnOk", "btnCancel", "btnNew", "btnEdit", "btnDelete", "lstTAXNumbers"})
        QVERIFY2(!child<QWidget>(dialog, unavailable)->isEnabled(), unavailable);
    // Escape closes a QDialog by default, which would throw away the edit in progress.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());

    // Saving the edited user tests it once more and logs the change.
    child<QLineEdit>(dialog, "dfSupplierName")->setText(QStringLiteral("Alfa Új Kft."));
    QTest::mouseClick(child<QPushButton>(dialog, "btnUpdate"), Qt::LeftButton);
    // The editor closes after the user test that Update starts, so the end of editing is waited
    // for and the list is read only afterwards.
    QTRY_VERIFY(!dialog.editing());
    QCOMPARE(child<QListWidget>(dialog, "lstTAXNumbers")->item(0)->text(),
             QStringLiteral("12345678 - Alfa Új Kft. (OK)"));
    pages->setCurrentIndex(2);
    QCOMPARE(pages->currentIndex(), 2);

    // A deleted user goes only after its question, and only on Yes.
    pages->setCurrentIndex(0);
    // The answer has to be queued before the click, because the question is put and answered
    // inside it.
    env.port().queueAnswer(MessageAnswer::No);
    QTest::mouseClick(child<QPushButton>(dialog, "btnDelete"), Qt::LeftButton);
    QCOMPARE(child<QListWidget>(dialog, "lstTAXNumbers")->count(), 1);
    QCOMPARE(env.port().messages().back().text,
             std::string("Biztos, hogy törli a Alfa Új Kft. cég technikai felhasználóját?"));
    QTest::mouseClick(child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(env.scalar("select supplier_name from nav_users"), std::string("Alfa Új Kft."));
    // The refused deletion adds no row: the log holds the change and the exit alone.
    QCOMPARE(env.logDescriptions("SETTINGS"),
             (std::vector<std::string>{"Modify user: 12345678", "Exit and save"}));
}

// The test runs once per row with a fresh environment, so the row that empties the list cannot
// affect the other.
void DialogsTest::settingsEnvironmentSwitch_data()
{
    QTest::addColumn<bool>("answerYes");
    QTest::newRow("No keeps the invoices") << false;
    QTest::newRow("Yes empties the list and the status table") << true;
}

// Switches from navsim's address to the test service while two invoices are stored, and follows
// what the answer does to the files table and to the DBF status table, which have to stay in step.
void DialogsTest::settingsEnvironmentSwitch()
{
    QFETCH(bool, answerYes);
    DialogEnv env;
    letQtEventsRun(env);
    // Appends the section to the ini file the fixture wrote, since replacing the file would lose
    // its contents. It has to be there before the status mirror is started.
    fiscora::test::writeFile(env.folder() / "Fiscora.ini",
                             fiscora::test::readFile(env.folder() / "Fiscora.ini")
                                 + "[STATUS_FILE]\r\nDBF=1\r\n");
    env.addInvoice("12345678", "A-1", "<Invoice/>");
    env.addInvoice("12345678", "A-2", "<Invoice/>");
    QVERIFY(client::pipeline::startStatusMirror(env.dm()));
    const auto dbf = env.folder() / "FISCORA.DBF";
    // The baseline: both invoices are in the table before the dialog opens, so a later 0 can come
    // only from the switch.
    QCOMPARE(dbfRecordCount(dbf), 2u);

    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    dialog.show();
    QTRY_VERIFY(!dialog.testing());
    auto* environments = child<QComboBox>(dialog, "cbbServerURI");
    QCOMPARE(environments->count(), 3); // production, test and navsim's own address
    QVERIFY(environments->currentText().startsWith(QString::fromStdString(env.navsim().baseUri())));
    // Index 1 is the test service. It differs from the navsim address that was selected, and this
    // is what makes OK ask the question.
    environments->setCurrentIndex(1);
    env.port().queueAnswer(answerYes ? MessageAnswer::Yes : MessageAnswer::No);
    QTest::mouseClick(child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(
        env.port().messages().back().text.starts_with("Ön megváltoztatta az Online számlázás környezetét!"));
    QCOMPARE(env.port().messages().back().buttons, MessageButtons::YesNo);
    QCOMPARE(env.scalar("select count(*) from files"), std::string(answerYes ? "0" : "2"));
    QCOMPARE(dbfRecordCount(dbf), answerYes ? 0u : 2u);
    // Holds for both rows: the answer decides about the invoices, not about the switch, so No
    // stores the new address as well.
    QCOMPARE(env.scalar("select str_value from settings where var_name = 'SERVER_URI'"),
             std::string(kTestBaseUrl));
}

// Covers a refused OK and then an accepted one on the same dialog, so the later checks also show
// that the refusal left no trace.
void DialogsTest::settingsWebServerNeedsCredentials()
{
    DialogEnv env(false);
    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    dialog.show();
    QTRY_VERIFY(!dialog.testing());
    child<QGroupBox>(dialog, "grpWebServer")->setChecked(true);
    child<QLineEdit>(dialog, "dfWebServerUser")->setText(QStringLiteral("kata"));
    child<QLineEdit>(dialog, "dfWebServerPassword")->clear();
    QTest::mouseClick(child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(env.port().messages().back().text,
             std::string("A webszerver engedélyezéséhez meg kell adni a jelszót!"));
    // The dialog turns to the page with the missing field before it sets the focus; otherwise the
    // message would be about a field the user cannot see.
    QCOMPARE(child<QTabWidget>(dialog, "pgcMain")->currentWidget()->objectName(),
             QStringLiteral("tabWebServer"));
    QCOMPARE(dialog.focusWidget(), child<QLineEdit>(dialog, "dfWebServerPassword"));
    // A refused OK must not save part of the settings, so the row of the enabling switch does not
    // exist yet.
    QCOMPARE(env.scalar("select count(*) from settings where var_name = 'WEB_SERVER_ENABLED'"),
             std::string("0"));

    // With both given it is stored (the password sealed), the folder chosen is logged, and the
    // start-with-the-system entry names the program.
    child<QLineEdit>(dialog, "dfWebServerPassword")->setText(QStringLiteral("titok"));
    std::filesystem::create_directories(env.folder() / "drop");
    QTest::mouseClick(child<QPushButton>(dialog, "btnXMLPath"), Qt::LeftButton);
    child<QCheckBox>(dialog, "chkStartWithSystem")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(env.dm().webServerPassword(), std::string("titok"));
    // The store gives the password back in plain form, while the column holds something else. LIKE
    // without wildcards compares the whole value, so 0 means the stored text is not the password.
    QCOMPARE(env.scalar("select str_value like 'titok' from settings where var_name = 'WEB_SERVER_PASSWORD'"),
             std::string("0"));
    QCOMPARE(env.dm().xmlPath(), (env.folder() / "drop").string());
    QVERIFY(
        ui::autostartEntryNames(env.folder() / "autostart" / "Fiscora.desktop", env.folder() / "Fiscora"));
    // A single exit row for two presses of OK: the refused one logged nothing.
    QCOMPARE(
        env.logDescriptions("SETTINGS"),
        (std::vector<std::string>{"Select XML path: " + (env.folder() / "drop").string(), "Exit and save"}));
}

void DialogsTest::settingsApiVersionOnTheOtherPage()
{
    DialogEnv env;
    QVERIFY(env.dm().SaveTechnicalUsers({DialogEnv::technicalUser(0, "Alfa Kft.")}));
    // Stored before the dialog is constructed, so both the version shown and the service used for
    // the user check have to come from the store.
    QVERIFY(env.dm().setTextSetting(client::store::SettingId::ApiVersion, "3.0"));
    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    dialog.show();
    QTRY_VERIFY(!dialog.testing());
    auto* version = child<QComboBox>(dialog, "cbbApiVersion");
    QVERIFY(child<QWidget>(dialog, "tabOther")->isAncestorOf(version));
    QCOMPARE(version->count(), 2);
    QCOMPARE(version->itemText(0), QStringLiteral("1.0"));
    QCOMPARE(version->itemText(1), QStringLiteral("3.0"));
    QCOMPARE(version->currentText(), QStringLiteral("3.0"));
    // The users were checked with the service of the version shown.
    QCOMPARE(listTexts(child<QListWidget>(dialog, "lstTAXNumbers")),
             QStringList({"12345678 - Alfa Kft. (OK)"}));
    const auto lines = env.navsim().logLines();
    // One stored user makes one request, and the v3 in its path ties the check to the version
    // setting.
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(lines[0].find("\"path\":\"/invoiceService/v3/tokenExchange\"") != std::string::npos);

    // OK stores the version chosen.
    version->setCurrentIndex(0);
    QTest::mouseClick(child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(env.dm().apiVersion(), std::string("1.0"));
    QCOMPARE(env.scalar("select str_value from settings where var_name = 'API_VERSION'"), std::string("1.0"));

    // And shows 1.0 next time, whose choice of 3.0 is stored as well.
    ui::TfrmSettings again(env.dm(), env.port(), settingsEnvironment(env));
    again.show();
    QTRY_VERIFY(!again.testing());
    auto* versionAgain = child<QComboBox>(again, "cbbApiVersion");
    QCOMPARE(versionAgain->currentText(), QStringLiteral("1.0"));
    versionAgain->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(again, "btnOk"), Qt::LeftButton);
    QCOMPARE(env.dm().apiVersion(), std::string("3.0"));
}

// Cancels the communication test from inside its own run. Start does not return until the run is
// over, so the handler that presses Cancel has to be connected before Start is clicked.
void DialogsTest::commTestCancelledDuringThirdAttempt()
{
    DialogEnv env;
    letQtEventsRun(env);
    ui::TfrmServerTest dialog(env.dm(), env.port());
    dialog.show();
    auto* list = child<QListWidget>(dialog, "lstServerTest");
    auto* cancel = child<QPushButton>(dialog, "btnCancelTest");
    int attemptLines = 0;
    bool cancelShown = false;
    // An attempt's line is inserted with its text ending in a space and gets its result in
    // brackets later, so this ending picks out attempts that have just begun. Other lines are
    // passed over.
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &dialog, [&] {
        if (!list->item(list->count() - 1)->text().endsWith(QStringLiteral(" - Token lekérése ")))
            return;
        // The zero timer puts the click off until events are next processed. Clicking right here
        // would run the cancel handler in the middle of the list's row insertion.
        if (++attemptLines == 3) {
            // Pressed while the third exchange waits: the window is live in worker-thread mode.
            QTimer::singleShot(0, cancel, [&] {
                cancelShown = cancel->isVisible();
                QTest::mouseClick(cancel, Qt::LeftButton);
            });
        }
    });
    QTest::mouseClick(child<QPushButton>(dialog, "btnStart"), Qt::LeftButton);
    // Checked without waiting, since the click on Start returns when the run has ended.
    QVERIFY(!dialog.running());
    QVERIFY(cancelShown);
    const QStringList lines = listTexts(list);
    QCOMPARE(countLines(lines, QStringLiteral(" - Token lekérése (")), 3);
    // The third attempt still gets its time and its trace record: cancelling lets the exchange
    // under way finish and prevents the fourth.
    QCOMPARE(countLines(lines, QStringLiteral(" ms)")), 3);
    QVERIFY(lines[0].endsWith(QStringLiteral(" - Éles környezet")));
    QCOMPARE(env.traceRecords(), 3);
    QVERIFY(!cancel->isVisible());
    QVERIFY(child<QPushButton>(dialog, "btnStart")->isVisible());
}

void DialogsTest::commTestUnreachableEndpoint()
{
    DialogEnv env(false);
    letQtEventsRun(env);
    ui::TfrmServerTest dialog(env.dm(), env.port());
    dialog.show();
    QTest::mouseClick(child<QPushButton>(dialog, "btnStart"), Qt::LeftButton);
    const QStringList lines = listTexts(child<QListWidget>(dialog, "lstServerTest"));
    // Ten attempts and two further lines. An attempt that fails does not end the run, so an
    // unreachable service still gives all ten, each with a trace record.
    QCOMPARE(lines.size(), 12);
    QCOMPARE(countLines(lines, QStringLiteral(" - Token lekérése (hiba)")), 10);
    QCOMPARE(env.logDescriptions("COMM_TEST"),
             (std::vector<std::string>{"Test started", "Test ended with an error"}));
    QCOMPARE(env.traceRecords(), 10);
}

void DialogsTest::logViewerMarksTheTamperedRow()
{
    DialogEnv env(false);
    env.dm().WriteLog("DM", "", "empty function");
    env.dm().WriteLog("DM", "SAVE_XML", "Save XML file: /drop/a.xml");
    env.dm().WriteLog("DM", "SAVE_XML", "Save XML file: /drop/b.xml");
    // Changes the description behind the store's back, without going through WriteLog. The viewer
    // has to notice that the row no longer is as it was written.
    env.sql("update log set description = 'Save XML file: /drop/x.xml' where description like '%a.xml'");
    // Read before the viewer opens, as using the viewer writes log rows of its own. The grid lists
    // the newest row first, so this id belongs in row 0.
    const QString newest = QString::fromStdString(env.scalar("select max(id) from log"));

    QString savedTo;
    // Stands in for the save dialog. A proposed name without the expected beginning gets an empty
    // path back, and the archive check below then has nothing to list.
    ui::TfrmViewLog viewer(env.dm(), nullptr, [&](QWidget*, const QString& proposed, const QString&) {
        savedTo = QString::fromStdString((env.folder() / "naplo.zip").string());
        return proposed.contains(QStringLiteral("Napló_")) ? savedTo : QString();
    });
    viewer.show();
    auto* grid = child<QTableView>(viewer, "dbgLog");
    const QAbstractItemModel* rows = grid->model();
    const auto cell = [rows](int row, int column, int role = Qt::DisplayRole) {
        return rows->data(rows->index(row, column), role);
    };
    QCOMPARE(cell(0, 0).toString(), newest);
    int marked = 0;
    for (int row = 0; row < rows->rowCount(); ++row) {
        // The background is read from column 0 and the text from column 4, so the marking is tied
        // to the altered row and not merely counted.
        if (cell(row, 0, Qt::BackgroundRole).value<QColor>() == ui::kTamperedRowBackground) {
            ++marked;
            QCOMPARE(cell(row, 4).toString(), QStringLiteral("Save XML file: /drop/x.xml"));
            QCOMPARE(cell(row, 4, Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
        }
        if (cell(row, 4).toString() == QStringLiteral("empty function"))
            QCOMPARE(cell(row, 3).toString(), QStringLiteral("-"));
    }
    // Exactly one: the rows written normally must stay unmarked.
    QCOMPARE(marked, 1);
    QTest::mouseClick(child<QPushButton>(viewer, "btnSave"), Qt::LeftButton);
    const auto listing = fiscora::test::runProcess({"unzip", "-l", savedTo.toStdString()});
    QVERIFY2(listing.output.find("Napló.csv") != std::string::npos, listing.output.c_str());
    QTest::mouseClick(child<QPushButton>(viewer, "btnCancel"), Qt::LeftButton);
    QCOMPARE(env.logDescriptions("VIEW_LOG"), (std::vector<std::string>{"Close form"}));
}

void DialogsTest::logViewerReadsOnlyTheRowsShown()
{
    DialogEnv env(false);
    // A recursive query inserts the 30000 rows in one statement, far quicker than as many WriteLog
    // calls. The total is counted afterwards, so rows the store already had are included.
    env.sql("with recursive n(i) as (select 1 union all select i + 1 from n where i < 30000) "
            "insert into log (module, function, description) select 'BULK', 'ROW', 'row ' || i from n");
    const int total = std::stoi(env.scalar("select count(*) from log"));

    ui::TfrmViewLog viewer(env.dm());
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    auto* grid = child<QTableView>(viewer, "dbgLog");
    // The cast is needed to reach pagesHeld, which QAbstractItemModel does not have.
    const auto* model = dynamic_cast<const ui::LogListModel*>(grid->model());
    QVERIFY(model != nullptr);
    QCOMPARE(model->rowCount(), total);
    QVERIFY2(model->pagesHeld() <= 2, "opening reads the first screen only");

    // Jumps over the whole log, then the oldest row at the bottom.
    QScrollBar* bar = grid->verticalScrollBar();
    // Visits 61 positions. The integer division can leave the last one short of the end: a maximum
    // of 29980 gives 499 * 60 = 29940. That is why scrollToBottom follows.
    for (int step = 0; step <= 60; ++step) {
        bar->setValue(bar->maximum() / 60 * step);
        // repaint paints at once, so the grid asks the model for rows at each position; update
        // would merge the requests and most jumps would load nothing.
        grid->viewport()->repaint();
    }
    grid->scrollToBottom();
    grid->viewport()->repaint();
    QCOMPARE(model->data(model->index(total - 1, 0), Qt::DisplayRole).toString(), QStringLiteral("1"));
    // With the newest row first and ids running from 1 without gaps, the last row is id 1 and the
    // row 200 above it is id 201.
    QCOMPARE(model->data(model->index(total - 1 - 200, 4), Qt::DisplayRole).toString(),
             QString::fromStdString(env.scalar("select description from log where id = 201")));
    // However far the log is scrolled, the number of pages in memory stays within the limit, so
    // pages read earlier must have been let go.
    QVERIFY(model->pagesHeld() <= ui::LogListModel::kKeptPages);
}

void DialogsTest::xmlViewerShowsWindows1250AndSavesZip()
{
    DialogEnv env(false);
    // The invoice number contains '/' and ':', which cannot stay in a file name; the name proposed
    // on saving is checked for this below. All four documents are given, so each page has a text
    // and the viewer opens on the last, index 3.
    const std::int64_t id =
        env.addInvoice("12345678",
                       "2018/12:A",
                       ui::test::cp1250Invoice(),
                       "<ManageInvoiceRequest><user><passwordHash>ABC</passwordHash></user>"
                       "</ManageInvoiceRequest>",
                       "<ManageInvoiceResponse><result><funcCode>OK</funcCode></result>"
                       "</ManageInvoiceResponse>",
                       "<QueryInvoiceStatusResponse><status>DONE</status>"
                       "</QueryInvoiceStatusResponse>");
    QString proposed;
    const auto archive = env.folder() / "saved.zip";
    ui::TfrmViewXML viewer(
        env.dm(), env.port(), nullptr, [&](QWidget*, const QString& offered, const QString&) {
            proposed = offered;
            return QString::fromStdString(archive.string());
        });
    viewer.LoadInvoiceDocuments(id);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowActive(&viewer));
    auto* pages = child<QTabWidget>(viewer, "pgcXML");
    QCOMPARE(pages->currentIndex(), 3);
    QCOMPARE(pages->tabText(1), QStringLiteral("Számla beküldés (Küldés)"));
    QCOMPARE(child<QLineEdit>(viewer, "dfInvoiceNumber")->text(), QStringLiteral("2018/12:A"));
    // The stored bytes are Windows-1250 and the expected name is UTF-8, so the two match only
    // after a correct conversion. Passing data() alone works because the view covers a whole
    // string literal, which ends in a zero.
    QVERIFY(child<QPlainTextEdit>(viewer, "memInvoice")
                ->toPlainText()
                .contains(QString::fromUtf8(ui::test::kAccentedName.data())));
    // The hash is masked in the text shown, so ABC does not appear on screen.
    QVERIFY(child<QPlainTextEdit>(viewer, "memSendXml")
                ->toPlainText()
                .contains(QStringLiteral("<passwordHash>***</passwordHash>")));
    // The document is stored on one line; the line break and two spaces show that the viewer
    // indents it.
    QVERIFY(child<QPlainTextEdit>(viewer, "memQueryReplyXml")
                ->toPlainText()
                .contains(QStringLiteral("\n  <status>DONE</status>")));

    // Ctrl+A selects the text of the page shown and no other, also where a text field has the
    // focus and would take the key for itself.
    auto* reply = child<QPlainTextEdit>(viewer, "memSendReplyXml");
    // The empty name stands for the viewer itself, that is, a key press that no text field
    // receives first.
    for (const char* focused : {"dfInvoiceNumber", "memInvoice", ""}) {
        pages->setCurrentIndex(0);
        // Moving the cursor clears the selection. Without this and the same step for the reply,
        // what an earlier round selected could satisfy or break the checks of the next.
        child<QPlainTextEdit>(viewer, "memInvoice")->moveCursor(QTextCursor::Start);
        pages->setCurrentIndex(2);
        reply->moveCursor(QTextCursor::Start);
        QWidget* target = *focused != '\0' ? child<QWidget>(viewer, focused) : &viewer;
        target->setFocus();
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        // characterCount includes the final paragraph separator, which cannot be selected: for the
        // text abc it is 4 while the selection is 3 long.
        QCOMPARE(reply->textCursor().selectionEnd() - reply->textCursor().selectionStart(),
                 reply->document()->characterCount() - 1);
        QVERIFY(!child<QPlainTextEdit>(viewer, "memInvoice")->textCursor().hasSelection());
        QVERIFY(!child<QLineEdit>(viewer, "dfInvoiceNumber")->hasSelectedText());
    }

    QTest::mouseClick(child<QPushButton>(viewer, "btnSave"), Qt::LeftButton);
    // The name is the tax number, an underscore and the invoice number with '/' and ':' turned
    // into '-', so 2018/12:A becomes 2018-12-A.
    QVERIFY2(proposed.endsWith(QStringLiteral("/12345678_2018-12-A.zip")), qPrintable(proposed));
    const auto listing = fiscora::test::runProcess({"unzip", "-l", archive.string()});
    for (const char* entry : {"Invoice.xml",
                              "ManageInvoice_Request.xml",
                              "ManageInvoice_Respond.xml",
                              "QueryInvoice_Respond.xml"})
        QVERIFY2(listing.output.find(entry) != std::string::npos, listing.output.c_str());
    QCOMPARE(env.logDescriptions("VIEW_XML").size(), std::size_t(1));
}

void DialogsTest::aboutShowsTenLines()
{
    DialogEnv env(false);
    client::ui::TfrmAbout about(env.dm());
    QStringList lines;
    // The information lines are the labels without an object name; named ones, such as the header
    // picture, are left out. Giving one of the lines a name would lower the count.
    for (const auto* label : about.findChildren<QLabel*>()) {
        if (label->objectName().isEmpty())
            lines << label->text();
    }
    QCOMPARE(lines.size(), 10);
    QVERIFY(lines.contains(QStringLiteral("Név: Ledgora")));
    QVERIFY(lines.contains(QStringLiteral("Adószám: 11223344")));
    // The date comes from the program's version information, so a new release does not break the
    // test.
    QVERIFY(lines.contains(QString::fromStdString("Kiadás dátuma: " + ui::programVersionInfo().releaseDate)));
}

// Builds the five dialogs without showing them, so what is checked here has to be in place once
// the constructors have run.
void DialogsTest::dialogHeadersHaveTheirOwnPictures()
{
    DialogEnv env(false);
    ui::TfrmViewLog log(env.dm());
    ui::TfrmViewXML xml(env.dm(), env.port());
    ui::TfrmServerTest commTest(env.dm(), env.port());
    client::ui::TfrmAbout about(env.dm());
    ui::TfrmSettings settings(env.dm(), env.port(), settingsEnvironment(env));
    QWidget* dialogs[] = {&log, &xml, &commTest, &about, &settings};
    QList<QImage> pictures;
    for (QWidget* dialog : dialogs) {
        const QImage picture = child<QLabel>(*dialog, "imgHeader")->pixmap().toImage();
        QVERIFY(!picture.isNull());
        // QImage compares by content, so the same picture loaded twice is still found. The object
        // name in the message tells which dialog repeats an earlier picture.
        QVERIFY2(!pictures.contains(picture), qPrintable(dialog->objectName()));
        pictures << picture;
    }
    // The communication test's title is centred, beside a 64-pixel picture.
    QVERIFY(child<QLabel>(commTest, "lblHeader")->alignment().testFlag(Qt::AlignHCenter));
    QCOMPARE(child<QLabel>(commTest, "imgHeader")->size(), QSize(64, 64));
}

// Creates the QApplication that the widgets need and runs the slots. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(DialogsTest)
#include "dialogs_qttest.moc"
