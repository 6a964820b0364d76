/*
 * Lets the user ask for the technical annulment of an invoice, and hangs the context menu that
 * leads there on the invoice list. A right click makes the row under the pointer current, and the
 * menu's actions take the invoice id from that current row. pipeline::annullableRow decides
 * whether the annulment is offered; the dialog then collects a code and a reason and passes them
 * to pipeline::requestAnnulment. The rules on what is acceptable stay in the pipeline, whose
 * refusals arrive as exceptions.
 */
#include "client/ui/annul_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "client/nav/annulment_data3.h"
#include "client/pipeline/annulment_request.h"
#include "client/store/tdm_main.h"
#include "client/ui/invoice_details_dialog.h"
#include "client/ui/invoice_list_model.h"

namespace fiscora::client::ui {
namespace {

// The codes in the authority's order with what each means.
constexpr const char* kCodeLabels[] = {
    "Hibás adattartalom", "Hibás számlasorszám", "Hibás számlakelte", "Hibás elektronikus számla hash érték"};

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

AnnulDialog::AnnulDialog(store::TdmMain& dm, std::int64_t invoiceId, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
    , m_invoiceId(invoiceId)
{
    setObjectName(QStringLiteral("frmAnnul"));
    setWindowTitle(QStringLiteral("Technikai érvénytelenítés"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Which invoice: its number and the supplier's tax number, as the list shows them.
    auto* invoice = new QLabel(this);
    invoice->setObjectName(QStringLiteral("lblAnnulledInvoice"));
    // When the invoice can't be loaded the label stays empty and the dialog still opens; `accept`
    // works from the id alone.
    if (const auto row = m_dm.loadInvoiceFile(invoiceId))
        invoice->setText(fromUtf8(row->invoiceNumber) + QStringLiteral(" (adószám: ")
                         + fromUtf8(row->taxNumber) + QStringLiteral(")"));
    form->addRow(QStringLiteral("Számla:"), invoice);
    m_code = new QComboBox(this);
    m_code->setObjectName(QStringLiteral("cbAnnulmentCode"));
    // Labels and codes are paired by position, so kCodeLabels needs an entry for each element of
    // nav::kAnnulmentCodes, in the same order.
    for (std::size_t i = 0; i < nav::kAnnulmentCodes.size(); ++i) {
        const QString code = QString::fromLatin1(nav::kAnnulmentCodes[i].data(),
                                                 static_cast<qsizetype>(nav::kAnnulmentCodes[i].size()));
        // The bare code goes along as the item's data. `accept` reads that, so the visible text
        // can be reworded without changing what is requested.
        m_code->addItem(QString::fromUtf8(kCodeLabels[i]) + QStringLiteral(" (") + code + QStringLiteral(")"),
                        code);
    }
    form->addRow(QStringLiteral("Kód:"), m_code);
    m_reason = new QLineEdit(this);
    m_reason->setObjectName(QStringLiteral("edAnnulmentReason"));
    // Counted in UTF-16 units, not bytes: 1024 letters "é" fit the field and become 2048 bytes of
    // UTF-8 in `accept`.
    m_reason->setMaxLength(1024);
    form->addRow(QStringLiteral("Indoklás:"), m_reason);
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("lblAnnulmentProblem"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Érvénytelenítés"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Mégsem"));
    connect(buttons, &QDialogButtonBox::accepted, this, &AnnulDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AnnulDialog::reject);
    layout->addWidget(buttons);
}

// Replaces QDialog's own accept, so OK closes the dialog only after requestAnnulment has returned
// normally. After a refusal the code and the reason stay as entered and the user can correct them
// and try again.
void AnnulDialog::accept()
{
    try {
        pipeline::requestAnnulment(m_dm,
                                   m_invoiceId,
                                   m_code->currentData().toString().toStdString(),
                                   m_reason->text().toStdString());
    } catch (const std::exception& refusal) {
        m_problem->setText(fromUtf8(refusal.what()));
        m_problem->show();
        return;
    }
    QDialog::accept();
}

// The lambdas keep references to `model` and `dm`, so both must outlive the view. The view is the
// context object of the connections, which therefore end with it, and it owns the menu.
void installInvoiceMenu(QTableView* view, const InvoiceListModel& model, store::TdmMain& dm)
{
    auto* menu = new QMenu(view);
    menu->setObjectName(QStringLiteral("pmnInvoice"));
    QAction* details = menu->addAction(QStringLiteral("Részletek..."));
    details->setObjectName(QStringLiteral("mniDetails"));
    QAction* annul = menu->addAction(QStringLiteral("Technikai érvénytelenítés..."));
    annul->setObjectName(QStringLiteral("mniAnnul"));
    // Gives 0 when no row is current, so 0 must not be a real invoice id. The view's row number
    // goes straight to the model, which holds only while the view shows this model without a
    // sorting or filtering proxy between them.
    const auto currentId = [view, &model]() -> std::int64_t {
        const QModelIndex current = view->currentIndex();
        return current.isValid() ? model.idAt(current.row()) : 0;
    };
    QObject::connect(details, &QAction::triggered, view, [view, &dm, currentId] {
        const std::int64_t id = currentId();
        if (id == 0)
            return;
        InvoiceDetailsDialog dialog(dm, id, view->window());
        dialog.exec();
    });
    // Asked again at each opening, since the state of an invoice can change while the list is on
    // screen.
    QObject::connect(menu, &QMenu::aboutToShow, view, [&dm, annul, currentId] {
        const std::int64_t id = currentId();
        annul->setEnabled(id != 0 && pipeline::annullableRow(dm, id).allowed);
    });
    QObject::connect(annul, &QAction::triggered, view, [view, &dm, currentId] {
        const std::int64_t id = currentId();
        // Checked once more at the click: the event loop runs while the menu is open, so the
        // answer given when it opened may be out of date.
        if (id == 0 || !pipeline::annullableRow(dm, id).allowed)
            return;
        // Written before the dialog opens, so the row records the opening of the menu item even
        // when the user then cancels.
        dm.WriteLog("MAIN_FORM", "MENU", "Entering the menu: ANNUL (" + std::to_string(id) + ")");
        AnnulDialog dialog(dm, id, view->window());
        dialog.exec();
    });
    // Without this policy Qt does not emit customContextMenuRequested and the menu would never
    // appear.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view, menu](const QPoint& at) {
        const QModelIndex index = view->indexAt(at);
        if (!index.isValid())
            return;
        // The row has to be current before the popup, because the enabling of "mniAnnul" and both
        // actions read currentIndex.
        view->selectRow(index.row());
        view->setCurrentIndex(index);
        // For a scroll area the point is in viewport coordinates; mapping it from the view itself
        // would shift the menu by the size of the headers.
        menu->popup(view->viewport()->mapToGlobal(at));
    });
}

} // namespace fiscora::client::ui
