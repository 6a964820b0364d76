// The export service's window and its database dialogs against real sample ERP databases: the
// list operations, the registry import, the parameters, the start switches, the popup and the
// close question. Message boxes are answered by a recording user port; the modal dialogs are
// filled in as a person would, through their named controls.
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "common/control_channel.h"
#include "server/export/software_identity.h"
#include "server/registry/database_list.h"
#include "server/ui/database_dialogs.h"
#include "server/ui/server_runtime.h"
#include "server/ui/server_texts.h"
#include "server/ui/server_window.h"
#include "tests/server/registry/firebird_test_server.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/process.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::ui {

namespace fs = std::filesystem;
using registry::DatabaseState;

namespace {

// Runs `fill` on the next modal dialog once it is open (the caller then opens it with exec()).
void whenDialogOpens(std::function<void(QDialog&)> fill)
{
    // Only the pending timer holds the attempt; the attempt knows itself weakly, so that nothing is
    // left behind once it has run for the last time.
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [fill, self = std::weak_ptr(attempt)](int left) {
        // activeModalWidget() is null until the dialog's exec() has shown it, and a modal widget
        // that is not a QDialog casts to null as well; both cases fall through to the retry below.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            fill(*dialog);
            return;
        }
        // The lock turns the weak pointer into an owning one, which the next timer then carries,
        // so the function lives on through its next run. 500 retries at 20 ms give a dialog about
        // ten seconds to appear; after that the attempts end and `fill` is not run.
        if (auto next = self.lock(); next && left > 0)
            QTimer::singleShot(20, [next, left] { (*next)(left - 1); });
    };
    // The timer fires from an event loop, normally the one that exec() starts, so this must be
    // called before the slot that opens the dialog and not after it: that slot returns only when
    // the dialog has closed.
    QTimer::singleShot(0, [attempt] { (*attempt)(500); });
}

// The field is found by its object name, so renaming it in the dialog makes the check fail here.
// QVERIFY2 returns from this helper and not from its caller: the failure is recorded, but the
// caller's next steps still run.
void setText(QDialog& dialog, const char* name, const QString& text)
{
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    QVERIFY2(edit != nullptr, name);
    edit->setText(text);
}

// QPushButton::click() runs the connected slots before it returns, so the next line of a test can
// already check the outcome. A disabled button ignores the click.
void click(QWidget& parent, const char* name)
{
    auto* button = parent.findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(button != nullptr, name);
    button->click();
}

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so every run starts with
// its own program folder, key folder and database copies. A test first writes the configuration
// file through addDatabase() or prepareValidConfiguration(), then opens the window on it, and
// later compares what the window shows with what the file holds.
class ServerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statesOfTheListAreShownWithTheirTexts();
    void databasesAreAddedEditedDeletedOnYesOnlyAndSorted();
    void theRegistryImportTakesTheServerPartAndSkipsListedDatabases();
    void thePopupOpensOnlyWhileThePeriodIsPaused();
    void theSearchPeriodScrollBarShowsAndStoresItsPosition();
    void startAndMinimizeSwitchesNeedASuccessfulPreparation_data();
    void startAndMinimizeSwitchesNeedASuccessfulPreparation();
    void declingTheCloseQuestionKeepsTheCycleRunning();
    void startAtLogonWritesAndRemovesTheAutostartEntry();
    void aSecondStartRestoresTheFirstWindow();
    void anEditedDatabaseIsCheckedAgainAndOnlyAReadyOneIsExported();
    void theListCannotChangeWhileAPassRunsEvenAfterSzunet();
    void aClientThatOpensItsChannelLateIsWaitedForWithoutBlockingTheWindow();
    void aListChangedOnTheCommandLineIsReloadedBeforeTheWindowSaves();
    void anUnattendedStartReportsAFailingDatabaseOnItsRowAndRunsTheOthers();
    void failuresOfTheServiceAreShownOnTheRowAndInTheStatusLine();
    void theWindowIsCentredAndItsFieldsAndIconsSayWhatTheyAre();

private:
    // The window is built on the runtime, so the order of these members matters: they are
    // destroyed in reverse, the window first and the runtime after it.
    struct Window
    {
        std::unique_ptr<shell::ServerRuntime> runtime;
        std::unique_ptr<TfrmFiscoraServer> window;
    };

    // `start` and `minimize` stand for the two start switches. With `waitForClient` false the call
    // returns while the runtime may still be waiting for its client, for tests that look at that
    // very state.
    Window openWindow(bool start = false, bool minimize = false, bool waitForClient = true);

    // The row must exist: topLevelItem() returns null for an index out of range, and the result is
    // used unchecked.
    QString rowTip(Window& w, int row) { return list(w)->topLevelItem(row)->toolTip(0); }

    QTreeWidget* list(Window& w) { return w.window->findChild<QTreeWidget*>(QStringLiteral("lvDatabases")); }

    shell::ServerOptions serverOptions() const;
    void addDatabase(const fs::path& path, const std::string& server = {});
    void prepareValidConfiguration();
    void screenshot(QWidget& widget, const QString& name);

    std::unique_ptr<test::TempDir> m_shared; // sample databases, made once
    // Replaced before each test and removed after it; the other paths below, the runtime and key
    // folders and the autostart folder lie inside it.
    std::unique_ptr<test::TempDir> m_dir;
    fs::path m_program;
    // init() only names this folder. It exists once prepareValidConfiguration() has created it, so
    // a test that skips that call runs without a drop folder.
    fs::path m_drop;
    fs::path m_good;
    fs::path m_old;
    // Shared by the tests and declared outside Window, so it outlives the windows and runtimes
    // that refer to it. Its messages stay in order of arrival until init() clears them.
    test::RecordingUserPort m_port;
};

// Making a sample database is done once per kind; init() then copies the files, so a test may
// rename or replace its own copy without touching the next test's.
void ServerWindowTest::initTestCase()
{
    m_shared = std::make_unique<test::TempDir>();
    test::SampleErpOptions options;
    // Without invoices a pass over these databases has nothing to hand over. The test that needs
    // documents makes its own database with three.
    options.invoices = 0;
    test::createSampleErpDatabase(m_shared->path() / "good.fdb", options);
    // The first database keeps the default version, which the window shows as 4.11 and accepts;
    // this one is listed as too old. The two lie on either side of the version limit.
    options.version = "4.10";
    test::createSampleErpDatabase(m_shared->path() / "old.fdb", options);
}

