#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "common/control_channel.h"
#include "common/user_port.h"
#include "server/registry/database_list.h"
#include "server/ui/start_at_logon.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;
class QSocketNotifier;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace fiscora::server::shell {
class ServerRuntime;
}

namespace fiscora::server::ui {

/// What the window needs to know beyond the runtime.
struct ServerWindowOptions
{
    bool startSwitch = false;    // "start" on the command line
    bool minimizeSwitch = false; // "minimize" on the command line
    std::string fileDescription = "Fiscora Server";
    std::string fileVersion;
    std::filesystem::path programFile;     // the server's own file (start at logon)
    std::filesystem::path autostartFolder; // empty: the user's autostart folder
};

/// `TfrmFiscoraServer`: the export service's one window. It shows the parameters and the
/// database list, drives the export cycle with its one-second timer and offers the list
/// operations while the cycle is paused. Every rule lives in the runtime and the registry; the
/// window only calls them and shows their results.
class TfrmFiscoraServer : public QWidget
{
    Q_OBJECT

public:
    TfrmFiscoraServer(shell::ServerRuntime& runtime,
                      UserPort& userPort,
                      ServerWindowOptions options,
                      QWidget* parent = nullptr);
    ~TfrmFiscoraServer() override;

    /// `FormCreate` after the window is shown: the list and its check, the preparation, start at
    /// logon, then the "start" and "minimize" switches.
    void initialise();

    /// A second instance asked this one to show itself.
    void restoreFromSecondInstance();

    /// A message of the control channel: SC_RESTORE, which a second start sends, restores the
    /// window; every other message is ignored. Answers 0.
    std::uint64_t controlMessage(const ControlMessage& message);

    /// Chooses the drop folder (tests replace the folder chooser; an empty answer keeps the
    /// folder).
    void setFolderChooser(std::function<QString(const QString& start)> chooser)
    {
        m_folderChooser = std::move(chooser);
    }

    bool paused() const;

    /// Whether the list may be changed now: the cycle is paused and no pass is running (a pass
    /// started before Szünet works on one of the rows until it ends).
    bool listEditable() const;

    // The handlers, named after their controls.
    void btnPlayPauseClick();
    void btnXMLPathClick();
    void scrSearchPeriodChange(int position);
    /// Opens the popup menu at a point of the list; false while the cycle runs.
    bool pmPopupPopup(const QPoint& position);
    void mniAddDBClick();
    void mniEditDatabaseClick();
    void mniDeleteDBClick();
    void mniImportCadastraClick();
    void mniSortDBClick();
    void mniStartProgramOnLogonClick(bool checked);
    void tmrTimerTimer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void PrepareExport();
    void deliverPendingPath();
    void startAsSwitched();
    void showProblem(const std::string& text);
    void showNotice(const std::string& text);
    void showStatus();
    void showFolderState(bool valid);
    std::optional<std::size_t> rowOf(const registry::TDatabaseRecord& entry) const;
    void afterListChange();
    void refreshList();
    void refreshCounter();
    void showPlayPause();
    int selectedRow() const;
    void showError(const std::string& text);

    shell::ServerRuntime& m_runtime;
    UserPort& m_userPort;
    ServerWindowOptions m_options;
    shell::StartAtLogon m_startAtLogon;
    std::function<QString(const QString&)> m_folderChooser;

    QGroupBox* m_grpParameters = nullptr;
    QLineEdit* m_dfXMLPath = nullptr;
    QToolButton* m_btnXMLPath = nullptr;
    QScrollBar* m_scrSearchPeriod = nullptr;
    QLabel* m_lblSecond = nullptr;
    QLineEdit* m_dfDatabase = nullptr;
    QTreeWidget* m_lvDatabases = nullptr;
    QPushButton* m_btnPlayPause = nullptr;
    QPushButton* m_btnExit = nullptr;
    QMenu* m_pmPopup = nullptr;
    QAction* m_mniAddDB = nullptr;
    QAction* m_mniEditDatabase = nullptr;
    QAction* m_mniDeleteDB = nullptr;
    QAction* m_mniImportCadastra = nullptr;
    QAction* m_mniSortDB = nullptr;
    QAction* m_mniStartProgramOnLogon = nullptr;
    QTimer* m_tmrTimer = nullptr;
    QTimer* m_tmrDelivery = nullptr; // asks a client that has not taken the drop folder again
    QLabel* m_lblStatus = nullptr;   // the latest problem of the service, told once
    QString m_problem;               // the latest problem, with its time
    QString m_notice;                // what the window waits for now (the client)
    QSocketNotifier* m_channelNotifier = nullptr;
    bool m_initialising = false;
    bool m_centred = false;
    bool m_startPending = false; // "start" given, waiting for the client to take the drop folder
};

/// The window caption: the file description, a space, the file version in square brackets.
QString windowCaption(const std::string& description, const std::string& version);

/// The close question's text, five lines joined by CR LF.
std::string closeQuestionText();

/// Runs the program with its window (single instance, fonts, data module, window, event loop).
int runWindow(int argc, char** argv, bool startSwitch, bool minimizeSwitch, const std::string& fileVersion);

} // namespace fiscora::server::ui
