#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "client/pipeline/invoice_cycle.h"
#include "client/store/store_types.h"
#include "client/ui/invoice_list_query.h"
#include "common/user_port.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QModelIndex;
class QSystemTrayIcon;
class QTableView;

namespace fiscora::uikit {
class QtUserPort;
}

namespace fiscora::client::web {
class StatusWebService;
}

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

class InvoiceListModel;
class WorkingAnimation;

/// The client's main window `frmFiscora` and its tray icon: the coloured invoice list with its
/// period and issuer filters, the status strip, the legend, the tray menu, and the cycle timer
/// `tmrHint` that runs the pipeline's tick. Closing or minimising only hides it while a system
/// tray shows its icon; without a tray the window stays on the screen and balloons appear in a
/// strip under the status strip.
class TfrmFiscora : public QWidget, public pipeline::CycleView
{
    Q_OBJECT

public:
    /// The font of the main window, which the program's dialogs share.
    static QFont windowFont();

    struct Options
    {
        QString fileVersion;
        bool useTray = true;         // false: never use a system tray (tests)
        bool startCycle = true;      // false: tmrHint is not started (tests drive the tick)
        bool startWebService = true; // false: the status web service is not applied (tests)
    };

    TfrmFiscora(store::TdmMain& dm, uikit::QtUserPort& port, Options options, QWidget* parent = nullptr);
    ~TfrmFiscora() override;

    // ---- what the pipeline's tick asks of the window ----------------------------------------
    void setTrayImage(pipeline::TrayImage image) override;
    void setTrayHint(std::string_view text) override;
    void refreshInvoiceList() override;

    bool balloonShowing() const override { return m_balloonShowing; }

    void showHeaderStatus() override { ShowHeaderStatus(); }

    // ---- the window's operations --------------------------------------------------------------
    /// Builds the list statement (rebuild, or the list is not open) or runs it again, then fits
    /// the columns. A failure is shown and ends the program.
    void RefreshInvoiceList(bool rebuild);
    void FillTaxNumberFilter();
    void ShowHeaderStatus();
    void ShowBalloon(const QString& title, const QString& text, BalloonKind kind, int seconds);
    bool ApplyWebServerSettings();

    /// The control message "show the main window": true when the window was hidden and is now
    /// shown (the caller writes the log row).
    bool showFromControlMessage();

    /// Ends the program once the running tick, if any, is over.
    void endProgram();

    /// One tick of the cycle timer (`tmrHintTimer`).
    void tmrHintTimer();

    bool hasTray() const { return m_tray != nullptr; }

    bool trayShowsReady() const { return m_trayReady; }

    QString trayToolTip() const;

    QMenu* trayMenu() const { return m_trayMenu; }

    InvoiceListModel& listModel() const { return *m_model; }

    pipeline::InvoiceCycle& cycle() { return m_cycle; }

signals:
    /// The program is to end now (the desktop program leaves its event loop).
    void programEnd();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildWindow();
    QWidget* buildHeader();
    QWidget* buildStatusStrip();
    QWidget* buildFilters();
    QWidget* buildList();
    QWidget* buildLegend();
    void buildTrayMenu();
    void buildTray();

    InvoiceListFilter currentFilter() const;
    void fitColumns();
    void moveToFirstRow();
    void restoreAndRaise();
    void logMenu(std::string_view entry);
    void openUrlSetting(const char* name, std::string_view fallback);

    // Menu entries and handlers
    void mniShowMainFormClick();
    void mniSettingsClick();
    void mniSaveWrongInvoicesClick();
    void mniViewLogClick();
    void mniHelpUsageClick();
    void mniCommunicationTestClick();
    void mniAboutClick();
    void mniCloseClick();
    void dbgLogDblClick(const QModelIndex& index);

    store::TdmMain& m_dm;
    uikit::QtUserPort& m_port;
    Options m_options;
    pipeline::InvoiceCycle m_cycle;
    std::unique_ptr<web::StatusWebService> m_web;
    store::IssuerFilter m_issuerFilter;

    QLabel* m_lblHeadStatus = nullptr;
    QFrame* m_pnlStatusSum = nullptr;
    QFrame* m_pnlBalloon = nullptr;
    QLabel* m_lblBalloon = nullptr;
    QGroupBox* m_rgListPeriod = nullptr;
    QButtonGroup* m_periodButtons = nullptr;
    QComboBox* m_cbbFilterTaxNumber = nullptr;
    QTableView* m_dbgLog = nullptr;
    InvoiceListModel* m_model = nullptr;
    WorkingAnimation* m_imgWorking = nullptr;
    QTimer* m_tmrHint = nullptr;
    QTimer m_balloonTimer;

    QMenu* m_trayMenu = nullptr;
    QAction* m_mniSettings = nullptr;
    QAction* m_mniViewLog = nullptr;
    QSystemTrayIcon* m_tray = nullptr;

    bool m_balloonShowing = false;
    bool m_trayReady = false;
    bool m_ending = false;
    bool m_endAfterTick = false;
    bool m_centred = false;
};

} // namespace fiscora::client::ui
