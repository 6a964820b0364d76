/*
 * Builds the server's main window and runs it on top of a ServerRuntime, which holds the settings,
 * the database list and the export cycle. runWindow claims the single instance, shows the window
 * and then calls initialise, which loads the list, prepares the export and starts the one-second
 * timer that drives the cycle. The handlers that change the list work only while listEditable
 * holds and test it again after a dialog, because timers and control messages keep running behind
 * it. They read the list again before changing it, and PrepareExport then decides whether the
 * start button can be used.
 */
#include "server/ui/server_window.h"

#include <iostream>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/alert/alert_service.h"
#include "client/alert/export_alerts.h"
#include "common/control_channel.h"
#include "common/program_folder.h"
#include "common/secret_box.h"
#include "common/uikit/embedded_fonts.h"
#include "common/uikit/file_choosers.h"
#include "common/uikit/qt_translations.h"
#include "common/uikit/qt_user_port.h"
#include "server/export/software_identity.h"
#include "server/registry/cadastra_import.h"
#include "server/registry/server_config.h"
#include "server/ui/database_dialogs.h"
#include "server/ui/server_runtime.h"
#include "server/ui/server_texts.h"

namespace fiscora::server::ui {

namespace {

using registry::DatabaseState;

constexpr int kWindowWidth = 775;
constexpr int kMinimumHeight = 500;
// Size of the drawn pixmap and also of the list's icons, so that the icons are shown without
// scaling.
constexpr int kIconSize = 24;
// How often a client that has not taken the drop folder yet is asked again.
constexpr int kDeliveryRetryMs = 250;

// fromStdString reads the bytes as UTF-8, so every std::string passed in has to be UTF-8 for the
// accented letters to come out right.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The 24-pixel state icons of the list: a coloured disc with a sign.
QIcon stateIcon(DatabaseState state)
{
    // A new DatabaseState needs a case of its own below: without one the colour stays unset and
    // the sign empty.
    QColor colour;
    QString sign;
    switch (state) {
    case DatabaseState::Unknown:
        colour = QColor(150, 150, 150);
        sign = QStringLiteral("?");
        break;
    case DatabaseState::Ready:
        colour = QColor(46, 160, 67);
        sign = QStringLiteral("✓");
        break;
    case DatabaseState::FileNotFound:
        colour = QColor(230, 126, 34);
        sign = QStringLiteral("!");
        break;
    case DatabaseState::LoginRejected:
        colour = QColor(200, 40, 40);
        sign = QStringLiteral("✕");
        break;
    case DatabaseState::TooOld:
        colour = QColor(212, 172, 13);
        sign = QStringLiteral("↓");
        break;
    case DatabaseState::Busy:
        colour = QColor(41, 128, 185);
        sign = QStringLiteral("↻");
        break;
    // Shares its red with LoginRejected and its sign with FileNotFound, so only colour and sign
    // together tell this state apart.
    case DatabaseState::Failed:
        colour = QColor(200, 40, 40);
        sign = QStringLiteral("!");
        break;
    }
    QPixmap pixmap(kIconSize, kIconSize);
    // A new QPixmap has undefined contents, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // The disc is 21 pixels wide and starts at 1.5, so it ends at 22.5 and leaves 1.5 pixels on
    // each side of the 24 for the smoothed edge.
    painter.drawEllipse(QRectF(1.5, 1.5, kIconSize - 3, kIconSize - 3));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, kIconSize, kIconSize), Qt::AlignCenter, sign);
    return QIcon(pixmap);
}

// A play or pause glyph for the start/stop button.
QIcon playPauseIcon(bool paused)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The glyph shows what a click will do, not the present state: a paused cycle gets the green
    // play triangle, a running one the pause bars.
    if (paused) {
        painter.setBrush(QColor(46, 160, 67));
        const QPointF triangle[3] = {{5, 3}, {17, 10}, {5, 17}};
        painter.drawPolygon(triangle, 3);
    } else {
        painter.setBrush(QColor(200, 120, 20));
        // The bars cover 4 to 8 and 12 to 16 of the 20 pixels, which leaves 4 free on either side
        // and 4 between them.
        painter.drawRect(QRectF(4, 3, 4, 14));
        painter.drawRect(QRectF(12, 3, 4, 14));
    }
    return QIcon(pixmap);
}

