// The client's main window driven as a user drives it, over a real store file.
#include <chrono>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "client/store/invoice_reasons.h"
#include "client/store/settings_keys.h"
#include "client/ui/client_runtime.h"
#include "client/ui/desktop_binding.h"
#include "client/ui/invoice_list_model.h"
#include "common/console_user_port.h"
#include "common/control_channel.h"
#include "common/date_time.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/client/ui/window_fixture.h"
#include "tests/support/files_row.h"
#include "tools/navsim/navsim_process.h"

using fiscora::client::ui::InvoiceListModel;
using fiscora::client::ui::TfrmFiscora;
using fiscora::client::ui::test::BoxAnswerer;
using fiscora::client::ui::test::InvoiceRow;
using fiscora::client::ui::test::WindowEnv;

namespace {

// Finds the invoice list by its object name rather than through a member. findChild yields null if
// the name changes, and the callers use the result unchecked, so renaming the widget breaks nearly
// all of the grid tests.
QTableView* grid(TfrmFiscora& window)
{
    return window.findChild<QTableView*>(QStringLiteral("dbgLog"));
}

// Scans the model as currently filtered, so -1 means the invoice is either not in the store or
// hidden by the period or issuer choice. A row number stays good only until the list is refilled.
int rowOfInvoice(TfrmFiscora& window, const QString& invoiceNumber)
{
    const auto& model = window.listModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, InvoiceListModel::InvoiceNumber).data().toString() == invoiceNumber)
            return row;
    }
    return -1;
}

// The background a user sees in a row, away from the cell's text and grid lines.
QColor rowBackground(TfrmFiscora& window, int row)
{
    QTableView* view = grid(window);
    // The row has to be scrolled into view first: visualRect of an off-screen row lies outside the
    // viewport, and the grabbed image holds no pixel for it.
    view->scrollTo(view->model()->index(row, 0));
    const QRect cell = view->visualRect(view->model()->index(row, InvoiceListModel::InvoiceNumber));
    const QImage image = view->viewport()->grab().toImage();
    // Samples four pixels in from the cell's right edge at mid-height. The invoice number column
    // is 15 pixels wider than its widest text, so left-aligned text does not reach this point and
    // the pixel shows plain background.
    return image.pixelColor(cell.right() - 4, cell.center().y());
}

// Clicks the radio button as a user would, so the window's own handler refills the list. The items
// run from 0, the narrowest period, to 3, the widest. The helper must return void because QVERIFY
// expands to a bare return.
void choosePeriod(TfrmFiscora& window, int item)
{
    auto* button = window.findChild<QRadioButton*>(QStringLiteral("rgListPeriod_%1").arg(item));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The search is recursive, so an entry inside a submenu of the tray menu is found too. An unknown
// name gives null.
QAction* menuEntry(TfrmFiscora& window, const char* name)
{
    return window.trayMenu()->findChild<QAction*>(QString::fromLatin1(name));
}

std::string storeTime(fiscora::UtcTime t)
{
    return fiscora::formatStoreTimestamp(t);
}

// Reads the colour from the frame's palette instead of from painted pixels, so the window need not
// be exposed or drawn before this is called.
QColor stripColour(TfrmFiscora& window)
{
    return window.findChild<QFrame*>(QStringLiteral("pnlStatusSum"))->palette().color(QPalette::Window);
}

QString stripText(TfrmFiscora& window)
{
    return window.findChild<QLabel*>(QStringLiteral("lblHeadStatus"))->text();
}

} // namespace

