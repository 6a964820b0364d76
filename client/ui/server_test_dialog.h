#pragma once

#include <QDialog>

#include "common/user_port.h"

class QListWidget;
class QPushButton;

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// `TfrmServerTest`: the communication test. Ten timed token exchanges with the test identity of
/// the settings; the list grows line by line, and "Megszakítás" ends the run after the attempt
/// in progress. Events run through the user port between attempts and, in worker-thread mode,
/// while an exchange waits.
class TfrmServerTest : public QDialog
{
public:
    TfrmServerTest(store::TdmMain& dm, UserPort& port, QWidget* parent = nullptr);

    bool running() const { return m_running; }

    void reject() override;

private:
    void btnStartClick();
    void btnCancelTestClick();

    store::TdmMain& m_dm;
    UserPort& m_port;
    bool m_running = false;
    bool m_cancel = false;
    bool m_closeAfterRun = false;

    QListWidget* lstServerTest = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnCancelTest = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace fiscora::client::ui