void ServerWindowTest::init()
{
    m_dir = std::make_unique<test::TempDir>();
    m_program = m_dir->path() / "program";
    m_drop = m_dir->path() / "drop";
    // The drop folder is left out on purpose, see m_drop. The variables set next keep control
    // channels, keys and autostart entries of a test inside its temporary folder, away from the
    // user's own.
    fs::create_directories(m_program);
    ::setenv("FISCORA_RUNTIME_DIR", (m_dir->path() / "run").c_str(), 1);
    ::setenv("FISCORA_KEY_DIR", (m_dir->path() / "keys").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir->path() / "config").c_str(), 1);
    m_good = m_dir->path() / "good.fdb";
    m_old = m_dir->path() / "old.fdb";
    fs::copy_file(m_shared->path() / "good.fdb", m_good);
    fs::copy_file(m_shared->path() / "old.fdb", m_old);
    // Several tests count the messages or expect none, so those of the previous test must not
    // remain.
    m_port.clear();
}

void ServerWindowTest::cleanup()
{
    // A stand-in client started by a preparation ends on the terminate message.
    sendControlMessage(
        control::kClientWindowClass, {.message = control::kTerminate}, std::chrono::seconds(2));
    m_dir.reset();
}

// Two runtimes built from these options share program and key folder, which is what makes the
// second start in aSecondStartRestoresTheFirstWindow() meet the first. The key folder is also the
// one the tests pass when they open the configuration file themselves.
shell::ServerOptions ServerWindowTest::serverOptions() const
{
    shell::ServerOptions options;
    options.programFolder = m_program;
    options.keyFolder = m_dir->path() / "keys";
    options.fileVersion = "1.0.0.1";
    options.headless = false;
    return options;
}

// Builds the runtime, then the window on it, shows the window and runs its initialisation.
// Whatever the configuration should contain must be written before this call. The wait at the end
// takes at most 500 steps of 20 ms, about ten seconds, and returns even if the client has still
// not answered.
ServerWindowTest::Window ServerWindowTest::openWindow(bool start, bool minimize, bool waitForClient)
{
    Window w;
    w.runtime = std::make_unique<shell::ServerRuntime>(m_port, serverOptions(), std::cout);
    ServerWindowOptions windowOptions;
    windowOptions.startSwitch = start;
    windowOptions.minimizeSwitch = minimize;
    windowOptions.fileVersion = "1.0.0.1";
    // The autostart entry is expected to name this file. It need not exist for that: only the
    // command line test copies a real program here.
    windowOptions.programFile = m_program / "FiscoraServer";
    w.window = std::make_unique<TfrmFiscoraServer>(*w.runtime, m_port, windowOptions);
    w.window->show();
    w.window->initialise();
    // Lets events posted during show() and initialise() be handled before a test looks at the
    // window.
    QCoreApplication::processEvents();
    // A client started by the preparation opens its channel a moment later; the window asks it
    // again from its event loop.
    for (int i = 0; waitForClient && i < 500 && w.runtime->awaitingClient(); ++i)
        QTest::qWait(20);
    // Returning the pair moves two pointers; the runtime and the window stay at their heap
    // addresses, so the window's link to its runtime remains valid.
    return w;
}

// Writes straight to the configuration file without a window, so it belongs before openWindow().
// Entries are appended, so the order of the calls is the order of the rows. With the default empty
// server the caption is a colon followed by the path.
void ServerWindowTest::addDatabase(const fs::path& path, const std::string& server)
{
    registry::ServerConfig config(m_program / "FiscoraServer.ini", m_dir->path() / "keys");
    registry::DatabaseList databases;
    // The stored list is loaded first because saving writes the list as a whole; without this a
    // second call would drop the entry of the first.
    registry::LoadDatabaseList(databases, config);
    databases.AddDatabaseEntry(server, path.string(), "SYSDBA", "");
    registry::SaveDatabaseList(databases, config);
}

// A drop folder, a database that answers, and a stand-in client in the program folder.
void ServerWindowTest::prepareValidConfiguration()
{
    fs::create_directories(m_drop);
    registry::ServerConfig(m_program / "FiscoraServer.ini", m_dir->path() / "keys")
        .setXmlPath(m_drop.string());
    // This becomes row 0; a test that calls addDatabase() afterwards finds its own entry at row 1.
    addDatabase(m_good);
    fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "tests" / "bin" / "server_export_fake_client",
                  m_program / "Fiscora");
}

void ServerWindowTest::screenshot(QWidget& widget, const QString& name)
{
    // Screenshots are made only on request: without the variable the tests leave no pictures
    // behind.
    const QByteArray folder = qgetenv("FISCORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Pending layout and paint events are handled first, so that the picture shows the state just
    // checked.
    QCoreApplication::processEvents();
    widget.grab().save(QString::fromUtf8(folder) + QStringLiteral("/") + name + QStringLiteral(".png"));
}

void ServerWindowTest::statesOfTheListAreShownWithTheirTexts()
{
    // The order of these three calls must match the `expected` table below, which is compared row
    // by row.
    addDatabase(m_good);
    addDatabase(m_dir->path() / "missing.fdb");
    addDatabase(m_old);
    Window w = openWindow();
    QTreeWidget* view = list(w);
    QCOMPARE(view->topLevelItemCount(), 3);
    QCOMPARE(view->columnCount(), 4);
    QCOMPARE(view->headerItem()->text(3), QStringLiteral("Utolsó lekérdezés"));
    QCOMPARE(view->columnWidth(0), 380);

    struct Expected
    {
        DatabaseState state;
        const char* type;
        const char* version;
    };

    // A file that is not there cannot be read, so its type stays unknown and its version a dash.
    // The old database was made as 4.10 and appears as 4.1, without the trailing zero.
    const Expected expected[] = {{DatabaseState::Ready, "Ledgora", "4.11"},
                                 {DatabaseState::FileNotFound, "Ismeretlen", "-"},
                                 {DatabaseState::TooOld, "Ledgora", "4.1"}};
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* item = view->topLevelItem(i);
        // The row keeps its state as an integer under Qt::UserRole of the first column; the other
        // tests read it from there too.
        QCOMPARE(item->data(0, Qt::UserRole).toInt(), static_cast<int>(expected[i].state));
        QCOMPARE(item->text(1), QString::fromUtf8(expected[i].type));
        QCOMPARE(item->text(2), QString::fromUtf8(expected[i].version));
        // No pass has run yet, so there is no time of a last query to show.
        QCOMPARE(item->text(3), QStringLiteral("-"));
        QVERIFY(!item->icon(0).isNull());
    }
    // The counter reads listed / ready: three entries, of which only the first can be exported,
    // give "3 / 1".
    QCOMPARE(w.window->findChild<QLineEdit*>(QStringLiteral("dfDatabase"))->text(), QStringLiteral("3 / 1"));
    QCOMPARE(w.window->windowTitle(), QStringLiteral("Fiscora Server [1.0.0.1]"));
    QCOMPARE(w.window->width(), 775);
    // No drop folder: the path field is light red and the cycle cannot be started.
    QCOMPARE(w.window->findChild<QLineEdit*>(QStringLiteral("dfXMLPath"))->property("folderValid").toBool(),
             false);
    QVERIFY(!w.window->findChild<QPushButton*>(QStringLiteral("btnPlayPause"))->isEnabled());
    QVERIFY(m_port.messages().empty()); // refused logins and missing files are states, not messages
    screenshot(*w.window, QStringLiteral("server-window-states"));
}

