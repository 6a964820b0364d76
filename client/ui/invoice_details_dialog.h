#pragma once

#include <cstdint>

#include <QDialog>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// "Számla részletei": what the store holds of one invoice and the authority's reasons for its
/// outcome (store::invoiceDetailsText), read-only, with a close button.
class InvoiceDetailsDialog : public QDialog
{
public:
    InvoiceDetailsDialog(store::TdmMain& dm, std::int64_t invoiceId, QWidget* parent = nullptr);
};

} // namespace fiscora::client::ui
