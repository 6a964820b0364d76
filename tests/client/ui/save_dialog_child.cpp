// A client stand-in for the save-dialog test: it opens the store of a program folder as the
// client does, shows one of the client's file choosers on that folder until the chooser has
// listed it, then reports whether the process still holds its lock on the store. On "go" from
// its standard input it takes one invoice document into the store and reports it; the test then
// kills it.
//
//     save_dialog_child FOLDER viewer|archive|folder
//
// "viewer" is the chooser of the log and XML viewers' save buttons, "archive" the one of the
// wrong-invoice export, "folder" the drop-folder chooser of the settings.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>

#include "client/pipeline/intake.h"
#include "client/store/tdm_main.h"
#include "client/ui/archive_dialog.h"
#include "client/ui/dialog_parts.h"
#include "common/console_user_port.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace fiscora::client;

constexpr int kListingWaitMs = 10000;
constexpr int kAfterListingMs = 500; // the gatherer's second look (types, icons) follows the listing

// Closes the modal file dialog once its model has listed `folder`.
void closeDialogOnceListed(const QString& folder)
{
    QTimer::singleShot(50, [folder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            closeDialogOnceListed(folder);
            return;
        }
        auto* model = dialog->findChild<QFileSystemModel*>();
        const auto reject = [dialog] {
            QTimer::singleShot(kAfterListingMs, dialog, &QDialog::reject);
        };
        if (model == nullptr) {
            QTimer::singleShot(kListingWaitMs, dialog, &QDialog::reject);
            return;
        }
        QObject::connect(
            model, &QFileSystemModel::directoryLoaded, dialog, [folder, reject](const QString& path) {
                if (QDir(path) == QDir(folder))
                    reject();
            });
        if (model->rowCount(model->index(folder)) > 0) // listed already
            reject();
        QTimer::singleShot(kListingWaitMs, dialog, &QDialog::reject);
    });
}

std::string invoiceDocument()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="http://schemas.nav.gov.hu/OSA/1.0/data">
  <invoiceExchange>
    <invoiceHead>
      <supplierInfo>
        <supplierTaxNumber><taxpayerId>12345678</taxpayerId><vatCode>2</vatCode><countyCode>41</countyCode></supplierTaxNumber>
        <supplierName>Példa Kft.</supplierName>
      </supplierInfo>
      <invoiceData><invoiceNumber>LOCK-1</invoiceNumber></invoiceData>
    </invoiceHead>
  </invoiceExchange>
</Invoice>
)";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    QApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    const std::string which = argv[2];
    fiscora::ConsoleUserPort port(std::cerr);
    store::TdmMain dm(folder, port);
    const std::filesystem::path drop = folder / "drop";
    std::filesystem::create_directories(drop);
    if (!dm.OpenDatabase() || !dm.setXmlPath(drop.string())
        || !dm.addTechnicalUser({"12345678", "Példa Kft.", "login", "password", "sign-key", "exchange-key"}))
        return 3;
    dm.CheckReadiness();

    const QString start = QString::fromStdString(folder.string());
    closeDialogOnceListed(start);
    if (which == "viewer")
        ui::systemSaveFileChooser()(
            nullptr, start + QStringLiteral("/Napló.zip"), QStringLiteral("ZIP (*.zip)"));
    else if (which == "archive")
        ui::chooseArchivePath(nullptr, "Hibás számlák.zip", folder.string());
    else if (which == "folder")
        ui::systemFolderChooser()(nullptr, start);
    else
        return 2;
    {
        const auto guard = dm.lock();
        std::cout << "closed lock=" << (dm.db().holdsFileLock() ? 1 : 0) << std::endl;
    }

    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 4;
    fiscora::test::writeFile(drop / "C-12345678-1.xml", invoiceDocument());
    pipeline::Intake intake(dm);
    const bool taken = intake.TakeInvoiceFile(drop / "C-12345678-1.xml");
    std::cout << (taken ? "taken" : "not taken") << std::endl;
    pause(); // killed by the test
    return 0;
}