void ServerWindowTest::databasesAreAddedEditedDeletedOnYesOnlyAndSorted()
{
    Window w = openWindow();
    QTreeWidget* view = list(w);

    // Add: the dialog's fields become the entry, checked and saved at once.
    whenDialogOpens([this](QDialog& dialog) {
        QCOMPARE(dialog.objectName(), QStringLiteral("frmEditDatabase"));
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("dfPassword"))->echoMode(), QLineEdit::Password);
        // The empty server is what puts the bare colon before the path in the caption checked
        // below.
        setText(dialog, "dfServer", QString());
        // The old database is entered first so that the later edit to the good one shows a visible
        // change, from 4.1 to 4.11.
        setText(dialog, "dfDatabase", QString::fromStdString(m_old.string()));
        setText(dialog, "dfUsername", QStringLiteral("SYSDBA"));
        setText(dialog, "dfPassword", QStringLiteral("titok"));
        auto* caseM = dialog.findChild<QComboBox*>(QStringLiteral("cbbVatCaseM"));
        // Only the case code is chosen here. The reason text is not typed in, yet the edit dialog
        // further down is expected to show it, so choosing the code must supply it.
        caseM->setCurrentIndex(caseM->findData(QStringLiteral("AAM")));
        screenshot(dialog, QStringLiteral("server-edit-database"));
        click(dialog, "btnOk");
    });
    // The slot returns after the prepared steps have closed the dialog, so the row and the file
    // can be checked right away.
    w.window->mniAddDBClick();
    QCOMPARE(view->topLevelItemCount(), 1);
    QCOMPARE(view->topLevelItem(0)->text(0), QString::fromStdString(":" + m_old.string()));
    QCOMPARE(view->topLevelItem(0)->text(2), QStringLiteral("4.1"));
    // A second view of the same file, independent of the window. It is kept for the whole test,
    // and each readDatabases() is expected to show what the window saved last.
    registry::ServerConfig config(m_program / "FiscoraServer.ini", m_dir->path() / "keys");
    QCOMPARE(config.readDatabases().size(), std::size_t{1});
    QCOMPARE(config.readDatabases()[0].password, std::string("titok"));
    QCOMPARE(config.readDatabases()[0].vatCases.at("M").caseCode, std::string("AAM"));

    // Cancel changes nothing.
    whenDialogOpens([](QDialog& dialog) {
        setText(dialog, "dfDatabase", QStringLiteral("/else/where.fdb"));
        click(dialog, "btnExit");
    });
    w.window->mniAddDBClick();
    QCOMPARE(view->topLevelItemCount(), 1);

    // Edit the selected row: the dialog opens with its values.
    view->setCurrentItem(view->topLevelItem(0));
    whenDialogOpens([this](QDialog& dialog) {
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("dfUsername"))->text(),
                 QStringLiteral("SYSDBA"));
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("dfPassword"))->text(), QStringLiteral("titok"));
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("dfVatReasonM"))->text(),
                 QStringLiteral("alanyi adómentes"));
        // Only the path is changed. The new version in the row shows that the database was checked
        // again, and the VAT reason shows that untouched fields survive an edit.
        setText(dialog, "dfDatabase", QString::fromStdString(m_good.string()));
        click(dialog, "btnOk");
    });
    w.window->mniEditDatabaseClick();
    QCOMPARE(view->topLevelItem(0)->text(2), QStringLiteral("4.11"));
    QCOMPARE(config.readDatabases()[0].path, m_good.string());
    QCOMPARE(config.readDatabases()[0].vatCases.at("M").reason, std::string("alanyi adómentes")); // kept

    // A second entry, then sort by caption: the file follows the new order.
    whenDialogOpens([this](QDialog& dialog) {
        // This file does not exist, and the entry is still accepted: a database that cannot be
        // found is a state of its row and no reason to refuse it.
        setText(dialog, "dfDatabase", QString::fromStdString((m_dir->path() / "a-first.fdb").string()));
        setText(dialog, "dfUsername", QStringLiteral("SYSDBA"));
        click(dialog, "btnOk");
    });
    w.window->mniAddDBClick();
    QCOMPARE(view->topLevelItemCount(), 2);
    // Both captions share the same folder, so the file names decide: "a-first.fdb" comes before
    // "good.fdb" although it was added later.
    w.window->mniSortDBClick();
    QCOMPARE(view->topLevelItem(0)->text(0),
             QString::fromStdString(":" + (m_dir->path() / "a-first.fdb").string()));
    QCOMPARE(config.readDatabases()[0].path, (m_dir->path() / "a-first.fdb").string());

    // Delete asks first, No preselected; No keeps the row.
    view->setCurrentItem(view->topLevelItem(0));
    // The answer must be queued before the slot runs, because the question is asked and answered
    // inside that call.
    m_port.queueAnswer(MessageAnswer::No);
    w.window->mniDeleteDBClick();
    QCOMPARE(view->topLevelItemCount(), 2);
    // Copied, since the second delete adds another message to the port while this one has already
    // been checked.
    const auto question = m_port.messages().back();
    QCOMPARE(QString::fromStdString(question.text),
             QString::fromStdString("Biztos hogy törli a :" + (m_dir->path() / "a-first.fdb").string()
                                    + " adatbázist a listából?"));
    QCOMPARE(question.buttons, MessageButtons::YesNo);
    QCOMPARE(question.icon, MessageIcon::Question);
    m_port.queueAnswer(MessageAnswer::Yes);
    // Row 0 is still a-first.fdb after the refused delete; selecting it again makes the target
    // plain whatever happened to the selection.
    view->setCurrentItem(view->topLevelItem(0));
    w.window->mniDeleteDBClick();
    QCOMPARE(view->topLevelItemCount(), 1);
    QCOMPARE(config.readDatabases().size(), std::size_t{1});
    QCOMPARE(config.readDatabases()[0].path, m_good.string());
    QCOMPARE(w.window->findChild<QLineEdit*>(QStringLiteral("dfDatabase"))->text(), QStringLiteral("1 / 1"));
}

