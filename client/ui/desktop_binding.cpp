/*
 * Connects the runtime, the user port and the main window through hooks, and turns two file
 * descriptors into event loop notifications. Control messages and end signals both finish in
 * serveEndRequest, which passes a recorded end request on to the window.
 */
#include "client/ui/desktop_binding.h"

#include "client/ui/client_runtime.h"
#include "client/ui/main_window.h"
#include "common/end_signals.h"
#include "common/uikit/qt_user_port.h"

namespace fiscora::client::ui {

// The runtime must have started, as its channel descriptor is -1 before that. The signal
// descriptor is declared before its notifier, so it is opened first and closed last.
DesktopBinding::DesktopBinding(shell::ClientRuntime& runtime, TfrmFiscora& window, uikit::QtUserPort& port)
    : m_runtime(runtime)
    , m_window(window)
    , m_port(port)
    , m_endSignals(openEndSignalDescriptor())
    , m_channel(runtime.controlChannelFd(), QSocketNotifier::Read)
    , m_signals(m_endSignals.get(), QSocketNotifier::Read)
{
    port.setBalloonHook([&window](const QString& title, const QString& text, BalloonKind kind, int seconds) {
        window.ShowBalloon(title, text, kind, seconds);
    });
    port.setReadinessHook([&window](bool) { window.ShowHeaderStatus(); });
    port.setTerminationHook([&window] { window.endProgram(); });
    runtime.onReadiness = [&window](bool) {
        window.ShowHeaderStatus();
    };
    runtime.onShowMainWindow = [&window] {
        return window.showFromControlMessage();
    };

    connect(&m_channel, &QSocketNotifier::activated, this, [this] {
        m_runtime.processControlMessages();
        serveEndRequest();
    });
    connect(&m_signals, &QSocketNotifier::activated, this, [this] {
        // A signal takes the same path as a terminate message from another program.
        if (takeEndSignals(m_endSignals.get()))
            m_runtime.handleControlMessage({.message = control::kTerminate});
        serveEndRequest();
    });
}

DesktopBinding::~DesktopBinding()
{
    // The hooks refer to the window, so they are cleared before the runtime or the port could call
    // them again.
    m_channel.setEnabled(false);
    m_signals.setEnabled(false);
    m_runtime.onReadiness = nullptr;
    m_runtime.onShowMainWindow = nullptr;
    m_port.setBalloonHook(nullptr);
    m_port.setReadinessHook(nullptr);
    m_port.setTerminationHook(nullptr);
}

void DesktopBinding::serveEndRequest()
{
    if (m_runtime.endRequested())
        m_window.endProgram();
}

} // namespace fiscora::client::ui
