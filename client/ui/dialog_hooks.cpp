#include "client/ui/dialog_hooks.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "client/store/event_log.h"
#include "client/store/store_types.h"
#include "client/store/tdm_main.h"

namespace fiscora::client::ui::dialogs {
namespace {

QString applicationTitle()
{
    return QString::fromUtf8(store::kApplicationTitle.data(),
                             static_cast<qsizetype>(store::kApplicationTitle.size()));
}

// A read-only text window with a close button.
QDialog* textWindow(QWidget* owner, const QString& objectName, const QString& title, const QString& text)
{
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->resize(720, 480);
    auto* layout = new QVBoxLayout(dialog);
    auto* view = new QPlainTextEdit(dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setPlainText(text);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

void notice(QWidget* owner, const QString& text)
{
    QMessageBox::information(owner, applicationTitle(), text);
}

} // namespace

bool openSettings(QWidget* owner, store::TdmMain&)
{
    notice(owner,
           QStringLiteral("A beállítások ablaka ebben a változatban még nem érhető el.\n"
                          "A beállítások a fiscoractl paranccsal módosíthatók."));
    return false;
}

void openCommunicationTest(QWidget* owner, store::TdmMain&)
{
    notice(owner, QStringLiteral("A kommunikáció teszt ebben a változatban még nem érhető el."));
}

void openLogViewer(QWidget* owner, store::TdmMain& dm)
{
    QString text;
    {
        const auto guard = dm.lock();
        try {
            for (const store::LogEntry& entry : store::readLogEntries(dm.db(), 1000))
                text += QString::fromStdString(entry.timestamp + "  " + entry.module + "  " + entry.function
                                               + "  " + entry.description + "\n");
        } catch (const std::exception& e) {
            text = QString::fromStdString(e.what());
        }
    }
    QDialog* dialog = textWindow(owner, QStringLiteral("frmLogViewer"), QStringLiteral("Napló"), text);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

void openAbout(QWidget* owner, store::TdmMain&, const QString& fileVersion)
{
    QMessageBox::about(owner,
                       QStringLiteral("Névjegy"),
                       QStringLiteral("Fiscora - Számlák állapota\nVerzió: %1").arg(fileVersion));
}

void openXmlViewer(QWidget* owner, store::TdmMain& dm, std::int64_t invoiceId)
{
    const auto invoice = dm.LoadInvoiceFile(invoiceId);
    const QString text = invoice ? QString::fromStdString(invoice->file) : QStringLiteral("-");
    QDialog* dialog = textWindow(
        owner, QStringLiteral("frmXmlViewer"), QStringLiteral("Számla XML (%1)").arg(invoiceId), text);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

} // namespace fiscora::client::ui::dialogs
