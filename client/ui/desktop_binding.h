#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "common/unique_fd.h"

namespace fiscora::uikit {
class QtUserPort;
}

namespace fiscora::client::shell {
class ClientRuntime;
}

namespace fiscora::client::ui {

class TfrmFiscora;

/// Joins a started client runtime to its main window: balloons, the readiness notice and end
/// requests of the user port go to the window; control messages and the end signals are served
/// whenever the event loop runs (also inside a tick that lets events run); "show the main window"
/// shows it. Lives as long as both.
class DesktopBinding : public QObject
{
    Q_OBJECT

public:
    DesktopBinding(shell::ClientRuntime& runtime, TfrmFiscora& window, uikit::QtUserPort& port);
    ~DesktopBinding() override;

private:
    void serveEndRequest();

    shell::ClientRuntime& m_runtime;
    TfrmFiscora& m_window;
    uikit::QtUserPort& m_port;
    UniqueFd m_endSignals;
    QSocketNotifier m_channel;
    QSocketNotifier m_signals;
};

} // namespace fiscora::client::ui
