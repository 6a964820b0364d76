/*
 * Starts the Qt application and the client runtime, joins them to the main window and runs the
 * event loop until the window reports the end of the program. Objects are created in the order of
 * their dependence and destroyed in reverse, so the binding goes before the window, and the window
 * before the runtime.
 */
#include "client/ui/desktop_main.h"

#include <optional>

#include <QApplication>
#include <QStandardPaths>

#include "client/alert/cycle_binding.h"
#include "client/ui/client_runtime.h"
#include "client/ui/desktop_binding.h"
#include "client/ui/desktop_entry.h"
#include "client/ui/main_window.h"
#include "common/end_signals.h"
#include "common/program_folder.h"
#include "common/secret_box.h"
#include "common/uikit/embedded_fonts.h"
#include "common/uikit/qt_translations.h"
#include "common/uikit/qt_user_port.h"

namespace fiscora::client::ui {
namespace {

std::filesystem::path desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
}

} // namespace

int runDesktop(int argc, char** argv)
{
    // The end signals are taken through a descriptor; they must be blocked before Qt starts threads.
    blockEndSignals();
    QApplication app(argc, argv);
    // The program lives on in the tray when its window is closed; it ends through programEnd
    // instead.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Fiscora"));
    uikit::installHungarianQtTexts(app);

    uikit::QtUserPort port;
    shell::RuntimeOptions options;
    options.programPath = executablePath();
    options.programFolder = programFolder();
    options.keyFolder = SecretBox::defaultKeyFolder();
    options.fileVersion = FISCORA_FILE_VERSION;
    options.hasWindow = true;

    // Filled by the hook below, once this is the only instance; declared here so that the fonts
    // outlive the window.
    std::optional<uikit::EmbeddedFonts> fonts;
    shell::ClientRuntime runtime(port, options);
    // Runs inside start, while the captured locals are still alive. A launcher that cannot be
    // written does not stop the start-up.
    runtime.onInstanceSecured = [&] {
        shell::writeDesktopEntry(desktopFolder(), options.programPath, options.programFolder);
        fonts.emplace(uikit::programFontResources());
        QApplication::setFont(TfrmFiscora::windowFont()); // the dialogs speak in the window's font
    };
    switch (runtime.start()) {
    case shell::StartResult::Running:
        break;
    // The running client was asked to show itself, so this ends as a success.
    case shell::StartResult::SecondInstance:
        return 0;
    default:
        return 1;
    }

    TfrmFiscora::Options windowOptions;
    windowOptions.fileVersion = QString::fromStdString(options.fileVersion);
    TfrmFiscora window(runtime.dm(), port, windowOptions);
    // Queued, so that quit runs from the event loop; a direct quit before exec has begun would
    // have no effect.
    QObject::connect(&window, &TfrmFiscora::programEnd, &app, &QApplication::quit, Qt::QueuedConnection);
    const DesktopBinding binding(runtime, window, port);

    // With START_MINIMIZED only the tray icon shows; without a tray the window always shows.
    if (!runtime.dm().startMinimized() || !window.hasTray())
        window.show();
    alert::AlertService alerts(runtime.dm());
    alert::bindAlerts(window.cycle(), alerts);
    alerts.start();
    const int status = QApplication::exec();
    // The regular alerts are stopped before the one last report about an end by failure.
    alerts.stop();
    if (runtime.endedByFailure())
        alerts.reportEndByError({}, alert::kLastDeliveryTime);
    return status;
}

} // namespace fiscora::client::ui