void ServerWindowTest::theRegistryImportTakesTheServerPartAndSkipsListedDatabases()
{
    test::FirebirdTestServer firebird;
    const fs::path first = firebird.adopt(m_good, "first.fdb");
    const fs::path second = firebird.adopt(m_good, "second.fdb");
    // Each company is given as code, year and database path. The paths carry no server, so the
    // import has to take it from the address of the registry database itself.
    test::createSampleRegistryDatabase(m_dir->path() / "reg.fdb",
                                       {{"CEG01", 2017, first.string()}, {"CEG02", 2018, second.string()}});
    const fs::path registryFile = firebird.adopt(m_dir->path() / "reg.fdb", "reg.fdb");
    // Server and file are joined by a colon, the form typed into the dialog. The imported entry
    // must later hold just the part before the file as its server.
    const std::string registryPath = firebird.server() + ":" + registryFile.string();
    // The second company is listed already under the same server and path.
    addDatabase(second, firebird.server());

    Window w = openWindow();
    QTreeWidget* view = list(w);
    // One row before the import; the count after it shows how many of the two ticked companies
    // were really added.
    QCOMPARE(view->topLevelItemCount(), 1);

    // Capturing by reference is fine here: the steps run inside mniImportCadastraClick(), while
    // the locals of this test are still alive.
    whenDialogOpens([&](QDialog& dialog) {
        QCOMPARE(dialog.objectName(), QStringLiteral("frmCadastraImport"));
        auto* path = dialog.findChild<QComboBox*>(QStringLiteral("cbbCadastraPath"));
        auto* databases = dialog.findChild<QListWidget*>(QStringLiteral("lstDatabases"));
        // Every field is required.
        click(dialog, "btnLoadCadastra");
        // With the fields still empty the load is refused with this message, and the dialog stays
        // open for the next attempt.
        QCOMPARE(QString::fromStdString(m_port.messages().back().text),
                 QStringLiteral("Minden adat kötelező!"));
        path->setEditText(QString::fromStdString(registryPath));
        setText(
            dialog, "dfUsername", QString::fromStdString(std::string(test::FirebirdTestServer::kUserName)));
        setText(dialog, "dfPassword", QString::fromStdString(firebird.password()));
        click(dialog, "btnLoadCadastra");
        // The company that is already listed is still offered; it is left out at the import and
        // not while loading.
        QCOMPARE(databases->count(), 2);
        // The 2018 company stands first although it was created second.
        QCOMPARE(databases->item(0)->text(),
                 QString::fromStdString("2018 - CEG02 [" + second.string() + "]"));
        for (int i = 0; i < databases->count(); ++i)
            databases->item(i)->setCheckState(Qt::Checked);
        screenshot(dialog, QStringLiteral("server-cadastra-import"));
        click(dialog, "btnImport");
    });
    w.window->mniImportCadastraClick();

    // One row was there and two companies were ticked, of which one is listed already: 1 + 2 - 1 =
    // 2.
    QCOMPARE(view->topLevelItemCount(), 2);
    const registry::DatabaseList& databases = w.runtime->list();
    // The new entry is appended behind the existing one. Its server comes from the registry
    // address, its path from the registry's content, and its login from what was typed into the
    // dialog.
    QCOMPARE(databases[1].entry.Server, firebird.server());
    QCOMPARE(databases[1].entry.Path, first.string());
    QCOMPARE(databases[1].entry.UserName, std::string(test::FirebirdTestServer::kUserName));
    QCOMPARE(databases[1].entry.Password, firebird.password());
    QCOMPARE(databases[1].state, DatabaseState::Ready);
    // The registry path is remembered for the next import.
    registry::ServerConfig config(m_program / "FiscoraServer.ini", m_dir->path() / "keys");
    QCOMPARE(config.readList(registry::ServerConfig::kCadastraPaths), std::vector<std::string>{registryPath});
}