// Builds the strip at the top, with the program's name on the left and the developer's name pushed
// to the right edge by the stretch between them. Both labels are children of the returned panel,
// and the caller only has to place it in a layout.
QWidget* makeMainHeader(QWidget* parent)
{
    QWidget* header = makeWhiteHeaderPanel(parent);
    auto* banner = new QLabel(QStringLiteral("Fiscora Server"), header);
    banner->setObjectName(QStringLiteral("imgBanner"));
    QFont bannerFont(QStringLiteral("Roboto Condensed"));
    bannerFont.setPointSize(20);
    bannerFont.setBold(true);
    banner->setFont(bannerFont);
    banner->setStyleSheet(QStringLiteral("color: #1f4e79;"));
    // The developer's name is a setting of the build, as in the client's software block.
    auto* logo = new QLabel(qs(exporter::buildSoftwareIdentity({}).softwareDevName), header);
    logo->setObjectName(QStringLiteral("imgLogo"));
    QFont logoFont(QStringLiteral("Roboto Condensed"));
    logoFont.setPointSize(11);
    logoFont.setItalic(true);
    logo->setFont(logoFont);
    logo->setStyleSheet(QStringLiteral("color: #7f8c8d;"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(banner);
    layout->addStretch();
    layout->addWidget(logo);
    return header;
}

} // namespace

// Puts the version in square brackets after the description: "Fiscora Server" and "1.2" give
// "Fiscora Server [1.2]". The brackets stay even when the version is empty.
QString windowCaption(const std::string& description, const std::string& version)
{
    return qs(description) + QStringLiteral(" [") + qs(version) + QStringLiteral("]");
}

// The question closeEvent asks before the window closes: it warns that no invoices are sent to the
// NAV system once the program is closed. The line breaks are part of the text.
std::string closeQuestionText()
{
    return "Figyelem!\r\nHa bezárja a programot,\r\nakkor nem kerülnek beküldésre a számlák \r\na NAV "
           "rendszerébe!\r\nBiztos hogy ki akar lépni?";
}

// Builds the controls but loads nothing; initialise has to follow before the window can be used.
// The runtime and the user port are kept as references and must outlive the window. m_startAtLogon
// is built from m_options rather than from the parameter, which has been moved from by then, so
// m_options has to stay declared before it in the class.
TfrmFiscoraServer::TfrmFiscoraServer(shell::ServerRuntime& runtime,
                                     UserPort& userPort,
                                     ServerWindowOptions options,
                                     QWidget* parent)
    : QWidget(parent)
    , m_runtime(runtime)
    , m_userPort(userPort)
    , m_options(std::move(options))
    , m_startAtLogon(m_options.programFile, m_options.autostartFolder)
{
    setObjectName(QStringLiteral("frmFiscoraServer"));
    // The listed hints leave out the maximise button; the width is fixed and only the height can
    // be changed.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Roboto Condensed"), 10));
    setWindowTitle(windowCaption(m_options.fileDescription, m_options.fileVersion));
    // btnXMLPathClick reaches the folder dialog only through this member, so another chooser can
    // be put in its place. An empty result means that nothing was chosen.
    m_folderChooser = [this](const QString& start) {
        return uikit::chooseExistingFolder(this, QStringLiteral("Mappa kiválasztása"), start);
    };
    buildControls();
    setFixedWidth(kWindowWidth);
    setMinimumHeight(kMinimumHeight);
    resize(kWindowWidth, 560);
}

void TfrmFiscoraServer::showEvent(QShowEvent* event)
{
    // Centred on the screen when it first appears, at the size its layout gave it.
    if (!m_centred) {
        // Remembered so that a later show, such as the one in restoreFromSecondInstance, leaves
        // the window where the user has moved it.
        m_centred = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}

// The controls, the menu, the timers and the channel notifier are children of the window, directly
// or through its group boxes, and Qt deletes them with it.
TfrmFiscoraServer::~TfrmFiscoraServer() = default;

// Creates and connects the controls, once, from the constructor. No cycle needs to exist yet: the
// timers are created but not started, and the start button stays disabled until PrepareExport
// succeeds.
void TfrmFiscoraServer::buildControls()
{
    m_grpParameters = new QGroupBox(QStringLiteral(" Paraméterek "), this);
    m_grpParameters->setObjectName(QStringLiteral("grpParameters"));
    auto* lblXMLPath = new QLabel(QStringLiteral("XML útvonal:"), m_grpParameters);
    lblXMLPath->setObjectName(QStringLiteral("lblXMLPath"));
    m_dfXMLPath = new QLineEdit(m_grpParameters);
    m_dfXMLPath->setObjectName(QStringLiteral("dfXMLPath"));
    // The path cannot be typed. It changes through the chooser behind m_btnXMLPath or when the
    // runtime takes over changed settings.
    m_dfXMLPath->setReadOnly(true);
    m_dfXMLPath->setFocusPolicy(Qt::NoFocus);
    m_btnXMLPath = new QToolButton(m_grpParameters);
    m_btnXMLPath->setObjectName(QStringLiteral("btnXMLPath"));
    m_btnXMLPath->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_btnXMLPath->setToolTip(QStringLiteral("XML útvonal kiválasztása"));
    connect(m_btnXMLPath, &QToolButton::clicked, this, &TfrmFiscoraServer::btnXMLPathClick);

    auto* lblSearchPeriod = new QLabel(QStringLiteral("Keresés gyakorisága:"), m_grpParameters);
    lblSearchPeriod->setObjectName(QStringLiteral("lblSearchPeriod"));
    m_scrSearchPeriod = new QScrollBar(Qt::Horizontal, m_grpParameters);
    m_scrSearchPeriod->setObjectName(QStringLiteral("scrSearchPeriod"));
    // The range is set before valueChanged is connected. Raising the minimum can move the bar's
    // value, and a connected scrSearchPeriodChange would store that value as the user's period.
    m_scrSearchPeriod->setRange(registry::ServerConfig::kMinSearchPeriod,
                                registry::ServerConfig::kMaxSearchPeriod);
    m_scrSearchPeriod->setPageStep(10);
    m_lblSecond = new QLabel(QStringLiteral("mp"), m_grpParameters);
    m_lblSecond->setObjectName(QStringLiteral("lblSecond"));
    m_lblSecond->setMinimumWidth(50);
    connect(m_scrSearchPeriod, &QScrollBar::valueChanged, this, &TfrmFiscoraServer::scrSearchPeriodChange);

    auto* lblDatabase = new QLabel(QStringLiteral("Adatbázisok:"), m_grpParameters);
    lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    m_dfDatabase = new QLineEdit(m_grpParameters);
    m_dfDatabase->setObjectName(QStringLiteral("dfDatabase"));
    m_dfDatabase->setReadOnly(true);
    m_dfDatabase->setMaximumWidth(90);

    auto* grid = new QGridLayout(m_grpParameters);
    grid->addWidget(lblXMLPath, 0, 0);
    grid->addWidget(m_dfXMLPath, 0, 1, 1, 2);
    grid->addWidget(m_btnXMLPath, 0, 3);
    grid->addWidget(lblSearchPeriod, 1, 0);
    grid->addWidget(m_scrSearchPeriod, 1, 1);
    grid->addWidget(m_lblSecond, 1, 2);
    grid->addWidget(lblDatabase, 2, 0);
    grid->addWidget(m_dfDatabase, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);

    auto* grpDatabases = new QGroupBox(QStringLiteral(" Adatbázisok "), this);
    grpDatabases->setObjectName(QStringLiteral("grpDatabases"));
    m_lvDatabases = new QTreeWidget(grpDatabases);
    m_lvDatabases->setObjectName(QStringLiteral("lvDatabases"));
    m_lvDatabases->setRootIsDecorated(false);
    m_lvDatabases->setSelectionBehavior(QAbstractItemView::SelectRows);
    // selectedRow returns one index, and the edit and delete commands work on that one row.
    m_lvDatabases->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lvDatabases->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lvDatabases->setIconSize(QSize(kIconSize, kIconSize));
    m_lvDatabases->setHeaderLabels({QStringLiteral("Adatbázis"),
                                    QStringLiteral("Típus"),
                                    QStringLiteral("Verzió"),
                                    QStringLiteral("Utolsó lekérdezés")});
    // The columns add up to 690 pixels of the fixed 775, which leaves 85 for margins, frames and a
    // vertical scroll bar.
    const int widths[] = {380, 80, 80, 150};
    for (int i = 0; i < 4; ++i)
        m_lvDatabases->setColumnWidth(i, widths[i]);
    m_lvDatabases->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives in the coordinates of the viewport, not of the whole widget, so it is
    // mapped through the viewport; otherwise the menu would be off by the height of the header.
    connect(m_lvDatabases, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        pmPopupPopup(m_lvDatabases->viewport()->mapToGlobal(point));
    });
    auto* listLayout = new QVBoxLayout(grpDatabases);
    listLayout->addWidget(m_lvDatabases);

    m_pmPopup = new QMenu(this);
    m_pmPopup->setObjectName(QStringLiteral("pmPopup"));
    const auto addItem = [this](const char* name, const QString& caption) {
        QAction* action = m_pmPopup->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    m_mniAddDB = addItem("mniAddDB", QStringLiteral("Adatbázis hozzáadása"));
    m_mniEditDatabase = addItem("mniEditDatabase", QStringLiteral("Adatbázis szerkesztése"));
    m_mniDeleteDB = addItem("mniDeleteDB", QStringLiteral("Kijelölt adatbázis törlése"));
    m_pmPopup->addSeparator();
    m_mniImportCadastra = addItem("mniImportCadastra", QStringLiteral("Importálás Cadastra-ből"));
    m_pmPopup->addSeparator();
    m_mniSortDB = addItem("mniSortDB", QStringLiteral("Adatbázisok rendezése"));
    m_pmPopup->addSeparator();
    m_mniStartProgramOnLogon =
        addItem("mniStartProgramOnLogon", QStringLiteral("Program indítása bejelentkezéskor"));
    // A click flips the tick by itself before the handler runs, so mniStartProgramOnLogonClick
    // sets it again from the real state.
    m_mniStartProgramOnLogon->setCheckable(true);
    connect(m_mniAddDB, &QAction::triggered, this, &TfrmFiscoraServer::mniAddDBClick);
    connect(m_mniEditDatabase, &QAction::triggered, this, &TfrmFiscoraServer::mniEditDatabaseClick);
    connect(m_mniDeleteDB, &QAction::triggered, this, &TfrmFiscoraServer::mniDeleteDBClick);
    connect(m_mniImportCadastra, &QAction::triggered, this, &TfrmFiscoraServer::mniImportCadastraClick);
    connect(m_mniSortDB, &QAction::triggered, this, &TfrmFiscoraServer::mniSortDBClick);
    // triggered is not emitted by setChecked, so initialise can show the stored state without
    // writing it back.
    connect(
        m_mniStartProgramOnLogon, &QAction::triggered, this, &TfrmFiscoraServer::mniStartProgramOnLogonClick);

    m_btnPlayPause = new QPushButton(this);
    m_btnPlayPause->setObjectName(QStringLiteral("btnPlayPause"));
    m_btnPlayPause->setIconSize(QSize(20, 20));
    m_btnPlayPause->setMinimumSize(120, 32);
    connect(m_btnPlayPause, &QPushButton::clicked, this, &TfrmFiscoraServer::btnPlayPauseClick);
    m_btnExit =
        new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Kilépés"), this);
    m_btnExit->setObjectName(QStringLiteral("btnExit"));
    m_btnExit->setMinimumSize(120, 32);
    // Goes through close rather than quitting directly, so that closeEvent asks its question here
    // too.
    connect(m_btnExit, &QPushButton::clicked, this, &QWidget::close);
    m_lblStatus = new QLabel(this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setWordWrap(true);
    m_lblStatus->setStyleSheet(QStringLiteral("color: #a93226;"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_lblStatus, 1);
    buttons->addWidget(m_btnPlayPause);
    buttons->addWidget(m_btnExit);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 8, 10, 10);
    body->addWidget(m_grpParameters);
    body->addWidget(grpDatabases, 1);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    // The outer layout has no margins so that the header reaches the window's edges; the space
    // around the controls comes from the body layout.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeMainHeader(this));
    layout->addLayout(body, 1);

    m_tmrTimer = new QTimer(this);
    m_tmrTimer->setObjectName(QStringLiteral("tmrTimer"));
    // One tick of the export cycle per second, once initialise has started the timer.
    m_tmrTimer->setInterval(1000);
    connect(m_tmrTimer, &QTimer::timeout, this, &TfrmFiscoraServer::tmrTimerTimer);
    m_tmrDelivery = new QTimer(this);
    m_tmrDelivery->setInterval(kDeliveryRetryMs);
    connect(m_tmrDelivery, &QTimer::timeout, this, &TfrmFiscoraServer::deliverPendingPath);
    m_btnPlayPause->setEnabled(false);
    showPlayPause();
}

// Completes the start-up; runWindow calls it once, after show. The order matters: the problem
// handler is set before loading, the cycle's callback after it, and the start switch is carried
// out last, when PrepareExport has decided whether the cycle may start.
void TfrmFiscoraServer::initialise()
{
    m_initialising = true;
    // A start with "start" runs unattended: nothing of the start-up waits for a click.
    m_runtime.setUnattended(m_options.startSwitch);
    // Set before loadAndCheck, so that problems reported while loading already reach the status
    // label.
    m_runtime.onProblem = [this](const std::string& text) {
        showProblem(text);
    };
    m_runtime.loadAndCheck();
    exporter::ExportCycle& cycle = m_runtime.cycle();
    // repaint draws at once instead of queuing a paint event, so a changed state is visible even
    // if the cycle goes on working before control returns to the event loop.
    cycle.onRepaint = [this] {
        refreshList();
        m_lvDatabases->repaint();
    };
    // Brings the path, its colour, the list and the counter in line with the settings the runtime
    // now holds. is_directory is given an error code, so an unreadable path counts as missing
    // instead of throwing.
    m_runtime.onSettingsFollowed = [this] {
        m_dfXMLPath->setText(qs(m_runtime.config().xmlPath()));
        std::error_code ec;
        showFolderState(std::filesystem::is_directory(m_runtime.config().xmlPath(), ec));
        refreshList();
        refreshCounter();
    };
    showPlayPause();
    m_dfXMLPath->setText(qs(m_runtime.config().xmlPath()));
    const int period = m_runtime.config().searchPeriod();
    // setValue emits valueChanged only when the value really changes. A stored period equal to the
    // bar's starting value would leave the label at a bare "mp", so the handler is also called
    // directly.
    m_scrSearchPeriod->setValue(period);
    scrSearchPeriodChange(period);
    refreshList();
    PrepareExport();
    refreshCounter();
    m_mniStartProgramOnLogon->setChecked(m_startAtLogon.enabled());
    m_tmrTimer->start();
    // A negative descriptor means there is nothing to watch. Otherwise the event loop wakes when a
    // message arrives, without polling.
    if (const int fd = m_runtime.controlFd(); fd >= 0) {
        m_channelNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_channelNotifier, &QSocketNotifier::activated, this, [this] {
            m_runtime.processControlMessages();
        });
    }
    // From here on somebody may be sitting at the window again, so the unattended mode of the
    // start-up ends.
    m_runtime.setUnattended(false);
    m_initialising = false;
    m_startPending = m_options.startSwitch;
    startAsSwitched();
}

// Carries out the start switch at most once. It is called by initialise and again by
// deliverPendingPath, when a late client has taken the folder. The minimise switch has an effect
// only together with a start, because the function returns early when none is pending.
void TfrmFiscoraServer::startAsSwitched()
{
    // Without a successful preparation neither switch has an effect; a client that is still
    // opening its channel is waited for.
    if (!m_startPending)
        return;
    if (!m_btnPlayPause->isEnabled()) {
        // The start stays pending only while a client is awaited; if the preparation failed for
        // another reason, it is dropped and the user has to start the cycle by hand.
        m_startPending = m_runtime.awaitingClient();
        return;
    }
    m_startPending = false;
    // The click handler toggles, so calling it on a cycle that already runs would pause it.
    if (paused())
        btnPlayPauseClick();
    // Deferred with a zero timer, so the window is minimised from the event loop after the current
    // call has returned.
    if (m_options.minimizeSwitch)
        QTimer::singleShot(0, this, [this] { setWindowState(windowState() | Qt::WindowMinimized); });
}

// Being paused is not enough, since a pass that was already under way may still be using the list.
// Commands that open a dialog test this before and after it, because the answer can change while
// the dialog is open.
bool TfrmFiscoraServer::listEditable() const
{
    return paused() && !m_runtime.cycle().inPass();
}

bool TfrmFiscoraServer::paused() const
{
    return m_runtime.cycle().paused();
}

// Clears only the minimised bit and keeps the rest of the window state; show, raise and
// activateWindow then bring the window to the front.
void TfrmFiscoraServer::restoreFromSecondInstance()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// Reacts to the restore command alone and ignores other messages. The answer is 0 in either case,
// so the sender cannot tell from it whether the message was acted on.
std::uint64_t TfrmFiscoraServer::controlMessage(const ControlMessage& message)
{
    if (message.message == shell::kSysCommand && message.wParam == shell::kScRestore)
        restoreFromSecondInstance();
    return 0;
}

// Sets the button and the parameter group from the state of the cycle. A runtime without a cycle
// counts as paused, which lets buildControls call this before anything is loaded.
void TfrmFiscoraServer::showPlayPause()
{
    const bool isPaused = !m_runtime.hasCycle() || m_runtime.cycle().paused();
    m_btnPlayPause->setText(isPaused ? QStringLiteral("Indítás") : QStringLiteral("Szünet"));
    m_btnPlayPause->setIcon(playPauseIcon(isPaused));
    // A new drop folder must not be told to the client while a pass still writes into the old.
    m_grpParameters->setEnabled(isPaused && !(m_runtime.hasCycle() && m_runtime.cycle().inPass()));
}

// Toggles the cycle, then updates and redraws the window at once. It needs an existing cycle,
// which holds because the button is disabled until a preparation has succeeded.
void TfrmFiscoraServer::btnPlayPauseClick()
{
    m_runtime.cycle().togglePause();
    showPlayPause();
    repaint();
}

// Prepares the export again and shows the outcome; it has to run after each change of the folder
// or of the databases. The button is disabled first and enabled only on success, so the cycle
// cannot be started with a state that has not been checked.
void TfrmFiscoraServer::PrepareExport()
{
    m_btnPlayPause->setEnabled(false);
    const exporter::Preparation preparation = m_runtime.prepare();
    showFolderState(preparation.dropFolderValid);
    m_btnPlayPause->setEnabled(preparation.ok);
    // A client that has not opened its channel yet is asked again from the event loop, so that
    // the window keeps painting meanwhile; the cycle cannot start before it has the folder.
    if (preparation.awaitingClient) {
        showNotice(std::string(shell::text::kClientHasNotTakenPath) + m_runtime.config().xmlPath());
        m_tmrDelivery->start();
    } else {
        // Ends a retry left over from an earlier preparation and removes its notice.
        m_tmrDelivery->stop();
        showNotice({});
    }
    if (preparation.ok)
        refreshCounter();
}

// Runs every 250 milliseconds while the client has not taken the folder. If the matter was settled
// elsewhere, the timer just stops. On success the button is enabled and a start that was waiting
// for the client is carried out.
void TfrmFiscoraServer::deliverPendingPath()
{
    if (!m_runtime.awaitingClient()) {
        m_tmrDelivery->stop();
        return;
    }
    // During a pass the delivery is not even attempted, because the condition stops at inPass. In
    // that case, and when the delivery fails, the timer keeps running and the next shot tries
    // again.
    if (m_runtime.cycle().inPass() || !m_runtime.deliverPendingPath())
        return;
    m_tmrDelivery->stop();
    showNotice({});
    m_btnPlayPause->setEnabled(true);
    refreshCounter();
    startAsSwitched();
}

// Keeps only the latest problem, with the time it was reported. It stays visible until the next
// one replaces it, whereas a notice is removed with an empty text.
void TfrmFiscoraServer::showProblem(const std::string& text)
{
    m_problem = QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" ") + qs(text);
    showStatus();
}

void TfrmFiscoraServer::showNotice(const std::string& text)
{
    m_notice = qs(text);
    showStatus();
}

// Joins the problem and the notice, in that order, and skips an empty one so that no blank line
// appears. The tooltip repeats the whole text.
void TfrmFiscoraServer::showStatus()
{
    QStringList lines;
    for (const QString& line : {m_problem, m_notice})
        if (!line.isEmpty())
            lines << line;
    m_lblStatus->setText(lines.join(QStringLiteral("\n")));
    m_lblStatus->setToolTip(m_lblStatus->text());
}

void TfrmFiscoraServer::showFolderState(bool valid)
{
    // White when the folder exists, light red when it is blank or missing.
    m_dfXMLPath->setStyleSheet(valid ? QStringLiteral("QLineEdit { background: white; }")
                                     : QStringLiteral("QLineEdit { background: rgb(255, 128, 128); }"));
    // The result is also stored as a property of the field, where it can be read without looking
    // at the style sheet.
    m_dfXMLPath->setProperty("folderValid", valid);
}

void TfrmFiscoraServer::btnXMLPathClick()
{
    if (!listEditable())
        return;
    const std::string current = m_runtime.config().xmlPath();
    std::error_code ec;
    // The error code keeps is_directory from throwing. With a blank or missing folder the chooser
    // opens in the program folder instead.
    const bool usable = !current.empty() && std::filesystem::is_directory(current, ec);
    const QString start = usable ? qs(current) : qs(programFolder().string());
    const QString chosen = m_folderChooser(start);
    if (chosen.isEmpty())
        return;
    m_dfXMLPath->setText(chosen);
    try {
        m_runtime.config().setXmlPath(chosen.toStdString());
    } catch (const std::exception& error) {
        showError(error.what());
    }
    PrepareExport();
}

// Runs on each change of the bar, so dragging it stores the intermediate values too. The label is
// set first and shows the new position even if saving fails.
void TfrmFiscoraServer::scrSearchPeriodChange(int position)
{
    m_lblSecond->setText(QStringLiteral("%1 mp").arg(position));
    try {
        m_runtime.config().setSearchPeriod(position);
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

// Returns whether the menu was opened. popup does not wait for a choice, so true says nothing
// about a command having been picked.
bool TfrmFiscoraServer::pmPopupPopup(const QPoint& position)
{
    // The list can only be changed while the cycle is paused and no pass runs.
    if (!listEditable())
        return false;
    // A list changed from the command line meanwhile is shown (and saved over) as it is now.
    if (m_runtime.reloadListIfChangedOnDisk()) {
        refreshList();
        // refreshList restores the selection by row number, but after a reload the same row may be
        // another database. Dropping it keeps edit and delete from aiming at the wrong entry.
        m_lvDatabases->setCurrentItem(nullptr);
        PrepareExport();
    }
    const bool selected = selectedRow() >= 0;
    m_mniEditDatabase->setEnabled(selected);
    m_mniDeleteDB->setEnabled(selected);
    m_pmPopup->popup(position);
    return true;
}

// Returns the index of the selected row, or -1 for none. The current item may exist without being
// selected, so both are tested. The result can be used as an index into the database list because
// refreshList adds the rows in list order.
int TfrmFiscoraServer::selectedRow() const
{
    const QTreeWidgetItem* item = m_lvDatabases->currentItem();
    if (item == nullptr || !item->isSelected())
        return -1;
    return m_lvDatabases->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
}

// Finds an entry again after the list may have been reloaded, when its old index can no longer be
// relied on: if row 0 was removed meanwhile, the entry from row 2 is found at 1. VatCases is not
// compared, so a change in it alone does not hide the entry. Of several equal entries the first is
// returned.
std::optional<std::size_t> TfrmFiscoraServer::rowOf(const registry::TDatabaseRecord& entry) const
{
    const registry::DatabaseList& list = m_runtime.list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const registry::TDatabaseRecord& e = list[i].entry;
        if (e.Server == entry.Server && e.Path == entry.Path && e.UserName == entry.UserName
            && e.Password == entry.Password)
            return i;
    }
    return std::nullopt;
}

// Common last step after adding, editing, importing or deleting. The cycle is restarted first,
// because its current index belongs to the list before the change. A failed save is reported, but
// the changed list stays in memory and is prepared all the same.
void TfrmFiscoraServer::afterListChange()
{
    m_runtime.cycle().restart();
    try {
        registry::SaveDatabaseList(m_runtime.list(), m_runtime.config());
    } catch (const std::exception& error) {
        showError(error.what());
    }
    refreshList();
    PrepareExport();
    refreshCounter();
}

void TfrmFiscoraServer::mniAddDBClick()
{
    if (!listEditable())
        return;
    TfrmEditDatabase dialog(this);
    if (dialog.exec() != QDialog::Accepted || !listEditable())
        return;
    const DatabaseFields fields = dialog.fields();
    // Takes in changes made on disk while the dialog was open; afterListChange saves the whole
    // list and would otherwise overwrite them.
    m_runtime.reloadListIfChangedOnDisk();
    registry::DatabaseRow* added =
        m_runtime.list().AddDatabaseEntry(fields.server, fields.path, fields.userName, fields.password);
    // No row comes back when the list is full, and nothing is saved then.
    if (added == nullptr) {
        showError("A lista legfeljebb " + std::to_string(registry::ServerConfig::kMaxDatabases)
                  + " adatbázist tartalmazhat!");
        return;
    }
    // The VAT cases are not an argument of AddDatabaseEntry, so they are set on the new row,
    // before the databases are checked and saved.
    added->entry.VatCases = fields.vatCases;
    refreshCounter();
    m_runtime.dataModule().CheckDatabases(m_runtime.list());
    afterListChange();
}

void TfrmFiscoraServer::mniEditDatabaseClick()
{
    const int row = selectedRow();
    if (!listEditable() || row < 0)
        return;
    // A copy, not a reference: the list may be reloaded before the entry is needed again, and
    // rowOf then looks it up by these values.
    const registry::TDatabaseRecord entry = m_runtime.list()[static_cast<std::size_t>(row)].entry;
    TfrmEditDatabase dialog(this);
    dialog.setFields({entry.Server, entry.Path, entry.UserName, entry.Password, entry.VatCases});
    if (dialog.exec() != QDialog::Accepted || !listEditable())
        return;
    const DatabaseFields fields = dialog.fields();
    // The entry as it stands in the file now: the list may have changed from the command line.
    m_runtime.reloadListIfChangedOnDisk();
    const std::optional<std::size_t> at = rowOf(entry);
    // The entry is gone from the reloaded list, so the edit is dropped and the list is shown as it
    // is now.
    if (!at) {
        refreshList();
        showError(std::string(shell::text::kDatabaseGoneMeanwhile));
        return;
    }
    m_runtime.list().editDatabaseEntry(*at, fields.server, fields.path, fields.userName, fields.password);
    m_runtime.list()[*at].entry.VatCases = fields.vatCases;
    m_runtime.dataModule().CheckDatabases(m_runtime.list());
    afterListChange();
}

// Asks first, with No preselected, and deletes only if the entry is still in the reloaded list.
// CheckDatabases is not called, since deleting neither adds nor alters an entry.
void TfrmFiscoraServer::mniDeleteDBClick()
{
    const int row = selectedRow();
    if (!listEditable() || row < 0)
        return;
    const registry::TDatabaseRecord entry = m_runtime.list()[static_cast<std::size_t>(row)].entry;
    const std::string caption = m_runtime.list()[static_cast<std::size_t>(row)].caption;
    const MessageAnswer answer =
        m_userPort.messageBox("Biztos hogy törli a " + caption + " adatbázist a listából?",
                              registry::kApplicationTitle,
                              MessageIcon::Question,
                              MessageButtons::YesNo,
                              MessageAnswer::No);
    if (answer == MessageAnswer::Yes && listEditable()) {
        m_runtime.reloadListIfChangedOnDisk();
        if (const std::optional<std::size_t> at = rowOf(entry)) {
            m_runtime.list().deleteDatabaseEntry(*at);
            afterListChange();
        } else {
            refreshList();
        }
    }
    refreshCounter();
}

void TfrmFiscoraServer::mniImportCadastraClick()
{
    if (!listEditable())
        return;
    TfrmCadastraImport dialog(m_runtime.config(), m_runtime.dataModule(), m_userPort, this);
    if (dialog.exec() != QDialog::Accepted || !listEditable())
        return;
    const std::vector<std::string> checked = dialog.checkedItems();
    m_runtime.reloadListIfChangedOnDisk();
    registry::importCadastraItems(
        m_runtime.list(), dialog.registryPath(), checked, dialog.userName(), dialog.password());
    // With nothing ticked there are no new entries to check or save.
    if (checked.empty())
        return;
    refreshCounter();
    m_runtime.dataModule().CheckDatabases(m_runtime.list());
    afterListChange();
}

// Sorts by caption and saves the new order. The entries themselves stay the same, so there is no
// new check and no PrepareExport.
void TfrmFiscoraServer::mniSortDBClick()
{
    if (!listEditable())
        return;
    m_runtime.reloadListIfChangedOnDisk();
    m_runtime.list().sortByCaption();
    try {
        registry::SaveDatabaseList(m_runtime.list(), m_runtime.config());
    } catch (const std::exception& error) {
        showError(error.what());
    }
    refreshList();
}

void TfrmFiscoraServer::mniStartProgramOnLogonClick(bool checked)
{
    if (const std::string error = m_startAtLogon.setEnabled(checked); !error.empty())
        showError(error);
    // The tick is read back from the real setting, so after a failed change it does not claim
    // something that was not stored.
    m_mniStartProgramOnLogon->setChecked(m_startAtLogon.enabled());
}

// Drives the cycle once a second. Whether a pass was running is noted before the tick, because the
// timer can also fire from within a pass that lets events through; such a call leaves the button
// and the scroll position alone.
void TfrmFiscoraServer::tmrTimerTimer()
{
    exporter::ExportCycle& cycle = m_runtime.cycle();
    const bool wasInPass = cycle.inPass();
    cycle.tick();
    // A tick may leave a folder that the client has yet to take. The isActive test keeps a retry
    // that is already running from having its interval restarted.
    if (m_runtime.awaitingClient() && !m_tmrDelivery->isActive())
        m_tmrDelivery->start();
    if (!wasInPass) {
        showPlayPause();
        // The index is tested against the rows on display, since it may be negative or lie past
        // the end of the list.
        if (const int index = cycle.currentIndex(); index >= 0 && index < m_lvDatabases->topLevelItemCount())
            m_lvDatabases->scrollToItem(m_lvDatabases->topLevelItem(index));
    }
}

// Rebuilds all rows from the database list and restores the selection by row number. A busy row is
// made current and scrolled into view, and it takes precedence over the earlier selection.
void TfrmFiscoraServer::refreshList()
{
    const registry::DatabaseList& list = m_runtime.list();
    // Has to be read before clear, which removes the items it is derived from.
    const int selected = selectedRow();
    m_lvDatabases->clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const registry::DatabaseRow& row = list[i];
        // Giving the tree as parent appends the item and hands it to the tree, so row numbers
        // match the list's indexes.
        auto* item = new QTreeWidgetItem(
            m_lvDatabases, {qs(row.caption), qs(row.typeText), qs(row.versionText), qs(row.lastQueryText)});
        item->setIcon(0, stateIcon(row.state));
        item->setData(0, Qt::UserRole, static_cast<int>(row.state));
        // The state in words, with the reason of a failure.
        QString tip = qs(std::string(shell::stateName(row.state)));
        if (!row.problem.empty())
            tip += QStringLiteral(": ") + qs(row.problem);
        item->setToolTip(0, tip);
        if (row.state == DatabaseState::Busy) {
            m_lvDatabases->setCurrentItem(item);
            m_lvDatabases->scrollToItem(item);
        }
    }
    // If row 4 was selected and only 4 rows remain, 4 is no longer a valid index and nothing is
    // selected.
    if (selected >= 0 && selected < m_lvDatabases->topLevelItemCount()
        && m_lvDatabases->currentItem() == nullptr)
        m_lvDatabases->setCurrentItem(m_lvDatabases->topLevelItem(selected));
    refreshCounter();
}

void TfrmFiscoraServer::refreshCounter()
{
    m_dfDatabase->setText(qs(m_runtime.list().counterText()));
}

// Puts the text in a message box through the user port, unlike showProblem, which only writes it
// to the status label.
void TfrmFiscoraServer::showError(const std::string& text)
{
    m_userPort.messageBox(text, registry::kApplicationTitle, MessageIcon::Error);
}

// Only a clear Yes closes the window, and No is preselected. Closing this last window also ends
// the event loop in runWindow.
void TfrmFiscoraServer::closeEvent(QCloseEvent* event)
{
    const MessageAnswer answer = m_userPort.messageBox(closeQuestionText(),
                                                       registry::kApplicationTitle,
                                                       MessageIcon::Warning,
                                                       MessageButtons::YesNo,
                                                       MessageAnswer::No);
    if (answer == MessageAnswer::Yes)
        event->accept();
    else
        event->ignore();
}

// Runs the program with its window and returns the event loop's status, or 0 at once if another
// instance is already running. The order of the objects matters: QApplication comes before
// anything that uses Qt's widgets, and the port and the runtime come before the window, which
// keeps references to them and is destroyed first.
int runWindow(int argc, char** argv, bool startSwitch, bool minimizeSwitch, const std::string& fileVersion)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fiscora Server"));
    uikit::installHungarianQtTexts(app);
    uikit::EmbeddedFonts fonts(uikit::programFontResources());
    uikit::QtUserPort port;

    shell::ServerOptions options;
    options.programFolder = programFolder();
    options.keyFolder = SecretBox::defaultKeyFolder();
    options.fileVersion = fileVersion;
    options.startSwitch = false; // the window starts the cycle itself
    options.headless = false;
    shell::ServerRuntime runtime(port, options, std::cout);

    // Captured by reference below, because messages can arrive before the window exists; until it
    // is set they are answered with 0.
    TfrmFiscoraServer* window = nullptr;
    const bool first = runtime.acquireInstance([&window](const ControlMessage& message) -> std::uint64_t {
        return window != nullptr ? window->controlMessage(message) : 0;
    });
    if (!first)
        return 0;
    // Control messages are handled whenever the port calls its hook too, not only through the
    // window's socket notifier.
    port.setEventHook([&runtime] { runtime.processControlMessages(); });

    ServerWindowOptions windowOptions;
    windowOptions.startSwitch = startSwitch;
    windowOptions.minimizeSwitch = minimizeSwitch;
    windowOptions.fileVersion = fileVersion;
    windowOptions.programFile = executablePath();
    TfrmFiscoraServer frmFiscoraServer(runtime, port, windowOptions);
    window = &frmFiscoraServer;
    port.setDialogParent(&frmFiscoraServer);
    frmFiscoraServer.show();
    // Comes after show, so that the window is already on the screen while the databases are loaded
    // and checked.
    frmFiscoraServer.initialise();
    client::alert::ExportAlerts alerts(options.programFolder, options.keyFolder);
    // Passes the counts and the error of a finished pass on to the alerts, under the caption of
    // its database.
    runtime.onPassEnded = [&alerts](const registry::DatabaseRow& row, const exporter::PassReport& report) {
        alerts.passEnded(row.caption, report.ok, report.failed, report.error);
    };
    alerts.start();
    const int status = QApplication::exec();
    // The handler refers to alerts, which is destroyed before the runtime, so it is removed first.
    // No pass can then report to the alerts after they have been stopped.
    runtime.onPassEnded = nullptr;
    alerts.stopped({}, client::alert::kLastDeliveryTime);
    return status;
}

} // namespace fiscora::server::ui
