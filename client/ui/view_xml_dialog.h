#pragma once

#include <array>
#include <cstdint>

#include <QDialog>

#include "client/ui/dialog_parts.h"
#include "client/ui/invoice_documents.h"
#include "common/user_port.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// `TfrmViewXML`: the four XML documents of one invoice on four pages (the last status reply
/// shown first), re-indented, and their ZIP archive. Opens without blocking; several may be open.
class TfrmViewXML : public QDialog
{
public:
    TfrmViewXML(store::TdmMain& dm,
                UserPort& port,
                QWidget* parent = nullptr,
                SaveFileChooser chooseFile = systemSaveFileChooser());

    /// Loads the documents of a `files` row; a failure is shown and leaves the later pages empty.
    void LoadInvoiceDocuments(std::int64_t id);

    std::int64_t invoiceId() const { return m_id; }

    /// The monospaced font of the pages (the programs' built-in fixed-width font).
    static QFont documentFont();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void btnSaveClick();
    void selectAllOfShownPage();

    store::TdmMain& m_dm;
    UserPort& m_port;
    SaveFileChooser m_chooseFile;
    std::int64_t m_id = 0;

    QLineEdit* dfTaxNumber = nullptr;
    QLineEdit* dfInvoiceNumber = nullptr;
    QTabWidget* pgcXML = nullptr;
    std::array<QPlainTextEdit*, kInvoiceDocumentCount> m_pages{};
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
};

/// Opens a viewer for a `files` row without waiting, owned by `parent` and freed when closed.
TfrmViewXML* openInvoiceDocuments(store::TdmMain& dm, UserPort& port, std::int64_t id, QWidget* parent);

} // namespace fiscora::client::ui