void ServerWindowTest::thePopupOpensOnlyWhileThePeriodIsPaused()
{
    // Needed for the start button: without drop folder, ready database and client it would stay
    // disabled.
    prepareValidConfiguration();
    Window w = openWindow();
    auto* playPause = w.window->findChild<QPushButton*>(QStringLiteral("btnPlayPause"));
    auto* popup = w.window->findChild<QMenu*>(QStringLiteral("pmPopup"));
    QVERIFY(playPause->isEnabled());
    QCOMPARE(playPause->text(), QStringLiteral("Indítás"));
    QStringList items;
    // Separators are turned into dashes, so one comparison covers both the order of the entries
    // and their grouping.
    for (const QAction* action : popup->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    QCOMPARE(items,
             (QStringList{"mniAddDB",
                          "mniEditDatabase",
                          "mniDeleteDB",
                          "-",
                          "mniImportCadastra",
                          "-",
                          "mniSortDB",
                          "-",
                          "mniStartProgramOnLogon"}));

    playPause->click();
    QCOMPARE(playPause->text(), QStringLiteral("Szünet"));
    QVERIFY(!w.window->findChild<QWidget*>(QStringLiteral("grpParameters"))->isEnabled());
    // pmPopupPopup() reports whether the menu was opened. While the cycle runs it refuses, and the
    // group of parameters is locked in the same way.
    QVERIFY(!w.window->pmPopupPopup(QPoint(10, 10)));
    QVERIFY(!popup->isVisible());

    playPause->click();
    QCOMPARE(playPause->text(), QStringLiteral("Indítás"));
    QVERIFY(w.window->pmPopupPopup(QPoint(10, 10)));
    QVERIFY(popup->isVisible());
    // The menu is a window of its own, so it is closed before the main window is destroyed.
    popup->hide();
}

void ServerWindowTest::theSearchPeriodScrollBarShowsAndStoresItsPosition()
{
    Window w = openWindow();
    auto* bar = w.window->findChild<QScrollBar*>(QStringLiteral("scrSearchPeriod"));
    auto* label = w.window->findChild<QLabel*>(QStringLiteral("lblSecond"));
    QCOMPARE(bar->minimum(), 5);
    QCOMPARE(bar->maximum(), 60);
    QCOMPARE(bar->pageStep(), 10);
    QCOMPARE(label->text(), QStringLiteral("5 mp"));
    // Setting the value from code emits the same signal as dragging the bar, so label and file
    // must follow without a separate save.
    bar->setValue(60);
    QCOMPARE(label->text(), QStringLiteral("60 mp"));
    registry::ServerConfig config(m_program / "FiscoraServer.ini", m_dir->path() / "keys");
    // The default 0 lies outside the bar's range of 5 to 60, so a value that was not stored cannot
    // pass for the right one.
    QCOMPARE(config.readInteger("PARAMETERS", "SearchPeriod", 0), 60);
    // A page step of 10 from 60 would give 70; the bar stops at its maximum.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(bar->value(), 60);
}

// Each row is a full run with its own init() and cleanup(), so removing the folder in one does not
// affect the other.
void ServerWindowTest::startAndMinimizeSwitchesNeedASuccessfulPreparation_data()
{
    QTest::addColumn<bool>("dropFolder");
    QTest::newRow("valid configuration") << true;
    QTest::newRow("missing drop folder") << false;
}

void ServerWindowTest::startAndMinimizeSwitchesNeedASuccessfulPreparation()
{
    QFETCH(bool, dropFolder);
    // The configuration is complete at first. In the second row the folder is then removed while
    // its path stays in the file, as when a drive is missing at logon.
    prepareValidConfiguration();
    if (!dropFolder)
        fs::remove_all(m_drop);
    Window w = openWindow(true, true);
    // Gives the window state change time to arrive through the event loop.
    QTest::qWait(50);
    // With the folder the cycle runs and the window is minimised; without it both switches have no
    // effect, so the window stays open and paused for the user to see.
    QCOMPARE(w.window->paused(), !dropFolder);
    QCOMPARE(bool(w.window->windowState() & Qt::WindowMinimized), dropFolder);
    QCOMPARE(w.window->findChild<QLineEdit*>(QStringLiteral("dfXMLPath"))->property("folderValid").toBool(),
             dropFolder);
    // Read as "if the folder exists, the client's configuration was written"; nothing is claimed
    // about the file in the other row.
    QVERIFY(!dropFolder || fs::exists(m_program / "Fiscora.ini"));
    QVERIFY(fs::exists(m_drop) == dropFolder); // a missing folder is not created
}

void ServerWindowTest::declingTheCloseQuestionKeepsTheCycleRunning()
{
    prepareValidConfiguration();
    Window w = openWindow(true, false);
    QVERIFY(!w.window->paused());
    m_port.queueAnswer(MessageAnswer::No);
    // close() returns false when the window refuses the close event, which is how No reaches the
    // caller.
    QVERIFY(!w.window->close());
    QVERIFY(w.window->isVisible());
    QVERIFY(!w.window->paused());
    const auto question = m_port.messages().back();
    QCOMPARE(question.text, closeQuestionText());
    QCOMPARE(question.icon, MessageIcon::Warning);
    QCOMPARE(question.buttons, MessageButtons::YesNo);
    // Five parts mean four line breaks in the question.
    QCOMPARE(QString::fromStdString(question.text).split(QStringLiteral("\r\n")).size(), 5);

    m_port.queueAnswer(MessageAnswer::Yes);
    QVERIFY(w.window->close());
}

void ServerWindowTest::startAtLogonWritesAndRemovesTheAutostartEntry()
{
    Window w = openWindow();
    QAction* item = w.window->findChild<QAction*>(QStringLiteral("mniStartProgramOnLogon"));
    // init() points XDG_CONFIG_HOME into the test's folder, so the entry is written there and not
    // into the desktop session of whoever runs the tests.
    const fs::path entry = m_dir->path() / "config" / "autostart" / "FiscoraServer.desktop";
    QVERIFY(!item->isChecked());
    // trigger() toggles the checkable entry as a click would; the first call writes the file and
    // the second removes it.
    item->trigger();
    QVERIFY(item->isChecked());
    QVERIFY(fs::exists(entry));
    QVERIFY(test::readFile(entry).find("Exec=" + (m_program / "FiscoraServer").string())
            != std::string::npos);
    item->trigger();
    QVERIFY(!item->isChecked());
    QVERIFY(!fs::exists(entry));
}

void ServerWindowTest::aSecondStartRestoresTheFirstWindow()
{
    Window w = openWindow();
    // openWindow() does not claim the instance, so the test does it here. The handler passes
    // arriving messages on to the window, which is what lets a second start bring it back.
    QVERIFY(w.runtime->acquireInstance(
        [&w](const ControlMessage& message) { return w.window->controlMessage(message); }));
    w.window->setWindowState(Qt::WindowMinimized);
    QVERIFY(w.window->isMinimized());

    // The second start waits for the first to handle its message, so it runs beside this thread,
    // which serves the first instance's channel as the window's event hook does.
    std::atomic<bool> secondEnded = false;
    // A plain bool is enough: the thread writes it before it ends and this thread reads it after
    // join().
    bool secondRefused = false;
    std::thread second([&] {
        shell::ServerRuntime runtime(m_port, serverOptions(), std::cout);
        secondRefused = !runtime.acquireInstance({});
        secondEnded = true;
    });
    // The comma expression serves the channel first and then reads the flag, at every poll.
    // Without serving it here the second start would wait for an answer from the very thread that
    // is waiting for it to end.
    QTRY_VERIFY_WITH_TIMEOUT((w.runtime->processControlMessages(), secondEnded.load()), 10000);
    second.join();
    QVERIFY(secondRefused);
    // The refused start is also what restored the window: nothing else in the test undoes the
    // minimising.
    QVERIFY(!w.window->isMinimized());
}

// Editing a ready entry to point at another database forgets what the check knew of the old one:
// a database too old or not found is neither counted nor visited by the cycle.
void ServerWindowTest::anEditedDatabaseIsCheckedAgainAndOnlyAReadyOneIsExported()
{
    prepareValidConfiguration();
    const fs::path second = m_dir->path() / "second.fdb";
    fs::copy_file(m_good, second);
    addDatabase(second);
    Window w = openWindow();
    QTreeWidget* view = list(w);
    auto* counter = w.window->findChild<QLineEdit*>(QStringLiteral("dfDatabase"));
    auto* playPause = w.window->findChild<QPushButton*>(QStringLiteral("btnPlayPause"));
    // Both databases are ready at the start, so any change of the second number below comes from
    // the edit.
    QCOMPARE(counter->text(), QStringLiteral("2 / 2"));

    struct Case
    {
        const char* name;
        fs::path path;
        DatabaseState state;
    };

    // Both cases edit row 1 in turn, so the second one starts from the entry that the first has
    // already made too old.
    const Case cases[] = {{"version 4.10", m_old, DatabaseState::TooOld},
                          {"wrong path", m_dir->path() / "nowhere.fdb", DatabaseState::FileNotFound}};
    for (const Case& c : cases) {
        view->setCurrentItem(view->topLevelItem(1));
        whenDialogOpens([&c](QDialog& dialog) {
            setText(dialog, "dfDatabase", QString::fromStdString(c.path.string()));
            click(dialog, "btnOk");
        });
        w.window->mniEditDatabaseClick();
        QVERIFY2(view->topLevelItem(1)->data(0, Qt::UserRole).toInt() == static_cast<int>(c.state), c.name);
        // An entry that is not ready is also switched off, and the counter falls from "2 / 2" to
        // "2 / 1" while the row itself stays listed.
        QVERIFY2(!w.runtime->list()[1].entry.Enabled, c.name);
        QVERIFY2(counter->text() == QStringLiteral("2 / 1"), c.name);
        QVERIFY2(m_port.messages().empty(), c.name); // a state, not a box at every visit
    }

    // Two periods: only the ready database is visited.
    QTRY_VERIFY(playPause->isEnabled());
    // Row 0 is still ready, which is enough to start the cycle.
    playPause->click();
    // The period is at its smallest value of five seconds and a tick stands for one second, so ten
    // direct calls cover two periods without waiting.
    for (int i = 0; i < 2 * 5; ++i)
        w.window->tmrTimerTimer();
    QVERIFY(view->topLevelItem(0)->text(3) != QStringLiteral("-"));
    // The dash shows that the cycle passed over this row; a failed visit would have changed it
    // too.
    QCOMPARE(view->topLevelItem(1)->text(3), QStringLiteral("-"));

    // With no ready database left, the cycle cannot be started.
    playPause->click();
    view->setCurrentItem(view->topLevelItem(0));
    // Row 0 was the last ready entry. The list may be edited here because the cycle was paused
    // just before.
    whenDialogOpens([this](QDialog& dialog) {
        setText(dialog, "dfDatabase", QString::fromStdString(m_old.string()));
        click(dialog, "btnOk");
    });
    w.window->mniEditDatabaseClick();
    QCOMPARE(counter->text(), QStringLiteral("2 / 0"));
    QVERIFY(!playPause->isEnabled());
}

// A pass lets events in between its invoices (as a slow ERP database makes it do for long):
// Szünet is taken, but neither the popup nor a list operation may change the list under it.
void ServerWindowTest::theListCannotChangeWhileAPassRunsEvenAfterSzunet()
{
    test::SampleErpOptions options;
    // Three invoices give the pass several points at which it lets events in, and a number of
    // documents to count at the end.
    options.invoices = 3;
    test::createSampleErpDatabase(m_dir->path() / "busy.fdb", options);
    prepareValidConfiguration();
    registry::ServerConfig config(m_program / "FiscoraServer.ini", m_dir->path() / "keys");
    // Replaces the list that prepareValidConfiguration() has stored, so the busy database is the
    // only row and the pass surely visits it.
    config.writeDatabases({{"", (m_dir->path() / "busy.fdb").string(), "SYSDBA", "", ""}});
    Window w = openWindow();
    w.window->findChild<QTimer*>(QStringLiteral("tmrTimer"))->stop(); // the test ticks
    QTreeWidget* view = list(w);
    auto* playPause = w.window->findChild<QPushButton*>(QStringLiteral("btnPlayPause"));
    QVERIFY(playPause->isEnabled());
    playPause->click();

    bool acted = false;
    // These start with the values that would fail the checks below, so a hook that did not get as
    // far as setting them cannot pass unnoticed.
    bool popupOpened = true;
    bool parametersEnabled = true;
    std::size_t rowsDuringPass = 0;
    m_port.setEventHook([&] {
        // The hook acts once, and only inside a pass. `acted` is set before the first action
        // because the actions may let events in again and so come back here.
        if (acted || !w.runtime->cycle().inPass())
            return;
        acted = true;
        playPause->click(); // Szünet
        popupOpened = w.window->pmPopupPopup(QPoint(10, 10));
        parametersEnabled = w.window->findChild<QWidget*>(QStringLiteral("grpParameters"))->isEnabled();
        view->setCurrentItem(view->topLevelItem(0));
        // With Yes waiting, a delete that got as far as its question would go through. The row
        // still being there therefore shows that the operation itself was refused.
        m_port.queueAnswer(MessageAnswer::Yes);
        w.window->mniDeleteDBClick();
        w.window->mniSortDBClick();
        rowsDuringPass = w.runtime->list().size();
    });
    w.window->tmrTimerTimer(); // the first tick after Indítás runs the pass
    // The hook refers to locals of this test, so it is removed as soon as the pass is over.
    m_port.setEventHook({});
    QVERIFY(acted);
    QVERIFY(!popupOpened);
    QVERIFY(!parametersEnabled);
    QCOMPARE(rowsDuringPass, std::size_t{1});
    QCOMPARE(w.runtime->list().size(), std::size_t{1});
    QCOMPARE(config.readDatabases().size(), std::size_t{1});
    // Szünet pressed in the middle of the pass was accepted: it stops further passes but does not
    // cut short the running one.
    QVERIFY(w.window->paused());
    // Every invoice of the pass was handed over; afterwards the list may be changed again.
    int documents = 0;
    // Three invoices must give three .xml files, although the pause came while they were being
    // handed over.
    for (const auto& entry : fs::directory_iterator(m_drop))
        documents += entry.path().extension() == ".xml" ? 1 : 0;
    QCOMPARE(documents, 3);
    // The same call that was refused during the pass now succeeds, so the lock ends with the pass.
    QVERIFY(w.window->pmPopupPopup(QPoint(10, 10)));
    w.window->findChild<QMenu*>(QStringLiteral("pmPopup"))->hide();
}

// The preparation does not wait on the window's thread for a client that opens its channel late:
// until the client has the drop folder the export counts as not prepared and nothing is handed
// over; then the "start" switch takes effect.
void ServerWindowTest::aClientThatOpensItsChannelLateIsWaitedForWithoutBlockingTheWindow()
{
    prepareValidConfiguration();
    ::setenv("FAKE_CLIENT_CHANNEL_DELAY_MS", "3000", 1);
    // The start switch is set, and the helper is told not to wait for the client. The delay has to
    // be in the environment before this call, since the client is started within it, and is taken
    // out again for later starts.
    Window w = openWindow(true, false, false);
    ::unsetenv("FAKE_CLIENT_CHANNEL_DELAY_MS");
    auto* playPause = w.window->findChild<QPushButton*>(QStringLiteral("btnPlayPause"));
    auto* status = w.window->findChild<QLabel*>(QStringLiteral("lblStatus"));
    const std::string told = "copy 1129 " + m_drop.string();
    QVERIFY(w.runtime->awaitingClient());
    QVERIFY(w.window->paused());
    QVERIFY(!playPause->isEnabled());
    QVERIFY(w.runtime->handedFolder().empty());
    QVERIFY(
        status->text().contains(QString::fromStdString(std::string(shell::text::kClientHasNotTakenPath))));
    // 200 ms is far below the client's delay of 3000 ms, so the event loop runs here while the
    // client is still silent.
    QTest::qWait(200);
    QVERIFY(w.window->paused()); // nothing is handed over meanwhile
    QVERIFY(test::readFile(m_program / "fake_client.log").find(told) == std::string::npos);

    // The test does nothing more than let events run: the window asks the client again by itself
    // and then carries out the start it had put off. 20 seconds leave ample room beyond the delay.
    QTRY_VERIFY_WITH_TIMEOUT(!w.window->paused(), 20000);
    QVERIFY(playPause->isEnabled());
    QCOMPARE(w.runtime->handedFolder(), m_drop.string());
    QVERIFY(test::readFile(m_program / "fake_client.log").find(told) != std::string::npos);
}

// The command line may change the list while the window is open; the window's next save starts
// from the list as stored, so the change is kept.
void ServerWindowTest::aListChangedOnTheCommandLineIsReloadedBeforeTheWindowSaves()
{
    // The real program is copied next to the configuration file, so that it works on the same list
    // as the open window.
    fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "bin" / "FiscoraServer", m_program / "FiscoraServer");
    // Named to sort before good.fdb, so that the order after sorting shows that the added entry
    // took part in it.
    const fs::path other = m_dir->path() / "a-other.fdb";
    fs::copy_file(m_good, other);
    addDatabase(m_good);
    Window w = openWindow();
    QTreeWidget* view = list(w);
    QCOMPARE(view->topLevelItemCount(), 1);

    // The window stays open during this call and still holds one row; the empty argument is the
    // server.
    const test::ProcessResult added = test::runProcess({(m_program / "FiscoraServer").string(),
                                                        "--headless",
                                                        "--add-database",
                                                        "",
                                                        other.string(),
                                                        "SYSDBA"},
                                                       {},
                                                       "\n",
                                                       std::chrono::seconds(60));
    QVERIFY2(added.exitCode == 0, added.output.c_str());

    // Had the window sorted and saved its own single row, the new entry would be lost from the
    // file.
    w.window->mniSortDBClick();
    registry::ServerConfig config(m_program / "FiscoraServer.ini", m_dir->path() / "keys");
    const auto stored = config.readDatabases();
    QCOMPARE(stored.size(), std::size_t{2});
    QCOMPARE(stored[0].path, other.string());
    QCOMPARE(view->topLevelItemCount(), 2);
    // The entry taken over from the file was checked as well, since it counts as ready.
    QCOMPARE(w.window->findChild<QLineEdit*>(QStringLiteral("dfDatabase"))->text(), QStringLiteral("2 / 2"));

    // Another one from the command line, then a delete in the window: the right row goes.
    const test::ProcessResult third = test::runProcess({(m_program / "FiscoraServer").string(),
                                                        "--add-database",
                                                        "",
                                                        (m_dir->path() / "z.fdb").string(),
                                                        "SYSDBA"},
                                                       {},
                                                       "\n",
                                                       std::chrono::seconds(60));
    // The file now holds a-other, good and z, while the window still shows the first two.
    QVERIFY2(third.exitCode == 0, third.output.c_str());
    // Row 0 is a-other.fdb. The delete has to reload the list and still remove this entry, which
    // leaves good.fdb and z.fdb in that order.
    view->setCurrentItem(view->topLevelItem(0));
    m_port.queueAnswer(MessageAnswer::Yes);
    w.window->mniDeleteDBClick();
    const auto after = config.readDatabases();
    QCOMPARE(after.size(), std::size_t{2});
    QCOMPARE(after[0].path, m_good.string());
    QCOMPARE(after[1].path, (m_dir->path() / "z.fdb").string());
}