// QtTest runs the private slots in the order they are declared and feeds each function with the
// rows of its _data partner where there is one. Every test builds its own WindowEnv, so invoices,
// users and settings do not carry over from one test to the next.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:

    // QtTest calls this once before the first test, so the variable is set before any window or
    // runtime exists. It points into the temporary folder held by the class and stays the same for
    // the whole run.
    void initTestCase()
    {
        qputenv("FISCORA_RUNTIME_DIR", QByteArray::fromStdString((m_runtimeDir.path() / "run").string()));
    }

    void createdAsTheUserSeesIt()
    {
        WindowEnv env;
        env.addUser("12345678", "Kovács és Társa Kft.");
        auto window = env.window();
        window->show();
        // Sizes and visibility are settled only once the window system has exposed the window, so
        // this wait comes before the measurements below.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QCOMPARE(window->objectName(), QStringLiteral("frmFiscora"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Fiscora - Számlák állapota [1.0.0.1]"));
        // The names are a contract: these tests, and the helpers above, reach widgets by object
        // name. Passing the name as the QVERIFY2 message shows which one is missing.
        for (const char* name : {"pnlHeader",
                                 "pnlStatusSum",
                                 "lblHeadStatus",
                                 "rgListPeriod",
                                 "grpFilterTaxNumber",
                                 "cbbFilterTaxNumber",
                                 "grpLog",
                                 "dbgLog",
                                 "pnlLegend",
                                 "tmrHint",
                                 "imgWorking"})
            QVERIFY2(window->findChild<QObject*>(QString::fromLatin1(name)), name);
        // Width and maximum width are both 800, so the window cannot grow sideways; the height has
        // a lower bound of 400. The maximise button is checked to be absent for the same reason.
        QCOMPARE(window->width(), 800);
        QCOMPARE(window->minimumHeight(), 400);
        QCOMPARE(window->maximumWidth(), 800);
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window->findChild<QWidget*>(QStringLiteral("pnlHeader"))->height(), 57);
        QCOMPARE(window->findChild<QWidget*>(QStringLiteral("pnlStatusSum"))->height(), 26);
        QVERIFY(window->findChild<QRadioButton*>(QStringLiteral("rgListPeriod_0"))->isChecked());
        QCOMPARE(window->findChild<QTimer*>(QStringLiteral("tmrHint"))->interval(), 3000);

        QStringList titles;
        // Reads the titles in column order, so the comparison pins both the wording and the order
        // of the InvoiceListModel columns.
        for (int column = 0; column < InvoiceListModel::kColumnCount; ++column)
            titles << window->listModel().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(titles,
                 (QStringList{"Adószám",
                              "Számlaszám",
                              "Beolvasás ideje",
                              "Beküldés státusza",
                              "Beküldés ideje",
                              "Feldolgozás státusza",
                              "Feldolgozás ideje"}));

        // findChildren returns the labels in the order they were added to the panel, so this list
        // checks the legend's sequence as well as its texts.
        QStringList legend;
        for (const QLabel* label :
             window->findChild<QWidget*>(QStringLiteral("pnlLegend"))->findChildren<QLabel*>())
            legend << label->text();
        QCOMPARE(legend,
                 (QStringList{"Hiányzó technikai felhasználó",
                              "Feldolgozás alatt",
                              "Hibás számla",
                              "Figyelmeztetés",
                              "Elfogadott számla"}));

        QStringList menu;
        // Separators carry no text of their own to compare, so each becomes a dash and its
        // position in the menu is checked too.
        for (const QAction* action : window->trayMenu()->actions())
            menu << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(menu,
                 (QStringList{"Ablak megnyitása",
                              "Beállítások",
                              "Hibás számlák fájlba mentése",
                              "Napló megtekintése",
                              "-",
                              "Segítség",
                              "-",
                              "Program bezárása"}));
        QCOMPARE(window->trayMenu()->defaultAction()->text(), QStringLiteral("Ablak megnyitása"));

        // On a fresh installation the news entry leads to the authority's site.
        auto* help = window->trayMenu()->findChild<QMenu*>(QStringLiteral("mniHelp"));
        QVERIFY(help != nullptr);
        // Emits the signal by name without popping the menu up, so whatever the window does just
        // before showing the help menu has run by the time the news entry is looked up.
        QMetaObject::invokeMethod(help, "aboutToShow");
        auto* news = help->findChild<QAction*>(QStringLiteral("mniNews"));
        QVERIFY(news != nullptr && news->isEnabled());
    }

    // Supplies rowColours with eight invoices for each of the two settings of the warning mark,
    // sixteen rows in all. The invoice numbers must match those that rowColours puts in the store.
    void rowColours_data()
    {
        QTest::addColumn<bool>("markWarning");
        QTest::addColumn<QString>("invoice");
        QTest::addColumn<QColor>("normal"); // invalid: the grid's own colours
        QTest::addColumn<QColor>("selected");
        // A default QColor is invalid, which rowColours takes as a request to compare with the
        // grid's palette instead of a fixed colour.
        const QColor none;
        for (const bool mark : {true, false}) {
            const char* suffix = mark ? " (MARK_WARNING on)" : " (MARK_WARNING off)";
            // Builds one data row; the suffix keeps the tags distinct, since each name occurs once
            // with the mark on and once with it off.
            auto row = [&](const char* name, const char* invoice, QColor normal, QColor selected) {
                QTest::newRow((std::string(name) + suffix).c_str())
                    << mark << QString::fromLatin1(invoice) << normal << selected;
            };
            // A missing technical user takes precedence: LAV-1 and LAV-2 expect the same colour
            // although one is accepted and the other has a warning, and the mark setting does not
            // alter either.
            row("no technical user, accepted", "LAV-1", QColor(0xD5, 0xD5, 0xFF), QColor(0xA5, 0xA5, 0xCD));
            row("no technical user, warning", "LAV-2", QColor(0xD5, 0xD5, 0xFF), QColor(0xA5, 0xA5, 0xCD));
            // This is the one case that depends on the setting. With the mark off, a warned
            // invoice must look exactly like an accepted one, so the colours equal those of
            // DONE-1.
            if (mark)
                row("accepted with warning", "WARN-1", QColor(0xFB, 0xF7, 0xA4), QColor(0xCB, 0xC7, 0x74));
            else
                row("accepted with warning", "WARN-1", QColor(0xCD, 0xF3, 0xD6), QColor(0x9D, 0xC3, 0xA6));
            // The selected colour is a darker form of the normal one, here 0x30 less per channel:
            // CD becomes 9D, F3 becomes C3 and D6 becomes A6. It is spelled out per row because
            // the rule is not uniform: for the rows without a technical user blue falls by 0x32,
            // from FF to CD.
            row("accepted", "DONE-1", QColor(0xCD, 0xF3, 0xD6), QColor(0x9D, 0xC3, 0xA6));
            row("processing", "PROC-1", QColor(0xE9, 0xE9, 0xE9), QColor(0xB9, 0xB9, 0xB9));
            row("aborted", "ABRT-1", QColor(0xFA, 0xCF, 0xD2), QColor(0xCA, 0x9F, 0xA2));
            // Neither a received invoice nor one without a query status gets a colour of its own;
            // both must keep the normal and highlight colours of the grid.
            row("received", "RCVD-1", none, none);
            row("not queried yet", "NONE-1", none, none);
        }
    }

    void rowColours()
    {
        QFETCH(bool, markWarning);
        QFETCH(QString, invoice);
        QFETCH(QColor, normal);
        QFETCH(QColor, selected);

        WindowEnv env;
        env.addUser("12345678", "Kovács és Társa Kft.");
        // No user is registered for 11111111, which is what makes the two LAV rows invoices
        // without a technical user. All eight invoices are loaded for every data row, so the
        // tested one is found among differently coloured neighbours.
        env.addInvoice(InvoiceRow("LAV-1").tax("11111111").query("DONE").warn(0));
        env.addInvoice(InvoiceRow("LAV-2").tax("11111111").query("DONE").warn(1));
        env.addInvoice(InvoiceRow("WARN-1").query("DONE").warn(1));
        env.addInvoice(InvoiceRow("DONE-1").query("DONE").warn(0));
        env.addInvoice(InvoiceRow("PROC-1").query("PROCESSING"));
        env.addInvoice(InvoiceRow("ABRT-1").query("ABORTED").warn(0));
        env.addInvoice(InvoiceRow("RCVD-1").sent("OK").query("RECEIVED"));
        env.addInvoice(InvoiceRow("NONE-1"));
        // Set before the window is created, so the first fill of the list already follows the
        // setting.
        env.dm().setMarkWarning(markWarning);

        auto window = env.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const int row = rowOfInvoice(*window, invoice);
        QVERIFY(row >= 0);
        QTableView* view = grid(*window);
        const QPalette palette = view->palette();

        // Both the selection and the current index are cleared, so that neither a highlight nor a
        // focus mark can tint the sampled pixel.
        view->clearSelection();
        view->setCurrentIndex({});
        // An invalid expected colour falls back to the palette: Base for an unselected row here,
        // Highlight for a selected one below.
        QCOMPARE(rowBackground(*window, row), normal.isValid() ? normal : palette.color(QPalette::Base));
        view->selectRow(row);
        QCOMPARE(rowBackground(*window, row),
                 selected.isValid() ? selected : palette.color(QPalette::Highlight));
    }

    void periodFilterCountsLoadTimes()
    {
        using namespace std::chrono_literals;
        WindowEnv env;
        env.addUser("12345678", "Kovács és Társa Kft.");
        // Taken once and reused for all load times and for the expected display text further down,
        // so the test does not depend on the clock moving while it runs.
        const fiscora::UtcTime now = fiscora::nowUtc();
        // The ages are chosen so that each wider period adds exactly one invoice: today, then one
        // day, ten days and forty days back. The expected lists also require the newest load time
        // first.
        env.addInvoice(InvoiceRow("TODAY").loaded(storeTime(now)));
        env.addInvoice(InvoiceRow("YESTERDAY").loaded(storeTime(now - 24h)));
        env.addInvoice(InvoiceRow("DAYS-10").loaded(storeTime(now - 10 * 24h)));
        env.addInvoice(InvoiceRow("DAYS-40").loaded(storeTime(now - 40 * 24h)));
        auto window = env.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // Reads the numbers afresh from the model on each call, because every period choice
        // refills the list.
        auto shown = [&] {
            QStringList numbers;
            for (int row = 0; row < window->listModel().rowCount(); ++row)
                numbers << window->listModel().index(row, InvoiceListModel::InvoiceNumber).data().toString();
            return numbers;
        };
        QCOMPARE(shown(), QStringList{"TODAY"});
        choosePeriod(*window, 1);
        QCOMPARE(shown(), (QStringList{"TODAY", "YESTERDAY"}));
        choosePeriod(*window, 2);
        QCOMPARE(shown(), (QStringList{"TODAY", "YESTERDAY", "DAYS-10"}));
        choosePeriod(*window, 3);
        QCOMPARE(shown(), (QStringList{"TODAY", "YESTERDAY", "DAYS-10", "DAYS-40"}));

        // Times are shown in local time; missing values as "-".
        const QString loaded =
            window->listModel().index(0, InvoiceListModel::LoadTimestamp).data().toString();
        QCOMPARE(loaded, QString::fromStdString(fiscora::formatLocalDisplay(now)));
        QCOMPARE(window->listModel().index(0, InvoiceListModel::SendStatus).data().toString(),
                 QStringLiteral("-"));
        QCOMPARE(window->listModel().index(0, InvoiceListModel::QueryTimestamp).data().toString(),
                 QStringLiteral("-"));

        // Every column is as wide as its widest text or title, plus 15 pixels.
        QTableView* view = grid(*window);
        const QFontMetrics cells(view->font());
        const QFontMetrics titles(view->horizontalHeader()->font());
        // The cells and the header may use different fonts, so each text is measured with its own
        // metrics before the larger is taken. For example, a cell text of 100 pixels under a title
        // of 90 gives a column of 115.
        QCOMPARE(view->columnWidth(InvoiceListModel::LoadTimestamp),
                 std::max(cells.horizontalAdvance(loaded),
                          titles.horizontalAdvance(QStringLiteral("Beolvasás ideje")))
                     + 15);
        // YESTERDAY is the widest number among the four rows. The check therefore relies on the
        // widest period still being chosen; with today's rows alone the column would be measured
        // from other text.
        QCOMPARE(view->columnWidth(InvoiceListModel::InvoiceNumber),
                 std::max(cells.horizontalAdvance(QStringLiteral("YESTERDAY")),
                          titles.horizontalAdvance(QStringLiteral("Számlaszám")))
                     + 15);
    }

    void issuerFilter()
    {
        WindowEnv env;
        env.addUser("12345678", "Kovács és Társa Kft.");
        env.addInvoice(InvoiceRow("A-1").tax("12345678"));
        {
            auto window = env.window();
            auto* issuers = window->findChild<QComboBox*>(QStringLiteral("cbbFilterTaxNumber"));
            // One issuer gives two entries, the one for all issuers and its own. With nothing to
            // choose between, the box must be disabled.
            QCOMPARE(issuers->count(), 2);
            QCOMPARE(issuers->itemText(0), QStringLiteral("Összes számla kiállító"));
            QCOMPARE(issuers->itemText(1), QStringLiteral("12345678 - Kovács és Társa Kft."));
            QVERIFY(!issuers->isEnabled());
        }
        // Both invoices belong to a tax number without a registered user. It still gets an entry,
        // with a note in place of the name, and the second issuer is what enables the box.
        env.addInvoice(InvoiceRow("B-1").tax("11111111"));
        env.addInvoice(InvoiceRow("B-2").tax("11111111"));
        auto window = env.window();
        auto* issuers = window->findChild<QComboBox*>(QStringLiteral("cbbFilterTaxNumber"));
        QCOMPARE(issuers->count(), 3);
        QCOMPARE(issuers->itemText(1), QStringLiteral("11111111 - (Nincs regisztrálva)"));
        QVERIFY(issuers->isEnabled());
        QCOMPARE(window->listModel().rowCount(), 3);
        // Entry 1 is now 11111111, listed ahead of 12345678, so the three rows shrink to B-1 and
        // B-2.
        issuers->setCurrentIndex(1);
        QCOMPARE(window->listModel().rowCount(), 2);

        // A refill keeps the chosen issuer.
        env.addInvoice(InvoiceRow("B-3").tax("11111111"));
        window->refreshInvoiceList();
        QCOMPARE(issuers->currentIndex(), 1);
        // Three rows are B-1, B-2 and B-3. Had the refill dropped the filter, A-1 would be there
        // too and the count would be 4.
        QCOMPARE(window->listModel().rowCount(), 3);
    }

    // The setup number tells statusStrip which single precondition to break: 0 empties the drop
    // folder setting, 1 points it to a folder that does not exist, and 2 leaves out the technical
    // user.
    void statusStrip_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("no drop folder") << 0 << QStringLiteral("A számlák könyvtára nincs beállítva!");
        QTest::newRow("drop folder missing") << 1 << QStringLiteral("A számlák könyvtára nem létezik!");
        QTest::newRow("no technical user")
            << 2 << QStringLiteral("Nincs technikai felhasználó regisztrálva!");
    }

    void statusStrip()
    {
        QFETCH(int, setup);
        QFETCH(QString, message);
        WindowEnv env;
        // The user is registered in setups 0 and 1 so that the folder is the one thing wrong there
        // and the expected message is unambiguous.
        if (setup != 2)
            env.addUser("12345678", "Kovács és Társa Kft.");
        if (setup == 0)
            env.dm().setXmlPath("");
        if (setup == 1)
            env.dm().setXmlPath((env.programFolder() / "nincs-ilyen").string());
        // Readiness is evaluated again after the settings were changed and before the window is
        // built, so the strip starts from the broken state.
        env.dm().CheckReadiness();

        auto window = env.window();
        window->show();
        QCOMPARE(stripText(*window), message);
        QCOMPARE(stripColour(*window), QColor(0xFA, 0xCF, 0xD2));
        // No tray here: the error balloon shows under the strip.
        auto* balloon = window->findChild<QLabel*>(QStringLiteral("lblBalloon"));
        // The balloon repeats the strip's message with a warning prefix, so both places must
        // change together if the wording does.
        QVERIFY(balloon->isVisible());
        QCOMPARE(balloon->text(), QStringLiteral("Figyelmeztetés! ") + message);
        QVERIFY(window->balloonShowing());
    }

    void statusStripReady()
    {
        WindowEnv env;
        env.addUser("12345678", "Kovács és Társa Kft.");
        auto window = env.window();
        window->show();
        const QString folder = QString::fromStdString(env.dropFolder().string());
        // Until a scan has run, the time of the last refresh is a dash in brackets.
        QCOMPARE(stripText(*window),
                 QStringLiteral("XML számlák helye: [%1] | Utolsó frissítés: [-]").arg(folder));
        QCOMPARE(stripColour(*window), QColor(0xCD, 0xF3, 0xD6));
        QVERIFY(!window->balloonShowing());

        // A tick scans the drop folder; the strip then names the scan's time.
        window->tmrHintTimer();
        const QString text = stripText(*window);
        // The scan time is not known in advance, so only the text before it is compared; the next
        // check rules out the dash, which proves that a time was filled in.
        QVERIFY2(text.startsWith(QStringLiteral("XML számlák helye: [%1] | Utolsó frissítés: [").arg(folder)),
                 qPrintable(text));
        QVERIFY2(!text.endsWith(QStringLiteral("[-]")), qPrintable(text));
        QVERIFY(window->trayShowsReady());
    }

    void closeConfirmation()
    {
        WindowEnv env;
        auto window = env.window();
        QSignalSpy ended(window.get(), &TfrmFiscora::programEnd);

        {
            // The answerer has to exist before the entry is triggered, because trigger does not
            // return until the question has been answered. The block ends its life before the
            // second answerer is made.
            BoxAnswerer no(QMessageBox::No);
            menuEntry(*window, "mniClose")->trigger();
            QVERIFY(no.seen());
            QCOMPARE(no.text(),
                     QStringLiteral("Ha kilép a programból a számlák nem kerülnek beküldésre!\n"
                                    "Biztos, hogy ki akar lépni?"));
            QCOMPARE(no.title(), QStringLiteral("Fiscora - Kovex Kft."));
            // With No as the default, pressing Enter alone keeps the program running.
            QCOMPARE(no.defaultButton(), QMessageBox::No);
            QCOMPARE(no.icon(), QMessageBox::Question);
        }
        // Declining must leave no trace: neither the end signal nor a log row. The row is expected
        // only after the confirmed close below.
        QCOMPARE(ended.count(), 0);
        QVERIFY(env.log("MAIN_FORM", "MENU").empty());

        BoxAnswerer yes(QMessageBox::Yes);
        menuEntry(*window, "mniClose")->trigger();
        QVERIFY(yes.seen());
        QCOMPARE(ended.count(), 1);
        QCOMPARE(env.log("MAIN_FORM", "MENU"), std::vector<std::string>{"Entering the menu: CLOSE PROGRAM"});
    }

    void menuEntriesWriteTheirRows()
    {
        WindowEnv env;
        env.addUser("12345678", "Kovács és Társa Kft.");
        // The store's id is kept because the log row for viewing the XML names the invoice by id,
        // not by its number.
        const std::int64_t id = env.addInvoice(InvoiceRow("X-1"));
        auto window = env.window();
        // The first trigger must find the window hidden, since that is the case in which a row is
        // logged.
        window->hide();
        menuEntry(*window, "mniShowMainForm")->trigger();
        QVERIFY(window->isVisible());
        menuEntry(*window, "mniShowMainForm")->trigger(); // already shown: no second row

        // Emits the view's signal directly instead of simulating two clicks. Row 0 is X-1, the one
        // invoice in the store.
        grid(*window)->doubleClicked(window->listModel().index(0, 0));
        auto* viewer = window->findChild<QWidget*>(QStringLiteral("frmViewXML"));
        QVERIFY(viewer && viewer->isVisible());

        // Comparing the whole list, not just its members, is what shows that the second trigger on
        // the visible window added nothing.
        QCOMPARE(env.log("MAIN_FORM", "MENU"),
                 (std::vector<std::string>{"Entering the menu: SHOW MAIN FORM",
                                           "Entering the menu: VIEW XML (" + std::to_string(id) + ")"}));
    }

    // The authority's reasons for an aborted and a warned invoice, submitted to navsim and
    // followed to their end by the window's own ticks, are the tooltip of their rows.
    void reasonsAreTheRowToolTipAndTheDetailsView()
    {
        WindowEnv env;
        const auto user = fiscora::tools::navsim::NavsimProcess::sampleUser();
        // The simulator answers without delay and decides by marker words in the invoice: WARNME
        // gives a warning, ABORTME an abort, and a document with neither is accepted.
        fiscora::tools::navsim::NavsimProcess navsim(
            env.programFolder() / "navsim",
            {{user}, {"--delays", "0,0", "--warn-if", "WARNME", "--abort-if", "ABORTME"}, 120});
        // OpenSSL reads its trusted certificates from this variable, so it must name the
        // simulator's CA before the client first connects. It is removed after the ticks so that
        // later tests do not inherit it.
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(navsim.caFile().string()));
        env.dm().setServerUri(navsim.baseUri());
        QVERIFY(env.dm().addTechnicalUser(
            {user.taxNumber, "Példa Kft.", user.login, user.password, user.signatureKey, user.exchangeKey}));
        // Run after the server address and the user are in place, so that the ticks below start
        // from a client that is ready to send.
        env.dm().CheckReadiness();
        namespace pf = fiscora::client::pipeline::fixture;
        // The three files differ in their marker words, so R-1 ends without a reason, R-2 with a
        // warning and R-3 aborted. They are in the drop folder before the first tick scans it.
        fiscora::test::writeFile(env.dropFolder() / "C-12345678-1.xml",
                                 pf::invoiceDocument("12345678", "R-1"));
        fiscora::test::writeFile(env.dropFolder() / "C-12345678-2.xml",
                                 pf::invoiceDocument("12345678", "R-2", " WARNME"));
        fiscora::test::writeFile(env.dropFolder() / "C-12345678-3.xml",
                                 pf::invoiceDocument("12345678", "R-3", " ABORTME"));

        auto window = env.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        choosePeriod(*window, 3);
        for (int tick = 0; tick < 5; ++tick) // the status pass runs on the fifth tick
            window->tmrHintTimer();
        qunsetenv("SSL_CERT_FILE");

        QTableView* view = grid(*window);
        // A missing row yields a visible placeholder instead of an invalid value. Otherwise the
        // check that R-1 has no tooltip would also pass if R-1 were not listed at all.
        const auto toolTipOf = [&](const QString& number) {
            for (int row = 0; row < view->model()->rowCount(); ++row)
                if (view->model()->index(row, InvoiceListModel::InvoiceNumber).data().toString() == number)
                    return view->model()->index(row, InvoiceListModel::QueryStatus).data(Qt::ToolTipRole);
            return QVariant(QStringLiteral("<no row>"));
        };
        // Expected tooltips are built with the store's own formatter, so those checks cover which
        // reason is shown. The exact wording is checked literally in the details view at the end.
        const auto line = [](fiscora::client::store::InvoiceReason reason) {
            return QString::fromStdString(fiscora::client::store::reasonLine(reason));
        };
        using fiscora::client::store::ReasonSource;
        QCOMPARE(toolTipOf(QStringLiteral("R-3")).toString(),
                 line({ReasonSource::Business,
                       "ERROR",
                       "SIMULATED_ABORT",
                       "Refused because the invoice contains ABORTME"}));
        QCOMPARE(toolTipOf(QStringLiteral("R-2")).toString(),
                 line({ReasonSource::Business,
                       "WARN",
                       "SIMULATED_WARNING",
                       "Warning because the invoice contains WARNME"}));
        QVERIFY(!toolTipOf(QStringLiteral("R-1")).isValid());

        // The details view of the list's menu: the row and every reason, literally.
        auto* details = view->findChild<QMenu*>(QStringLiteral("pmnInvoice"))
                            ->findChild<QAction*>(QStringLiteral("mniDetails"));
        QVERIFY(details);
        QString shown;
        // Queued before the action is triggered, because the modal dialog blocks inside trigger.
        // The timer fires in the dialog's own event loop, copies the text out and rejects the
        // dialog; without that last step trigger would not return.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QStringLiteral("frmInvoiceDetails"));
            shown = dialog->findChild<QPlainTextEdit*>(QStringLiteral("memDetails"))->toPlainText();
            dialog->reject();
        });
        // The action works on the selected row, so R-3 is selected before it is triggered.
        view->selectRow(rowOfInvoice(*window, QStringLiteral("R-3")));
        details->trigger();
        // The line break in the expected text pins the end of the line, so a longer number such as
        // R-30 would not match.
        QVERIFY2(shown.contains(QStringLiteral("Számlaszám: R-3\n")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Állapot: ABORTED\n")), qPrintable(shown));
        QVERIFY2(shown.contains(
                     QStringLiteral("Indoklás: Üzleti ellenőrzés: ERROR SIMULATED_ABORT: Refused because "
                                    "the invoice contains ABORTME\n")),
                 qPrintable(shown));
    }

    // The list's menu offers the technical annulment for a reported invoice only; its dialog
    // shows a refusal and stays open, then writes the annulment into the drop folder.
    void annulmentFromTheInvoiceMenu()
    {
        WindowEnv env;
        env.addUser("12345678", "Kovács és Társa Kft.");
        // The version set here is the one that appears in the namespace of the annulment document
        // checked at the end.
        QVERIFY(env.dm().setTextSetting(fiscora::client::store::SettingId::ApiVersion, "3.0"));
        const std::int64_t done = env.addInvoice(InvoiceRow("D-1").sent("OK").query("DONE"));
        env.addInvoice(InvoiceRow("P-1").sent("OK").query("PROCESSING"));
        env.addInvoice(InvoiceRow("V-1").sent("OK").query("VERIFICATION_PENDING"));
        auto window = env.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTableView* view = grid(*window);
        auto* menu = view->findChild<QMenu*>(QStringLiteral("pmnInvoice"));
        QVERIFY(menu);
        auto* annul = menu->findChild<QAction*>(QStringLiteral("mniAnnul"));
        QVERIFY(annul);
        QCOMPARE(annul->text(), QStringLiteral("Technikai érvénytelenítés..."));
        // Asks for the context menu at the centre of the invoice's first cell and reports whether
        // the annulment is offered there. The enabled state is read after the signal returns, so
        // the window's handler must show the menu without waiting for it to close.
        const auto openMenuOn = [&](const QString& number) {
            const int row = rowOfInvoice(*window, number);
            const QRect cell = view->visualRect(view->model()->index(row, 0));
            emit view->customContextMenuRequested(cell.center());
            const bool enabled = annul->isEnabled();
            menu->hide();
            return enabled;
        };
        // Being sent successfully is not enough: all three invoices were sent with OK, and the
        // query status alone decides. Processing and pending approval refuse the annulment, DONE
        // allows it.
        QVERIFY(!openMenuOn(QStringLiteral("P-1")));
        QVERIFY(!openMenuOn(QStringLiteral("V-1")));
        QVERIFY(openMenuOn(QStringLiteral("D-1")));

        // Waiting for approval: its own colour rule and tooltip.
        const int waiting = rowOfInvoice(*window, QStringLiteral("V-1"));
        // The pending invoice falls under the Processing colour rule; the tooltip is what says
        // that it waits for approval.
        QCOMPARE(view->model()->index(waiting, 0).data(InvoiceListModel::ColourRuleRole).toInt(),
                 static_cast<int>(fiscora::client::ui::RowColourRule::Processing));
        QVERIFY(view->model()
                    ->index(waiting, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("jóváhagyásra vár")));

        QString refusal;
        bool closed = false;
        // Runs inside the modal dialog that the trigger below opens. The first click has no reason
        // and must leave the dialog open with a message; the second follows a chosen code and a
        // reason and must close it. The results go to outer variables that are checked once
        // trigger returns.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QStringLiteral("frmAnnul"));
            auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("btnOK"));
            QTest::mouseClick(ok, Qt::LeftButton); // no reason given
            refusal = dialog->findChild<QLabel*>(QStringLiteral("lblAnnulmentProblem"))->text();
            // Entry 1 is the code that the written document must carry as ERRATIC_INVOICE_NUMBER,
            // so reordering the box's entries changes what is tested.
            dialog->findChild<QComboBox*>(QStringLiteral("cbAnnulmentCode"))->setCurrentIndex(1);
            dialog->findChild<QLineEdit*>(QStringLiteral("edAnnulmentReason"))
                ->setText(QStringLiteral("Elírt sorszám"));
            QTest::mouseClick(ok, Qt::LeftButton);
            closed = !dialog->isVisible();
        });
        view->selectRow(rowOfInvoice(*window, QStringLiteral("D-1")));
        annul->trigger();
        // Both variables start in the failing state, so these checks also fail if the dialog never
        // appeared and the queued step did not get through.
        QVERIFY(refusal.contains(QStringLiteral("nem lehet üres")));
        QVERIFY(closed);

        std::vector<std::filesystem::path> written;
        for (const auto& entry : std::filesystem::directory_iterator(env.dropFolder()))
            written.push_back(entry.path());
        // The invoices were put straight into the store, so the drop folder began empty. Exactly
        // one file therefore also proves that the refused attempt wrote nothing.
        QCOMPARE(written.size(), std::size_t{1});
        // The file name carries the tax number and the store id of the invoice; with id 1 it
        // begins with A-12345678-1- and further text follows.
        QVERIFY(written[0].filename().string().starts_with("A-12345678-" + std::to_string(done) + "-"));
        const std::string document = fiscora::test::readFile(written[0]);
        QVERIFY(document.find("<InvoiceAnnulment xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/annul\">")
                != std::string::npos);
        QVERIFY(document.find("<annulmentReference>D-1</annulmentReference>") != std::string::npos);
        QVERIFY(document.find("<annulmentCode>ERRATIC_INVOICE_NUMBER</annulmentCode>") != std::string::npos);
        // A single row shows that opening the menu on three invoices logged nothing; only carrying
        // out the action did.
        QCOMPARE(env.log("MAIN_FORM", "MENU"),
                 std::vector<std::string>{"Entering the menu: ANNUL (" + std::to_string(done) + ")"});
    }

    void showMessageFromSecondStart()
    {
        // Supplies the folders and the filled store; the window under test is not taken from it
        // but built by hand below on a real ClientRuntime.
        WindowEnv seed;
        seed.addUser("12345678", "Kovács és Társa Kft.");
        // Thirty rows make row 20 a valid selection, well away from the top, so the later return
        // to row 0 can be told from doing nothing.
        for (int i = 0; i < 30; ++i)
            seed.addInvoice(InvoiceRow("S-" + std::to_string(i)));

        fiscora::client::shell::RuntimeOptions options;
        options.programFolder = seed.programFolder();
        options.programPath = seed.programFolder() / "Fiscora";
        options.keyFolder = seed.keyFolder();
        options.fileVersion = "1.0.0.1";
        options.hasWindow = true;
        fiscora::uikit::QtUserPort port;
        fiscora::client::shell::ClientRuntime runtime(port, options);
        QCOMPARE(runtime.start(), fiscora::client::shell::StartResult::Running);
        TfrmFiscora::Options windowOptions;
        windowOptions.fileVersion = QStringLiteral("1.0.0.1");
        windowOptions.useTray = false;
        windowOptions.startCycle = false;
        windowOptions.startWebService = false;
        TfrmFiscora window(runtime.dm(), port, windowOptions);
        // Declared after the runtime and the window it refers to, so it is destroyed before either
        // of them.
        fiscora::client::ui::DesktopBinding binding(runtime, window, port);
        choosePeriod(window, 3);
        grid(window)->selectRow(20);
        QVERIFY(!window.isVisible());

        // A second start of the client finds the first one and asks it to show its window.
        auto secondStart = [&options] {
            fiscora::ConsoleUserPort quiet;
            fiscora::client::shell::ClientRuntime second(quiet, options);
            return second.start();
        };
        // The first round finds the window hidden and the second finds it already visible; both
        // must end as a second instance.
        for (int round = 0; round < 2; ++round) {
            std::optional<fiscora::client::shell::StartResult> result;
            // The second start needs a thread of its own: the request is answered by the first
            // window on the main thread, whose event loop QTRY_VERIFY keeps running. Called
            // directly, it would hold up the very loop it waits for.
            std::thread starter([&] { result = secondStart(); });
            QTRY_VERIFY(window.isVisible());
            QTRY_VERIFY(result.has_value());
            starter.join();
            QCOMPARE(*result, fiscora::client::shell::StartResult::SecondInstance);
        }
        // Being shown moves the list from row 20 back to the top.
        QCOMPARE(grid(window)->currentIndex().row(), 0);
        std::vector<std::string> rows;
        {
            // The database is shared with the running client, so the lock is held while the rows
            // are read. The statement is declared after the guard and so is finished before the
            // lock is released.
            const auto guard = runtime.dm().lock();
            auto st = runtime.dm().db().prepare("select description from log where function = '3RDPARTY'");
            while (st.step())
                rows.push_back(st.text(0));
        }
        // Only the start that found the window hidden writes the row.
        QCOMPARE(rows, std::vector<std::string>{"Show main form"});
    }

private:
    // Lives as long as the test object, so the folder named in the environment exists through
    // every test and is not replaced between them.
    fiscora::test::TempDir m_runtimeDir;
};

// Supplies main with a QApplication, which widgets need. The moc include after it is required
// because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
