/*
 * Shows what is stored about one invoice as read-only text. The constructor does all the reading
 * through detailsOf, before the window can appear, and puts either the details or the message of a
 * failed read into the same text box. Nothing is read again afterwards, so the dialog keeps no
 * reference to the store.
 */
#include "client/ui/invoice_details_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/store/invoice_reasons.h"
#include "client/store/tdm_main.h"

namespace fiscora::client::ui {
namespace {

std::string detailsOf(store::TdmMain& dm, std::int64_t invoiceId)
{
    const auto row = dm.loadInvoiceFile(invoiceId);
    if (!row)
        return "A számla nem található.\n";
    std::vector<store::InvoiceReason> reasons;
    {
        // The guard covers only the direct use of dm.db(); the text is built after the lock is
        // released.
        const auto guard = dm.lock();
        reasons = store::readInvoiceReasons(dm.db(), invoiceId);
    }
    return store::invoiceDetailsText(*row, reasons);
}

} // namespace

InvoiceDetailsDialog::InvoiceDetailsDialog(store::TdmMain& dm, std::int64_t invoiceId, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmInvoiceDetails"));
    setWindowTitle(QStringLiteral("Számla részletei"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("memDetails"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QString details;
    // A failed read must not escape the constructor, so its message takes the place of the
    // details.
    try {
        const std::string read = detailsOf(dm, invoiceId);
        details = QString::fromUtf8(read.data(), static_cast<qsizetype>(read.size()));
    } catch (const std::exception& e) {
        details = QString::fromUtf8(e.what());
    }
    text->setPlainText(details);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnClose"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Bezárás"));
    // The standard Close button has the reject role, so a click arrives as rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 320);
}

} // namespace fiscora::client::ui