// A start with "start" (at logon, nobody at the screen) does not wait in a message box for a
// database that does not answer: the row and the log say why, and the others are exported.
void ServerWindowTest::anUnattendedStartReportsAFailingDatabaseOnItsRowAndRunsTheOthers()
{
    prepareValidConfiguration();
    // A loopback port on which nothing listens makes the connection fail without depending on the
    // network.
    const std::string nobody = "127.0.0.1/" + std::to_string(test::FirebirdTestServer::unusedLoopbackPort());
    addDatabase("/nowhere/erp.fdb", nobody);
    // The start switch marks the start as unattended, which is what keeps the check from opening a
    // message box.
    Window w = openWindow(true);
    QTRY_VERIFY(!w.window->paused());
    QVERIFY(m_port.messages().empty());
    QCOMPARE(list(w)->topLevelItem(1)->data(0, Qt::UserRole).toInt(),
             static_cast<int>(DatabaseState::Failed));
    QVERIFY2(rowTip(w, 1).contains(QStringLiteral("127.0.0.1")), qPrintable(rowTip(w, 1)));
    // The status line's tooltip is read, and it must name the failing database by its caption.
    const QString status = w.window->findChild<QLabel*>(QStringLiteral("lblStatus"))->toolTip();
    QVERIFY2(status.contains(QString::fromStdString(w.runtime->list()[1].caption)), qPrintable(status));
    QCOMPARE(w.window->findChild<QLineEdit*>(QStringLiteral("dfDatabase"))->text(), QStringLiteral("2 / 1"));
    screenshot(*w.window, QStringLiteral("server-unattended-start"));

    // Started by hand, the same check shows its box, naming the database.
    m_port.queueAnswer(MessageAnswer::Yes);
    // The cycle is running, so closing asks first and takes the Yes queued above. The objects in
    // `w` stay alive after that, and its list is used once more at the end.
    w.window->close();
    // No start switch this time, with the same configuration and the same unreachable database.
    Window again = openWindow();
    QCOMPARE(m_port.messages().size(), std::size_t{2}); // the close question, then the check's box
    QVERIFY(m_port.messages()[1].text.find(w.runtime->list()[1].caption) != std::string::npos);
}

