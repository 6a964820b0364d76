// Draws the client's dialogs over a sample store and a local navsim and saves each as a PNG, for
// looking at them (run under a display, for instance Xvfb): dialog_screens OUTPUT_FOLDER
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include "client/store/tdm_main.h"
#include "client/ui/about_dialog.h"
#include "client/ui/annul_dialog.h"
#include "client/ui/dialog_parts.h"
#include "client/ui/invoice_details_dialog.h"
#include "client/ui/main_window.h"
#include "client/ui/server_test_dialog.h"
#include "client/ui/settings_dialog.h"
#include "client/ui/view_log_dialog.h"
#include "client/ui/view_xml_dialog.h"
#include "common/console_user_port.h"
#include "common/text_codec.h"
#include "common/uikit/embedded_fonts.h"
#include "common/uikit/file_choosers.h"
#include "common/uikit/qt_translations.h"
#include "common/uikit/qt_user_port.h"
#include "tools/navsim/navsim_process.h"

using namespace fiscora;
using namespace fiscora::client;
using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

namespace {

// Shows the window, lets Qt lay it out and paint it, and saves its contents under `name`. A
// picture that cannot be written is reported and the run goes on.
void save(QWidget& window, const std::filesystem::path& folder, const char* name)
{
    window.show();
    window.raise();
    // Handling one batch of events can post more, such as layout requests and repaints, so several
    // passes run before the grab.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const auto file = folder / name;
    if (!window.grab().save(QString::fromStdString(file.string())))
        std::cerr << "cannot write " << file << '\n';
    else
        std::cout << file.string() << '\n';
}

// Keeps Qt's events running until the dialog reports that its tests have ended, in slices of at
// most 50 ms. Blocking here instead would stop the dialog's own event handling.
void waitForUserTests(ui::TfrmSettings& dialog)
{
    while (dialog.testing())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

store::TechnicalUser technicalUser(const SimUser& user, std::string supplierName)
{
    // The values are given by position, so their order has to follow the fields of
    // store::TechnicalUser.
    return {user.taxNumber,
            std::move(supplierName),
            user.login,
            user.password,
            user.signatureKey,
            user.exchangeKey};
}

// Qt's own texts as the programs show them: a question box and the file and folder choosers.
void saveQtOwnTexts(const std::filesystem::path& folder, const std::filesystem::path& start)
{
    uikit::QtUserPort port;
    // Armed before the box opens, because messageBox does not return until it is answered. The
    // timer fires inside the box's own event loop, takes the picture and clicks No, which lets the
    // call below return.
    QTimer::singleShot(300, [&folder] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            save(*box, folder, "qt_question.png");
            box->button(QMessageBox::No)->click();
        }
    });
    port.messageBox("Biztos, hogy törli a Béta Bt. cég technikai felhasználóját?",
                    store::kApplicationTitle,
                    MessageIcon::Question,
                    MessageButtons::YesNo,
                    MessageAnswer::No);
    const QString where = QString::fromStdString(start.string());
    {
        uikit::ListingFileDialog dialog(nullptr,
                                        QStringLiteral("Mentés"),
                                        where + QStringLiteral("/Napló.zip"),
                                        QStringLiteral("ZIP fájlok (*.zip);;Összes fájl (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.resize(760, 460);
        dialog.show();
        // Gives the chooser up to 500 ms of event handling to fill its file list before the
        // picture is taken.
        QApplication::processEvents(QEventLoop::AllEvents, 500);
        save(dialog, folder, "qt_save_chooser.png");
    }
    {
        uikit::ListingFileDialog dialog(nullptr, QStringLiteral("Számlák útvonala"), where);
        // Directory mode makes folders the selectable entries, and ShowDirsOnly leaves plain files
        // out of the list.
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.resize(760, 460);
        dialog.show();
        QApplication::processEvents(QEventLoop::AllEvents, 500);
        save(dialog, folder, "qt_folder_chooser.png");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before any widget or font is used. It also removes the options Qt recognises
    // from argc and argv, so the count below sees what is left: "-platform offscreen out" still
    // ends up as one argument.
    QApplication app(argc, argv);
    uikit::installHungarianQtTexts(app);
    // Set up before the application font is chosen, and kept alive until main ends so that it
    // outlasts the dialogs.
    const uikit::EmbeddedFonts fonts(uikit::programFontResources());
    QApplication::setFont(ui::TfrmFiscora::windowFont());
    if (argc != 2) {
        std::cerr << "usage: dialog_screens OUTPUT_FOLDER\n";
        return 2;
    }
    const std::filesystem::path output = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(output);
    // The process id keeps runs side by side apart: process 4711 works in dialog-screens-4711
    // below the temporary folder.
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("dialog-screens-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    ::setenv("FISCORA_KEY_DIR", (work / "keys").c_str(), 1);

    const SimUser alfa = NavsimProcess::sampleUser("testuser1", "12345678");
    const SimUser beta = NavsimProcess::sampleUser("testuser2", "23456789");
    SimUser tester = NavsimProcess::sampleUser("commtest0000001", "34567890");
    int status = 0;
    {
        NavsimProcess::Options options;
        options.users = {alfa, beta, tester};
        // Created before the store, so it is destroyed after it, and both are gone when the work
        // folder is removed. Its CA file is then named in SSL_CERT_FILE, which OpenSSL reads for
        // its default trust store, so this must come before the first connection.
        NavsimProcess navsim(work / "navsim", options);
        ::setenv("SSL_CERT_FILE", navsim.caFile().c_str(), 1);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the store is opened on the same folder.
        std::ofstream(work / "Fiscora.ini")
            << "[SOFTWARE]\r\nID=HU12345678-0000001\r\nNAME=Ledgora\r\nMAINVERSION=2.5.1\r\nDEVNAME="
               "Fejlesztő Kft.\r\n"
               "DEVCONTACT=dev@example.hu\r\nDEVCOUNTRYCODE=HU\r\nDEVTAXNUMBER=11223344\r\n";

        ConsoleUserPort port;
        // Whenever the port calls its hook, pending Qt events are handled, so windows can repaint
        // in the meantime.
        port.setEventHook([] { QApplication::processEvents(); });
        store::TdmMain dm(work, port, work / "keys");
        if (!dm.OpenDatabase() || !dm.LoadSoftwareIdentity())
            return 1;
        // Points the store at the local simulator, whose users include the accounts entered below.
        dm.setServerUri(navsim.baseUri());
        // Nothing here creates this folder, so the settings are drawn with a path that does not
        // exist.
        dm.setXmlPath((work / "hiányzó-mappa").string());
        dm.setCommTestTaxNumber(tester.taxNumber);
        dm.setTextSetting(store::SettingId::CommTestLoginProd, tester.login);
        dm.setTextSetting(store::SettingId::CommTestPasswordProd, tester.password);
        dm.setTextSetting(store::SettingId::CommTestSignatureKeyProd, tester.signatureKey);
        dm.setTextSetting(store::SettingId::CommTestExchangeKeyProd, tester.exchangeKey);
        dm.setWebServerEnabled(true);
        dm.setWebServerUser("ügyintéző");
        dm.setWebServerPassword("titkos");
        // Takes Béta's login and keys but a tax number that none of the simulator's users has, so
        // the user list also holds an entry whose credentials and tax number do not belong
        // together.
        auto wrong = technicalUser(beta, "Gamma Zrt.");
        wrong.taxNumber = "45678901";
        dm.SaveTechnicalUsers(
            {technicalUser(alfa, "Árvíztűrő Tükörfúró Kft."), technicalUser(beta, "Béta Bt."), wrong});

        // A few log rows, one of them changed behind the program's back.
        dm.WriteLog("DM", "SAVE_XML", "Save XML file: /srv/szamlak/C-12345678-5301.xml");
        dm.WriteLog("DM", "SEND_XML", "Sending invoice: 1");
        dm.WriteLog("DM", "QUERY_XML", "Query invoice: 1");
        {
            // Declared before the transaction, so the lock is released after the transaction has
            // ended.
            const auto guard = dm.lock();
            store::Transaction tx(dm.db());
            // Finds the row by its exact text, which therefore has to match the description passed
            // to WriteLog above.
            dm.db().exec(
                "update log set description = 'Sending invoice: 7' where description = 'Sending invoice: 1'");
            // The literal is UTF-8 while the document declares windows-1250, so the bytes are
            // converted to agree with the declaration: "ő" goes from C5 91 to the single byte F5.
            const std::string invoice = utf8ToCp1250(
                "<?xml version=\"1.0\" "
                "encoding=\"windows-1250\"?><Invoice><supplierInfo><supplierName>Árvíztűrő "
                "Tükörfúrógép Kft.</supplierName></supplierInfo><invoiceNumber>2018/12:A</invoiceNumber>"
                "<lineDescription>Őszi körte, 5 kg (ládában)</lineDescription></Invoice>");
            // The viewer, details and annulment dialogs below are opened for record 1, so this has
            // to be the first row in the new store.
            auto insert = dm.db().prepare(
                "insert into files (filename, command, file, hash, tax_number, invoice_number, "
                "query_reply_xml, "
                "query_status) values ('/srv/szamlak/C-12345678-5301.xml', 'C', :file, '0', '12345678', "
                "'2018/12:A', :reply, 'DONE')");
            // The reply combines status DONE with a WARN message, so the sample is an accepted
            // invoice that still has a validation message.
            insert.bindText(":file", invoice)
                .bindText(
                    ":reply",
                    "<QueryInvoiceStatusResponse xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/api\"><result>"
                    "<funcCode>OK</funcCode></result><processingResults><processingResult><index>1</index>"
                    "<invoiceStatus>DONE</invoiceStatus><businessValidationMessages><validationResultCode>"
                    "WARN</validationResultCode><message>Figyelmeztetés: ellenőrizze az áfa "
                    "összegét</message></businessValidationMessages></processingResult>"
                    "</processingResults></QueryInvoiceStatusResponse>");
            insert.execute();
            tx.commit();
        }

        ui::SettingsDialogEnvironment environment = ui::SettingsDialogEnvironment::system();
        // Redirects the autostart entry into the work folder, away from the desktop settings of
        // whoever runs the tool.
        environment.autostartEntry = work / "autostart" / "Fiscora.desktop";
        {
            ui::TfrmSettings settings(dm, port, environment);
            settings.show();
            // Waits so that the first picture is taken after the user tests have finished.
            waitForUserTests(settings);
            save(settings, output, "settings_users.png");
            // Widgets are looked up by object name, so the names here must follow any renaming in
            // the dialogs.
            auto* pages = settings.findChild<QTabWidget*>("pgcMain");
            pages->setCurrentIndex(1);
            save(settings, output, "settings_webserver.png");
            pages->setCurrentIndex(2);
            save(settings, output, "settings_other.png");
            pages->setCurrentIndex(3);
            save(settings, output, "settings_alerts.png");
            // Goes back to the first page before editing starts, since the last picture left the
            // fourth one open.
            pages->setCurrentIndex(0);
            settings.findChild<QAbstractButton*>("btnEdit")->click();
            save(settings, output, "settings_editing.png");
        }
        {
            ui::TfrmServerTest test(dm, port);
            test.show();
            // click() runs directly connected slots before it returns, so the picture comes after
            // the start handler.
            test.findChild<QAbstractButton*>("btnStart")->click();
            save(test, output, "comm_test.png");
        }
        {
            ui::TfrmViewLog log(dm);
            // Without the selection highlight the rows appear in their own colours.
            log.findChild<QTableView*>("dbgLog")->clearSelection();
            save(log, output, "view_log.png");
        }
        {
            ui::TfrmViewXML viewer(dm, port);
            // The first picture shows the page the viewer is on after loading, the second the page
            // at index 0.
            viewer.LoadInvoiceDocuments(1);
            save(viewer, output, "view_xml.png");
            viewer.findChild<QTabWidget*>("pgcXML")->setCurrentIndex(0);
            save(viewer, output, "view_xml_invoice.png");
        }
        {
            ui::TfrmAbout about(dm);
            save(about, output, "about.png");
        }
        {
            ui::InvoiceDetailsDialog details(dm, 1);
            details.show();
            save(details, output, "invoice_details.png");
        }
        {
            ui::AnnulDialog annul(dm, 1);
            annul.show();
            save(annul, output, "annul.png");
        }
        // Uses the work folder as the choosers' starting point, so it runs while that folder still
        // exists.
        saveQtOwnTexts(output, work);
        dm.CloseDatabase();
    }
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not change
    // the exit status.
    std::filesystem::remove_all(work, ec);
    return status;
}
