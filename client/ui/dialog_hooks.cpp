/*
 * Builds the client's secondary windows on request and passes them the data module. The modal ones
 * are local objects, so each opening starts with a new window that is destroyed when exec returns.
 * The XML viewer is handed over to openInvoiceDocuments instead.
 */
#include "client/ui/dialog_hooks.h"

#include "client/store/tdm_main.h"
#include "client/ui/about_dialog.h"
#include "client/ui/server_test_dialog.h"
#include "client/ui/settings_dialog.h"
#include "client/ui/view_log_dialog.h"
#include "client/ui/view_xml_dialog.h"

namespace fiscora::client::ui::dialogs {

// The windows talk to the user through the data module's user port, the program's own.

bool openSettings(QWidget* owner, store::TdmMain& dm)
{
    TfrmSettings dialog(dm, dm.userPort(), SettingsDialogEnvironment::system(), owner);
    // A dialog that was rejected, for example by closing it, gives false.
    return dialog.exec() == QDialog::Accepted;
}

void openCommunicationTest(QWidget* owner, store::TdmMain& dm)
{
    TfrmServerTest dialog(dm, dm.userPort(), owner);
    dialog.exec();
}

void openLogViewer(QWidget* owner, store::TdmMain& dm)
{
    TfrmViewLog dialog(dm, owner);
    dialog.exec();
}

void openAbout(QWidget* owner, store::TdmMain& dm, const QString& fileVersion)
{
    TfrmAbout dialog(dm, owner, fileVersion);
    dialog.exec();
}

void openXmlViewer(QWidget* owner, store::TdmMain& dm, std::int64_t invoiceId)
{
    openInvoiceDocuments(dm, dm.userPort(), invoiceId, owner);
}

} // namespace fiscora::client::ui::dialogs