// A pass that fails marks its row (icon and tooltip) and says so once in the status line; a drop
// folder that went away holds the passes, which the path field and the status line show.
void ServerWindowTest::failuresOfTheServiceAreShownOnTheRowAndInTheStatusLine()
{
    prepareValidConfiguration();
    Window w = openWindow();
    w.window->findChild<QTimer*>(QStringLiteral("tmrTimer"))->stop(); // the test ticks
    w.window->findChild<QPushButton*>(QStringLiteral("btnPlayPause"))->click();
    auto* status = w.window->findChild<QLabel*>(QStringLiteral("lblStatus"));
    auto* path = w.window->findChild<QLineEdit*>(QStringLiteral("dfXMLPath"));

    // The database goes away after the check.
    fs::rename(m_good, m_dir->path() / "moved.fdb");
    // Five ticks make up one period of five seconds, so exactly one pass falls into each of these
    // loops.
    for (int i = 0; i < 5; ++i)
        w.window->tmrTimerTimer();
    QCOMPARE(list(w)->topLevelItem(0)->data(0, Qt::UserRole).toInt(),
             static_cast<int>(DatabaseState::Failed));
    // The tooltip carries the system's own reason for the failure and not just the state; the
    // status line repeats it.
    QVERIFY2(rowTip(w, 0).contains(QStringLiteral("No such file")), qPrintable(rowTip(w, 0)));
    QVERIFY2(status->toolTip().contains(QStringLiteral("No such file")), qPrintable(status->toolTip()));
    QCOMPARE(list(w)->topLevelItem(0)->text(3).isEmpty(), false);

    // Back again: the next pass makes the row ready.
    fs::rename(m_dir->path() / "moved.fdb", m_good);
    for (int i = 0; i < 5; ++i)
        w.window->tmrTimerTimer();
    // No new check by hand was needed: a failed row is still visited by the cycle and recovers
    // with the first pass that succeeds.
    QCOMPARE(list(w)->topLevelItem(0)->data(0, Qt::UserRole).toInt(), static_cast<int>(DatabaseState::Ready));

    // The drop folder goes: passes are held, with the reason in the status line, not in a box.
    const std::size_t boxes = m_port.messages().size();
    fs::remove_all(m_drop);
    for (int i = 0; i < 5; ++i)
        w.window->tmrTimerTimer();
    QVERIFY2(status->toolTip().contains(QString::fromStdString(m_drop.string())),
             qPrintable(status->toolTip()));
    // The path field is marked again at run time; the check at the start had found the folder
    // valid.
    QCOMPARE(path->property("folderValid").toBool(), false);
    QCOMPARE(m_port.messages().size(), boxes);
    screenshot(*w.window, QStringLiteral("server-passes-held"));
}

