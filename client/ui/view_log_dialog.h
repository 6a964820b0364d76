#pragma once

#include <QDialog>

#include "client/ui/dialog_parts.h"

class QTableWidget;
class QPushButton;

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// Background and text of a log row whose check value does not match its content.
inline const QColor kTamperedRowBackground{0xFF, 0x00, 0x80};
inline const QColor kTamperedRowText{Qt::white};

/// `TfrmViewLog`: the event log, newest first, rows whose recomputed check value differs from the
/// stored one painted. "Napló mentése" runs the log export.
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
    QTableWidget* dbgLog = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
};

/// The stored UTC time of a log row in the local time zone and the system's regional format;
/// the text itself when it is not a store time.
QString regionalLogTime(const std::string& storedUtc);

} // namespace fiscora::client::ui
