#pragma once

#include <QDialog>

#include "client/ui/dialog_parts.h"
#include "client/ui/log_list_model.h"

class QTableView;
class QPushButton;

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// `TfrmViewLog`: the event log, newest first, rows whose recomputed check value differs from the
/// stored one painted. The rows are read as the grid shows them. "Napló mentése" runs the log
/// export.
class TfrmViewLog : public QDialog
{
public:
    TfrmViewLog(store::TdmMain& dm,
                QWidget* parent = nullptr,
                SaveFileChooser chooseFile = systemSaveFileChooser());

    void done(int result) override;

private:
    void FormCreate();
    void btnSaveClick();

    store::TdmMain& m_dm;
    SaveFileChooser m_chooseFile;
    bool m_closed = false;
    LogListModel* m_model = nullptr;
    QTableView* dbgLog = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace fiscora::client::ui