void ServerWindowTest::theWindowIsCentredAndItsFieldsAndIconsSayWhatTheyAre()
{
    addDatabase(m_good);
    addDatabase(m_old);
    Window w = openWindow();
    // The available area leaves out panels and docks, so the centre may differ from that of the
    // whole screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred within the few pixels of the window frame.
    QVERIFY2((w.window->frameGeometry().center() - screen.center()).manhattanLength() <= 10,
             qPrintable(QStringLiteral("%1,%2").arg(w.window->x()).arg(w.window->y())));
    // The logo is text taken from the same software identity that the export uses, so window and
    // export cannot name different developers.
    QCOMPARE(w.window->findChild<QLabel*>(QStringLiteral("imgLogo"))->text(),
             QString::fromStdString(exporter::buildSoftwareIdentity({}).softwareDevName));
    QCOMPARE(rowTip(w, 0), QString::fromStdString(std::string(shell::text::kStateReady)));
    QCOMPARE(rowTip(w, 1), QString::fromStdString(std::string(shell::text::kStateTooOld)));

    whenDialogOpens([](QDialog& dialog) {
        // The width of the path field is the measure for the other three, so the test holds for
        // whatever font and style is in use.
        const int database = dialog.findChild<QLineEdit*>(QStringLiteral("dfDatabase"))->width();
        for (const char* name : {"dfServer", "dfUsername", "dfPassword"})
            QVERIFY2(dialog.findChild<QLineEdit*>(QString::fromLatin1(name))->width() == database, name);
        // The dialog must be closed here, or mniAddDBClick() below would not return.
        click(dialog, "btnExit");
    });
    w.window->mniAddDBClick();
}

} // namespace fiscora::server::ui

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(fiscora::server::ui::ServerWindowTest)
#include "server_window_test.moc"
