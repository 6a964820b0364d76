#pragma once

#include <cstdint>

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

class InvoiceListModel;

/// "Technikai érvénytelenítés": the annulment code and its reason for one reported invoice. OK
/// asks pipeline::requestAnnulment for it; a refusal is shown in the dialog, which stays open.
class AnnulDialog : public QDialog
{
public:
    AnnulDialog(store::TdmMain& dm, std::int64_t invoiceId, QWidget* parent = nullptr);

    void accept() override;

private:
    store::TdmMain& m_dm;
    std::int64_t m_invoiceId;
    QComboBox* m_code = nullptr;
    QLineEdit* m_reason = nullptr;
    QLabel* m_problem = nullptr;
};

/// The invoice list's context menu (pmnInvoice): "Részletek..." (mniDetails) opens the
/// InvoiceDetailsDialog of the current row; "Technikai érvénytelenítés..." (mniAnnul), enabled
/// for a row the authority accepted (pipeline::annullableRow), opens AnnulDialog modal for it and
/// writes the menu's log row.
void installInvoiceMenu(QTableView* view, const InvoiceListModel& model, store::TdmMain& dm);

} // namespace fiscora::client::ui
