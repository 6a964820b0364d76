/*
 * Builds the main window and runs it: invoice grid, period and issuer filters, status strip,
 * balloons and tray icon. The constructor creates the widgets first, then fills the issuer filter,
 * the list and the status, and starts the timer last. A filter change opens the list anew, while a
 * plain refresh re-runs it and keeps the user's row and scroll position. The background work sits
 * in m_cycle; a single-shot timer calls its tick, and tmrHintTimer starts the timer again
 * afterwards. Whether a tray icon exists decides how balloons, closing and minimising behave. The
 * program ends through endProgram, which emits programEnd at once or, if a tick is running, after
 * it.
 */
#include "client/ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "client/pipeline/exports.h"
#include "client/store/tdm_main.h"
#include "client/ui/annul_dialog.h"
#include "client/ui/archive_dialog.h"
#include "client/ui/dialog_hooks.h"
#include "client/ui/invoice_list_model.h"
#include "client/ui/pictures.h"
#include "client/web/status_web_service.h"
#include "common/authority_endpoints.h"
#include "common/date_time.h"
#include "common/uikit/qt_user_port.h"

namespace fiscora::client::ui {
namespace {

constexpr int kWindowWidth = 800;
constexpr int kMinimumHeight = 400;
constexpr int kHeaderHeight = 57;
// Shared by the status strip and the balloon strip, so both have the same height.
constexpr int kStatusHeight = 26;
// Pixels that fitColumns adds to the widest text of a column: 92 pixels of text give a column of
// 107.
constexpr int kColumnPadding = 15;
// ShowBalloon cuts headings and texts to these lengths, with no mark where something was cut off:
// a heading of 70 characters loses its last 7.
constexpr int kTitleLimit = 63;
constexpr int kTextLimit = 255;

// The strip's colours for ready and not ready. The second one also serves as the background of
// error balloons shown in the window.
const QColor kReadyColour(0xCD, 0xF3, 0xD6);
const QColor kNotReadyColour(0xFA, 0xCF, 0xD2);

// The length is passed on because a view need not end with a null character.
QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Works on a copy of the widget's palette, so the other colours stay. The auto-fill flag is needed
// as well: without it a plain child widget does not paint its own Window colour.
void setBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

/// Paints a coloured row in its own colours, selected or not, with the grid's normal text colour.
class RowColourDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A row for which the model gives no selected colour is left to the base class, normal
    // highlight included. A coloured row is drawn through the style from a changed copy of the
    // option.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant selectedColour = index.data(InvoiceListModel::SelectedBackgroundRole);
        if (!selectedColour.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain(option);
        initStyleOption(&plain, index);
        // Read from the untouched option, because the next step removes both flags from the copy.
        // A cell that only has the focus counts as marked too.
        const bool marked = option.state & (QStyle::State_Selected | QStyle::State_HasFocus);
        // With these flags left in, the style would draw its own highlight and selected text
        // colour over the row's colour.
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        plain.backgroundBrush =
            marked ? selectedColour.value<QColor>() : index.data(Qt::BackgroundRole).value<QColor>();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view);
    }
};

/// A coloured circle of the legend.
class LegendDot : public QWidget
{
public:
    LegendDot(const QColor& colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(colour)
    {
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_colour.darker(125), 1));
        p.setBrush(m_colour);
        // The one-pixel margin leaves room for the outline, half of which lies outside the
        // ellipse. The 14-pixel widget gets a circle 12 pixels wide, from 1 to 13.
        p.drawEllipse(QRectF(1, 1, width() - 2, height() - 2));
    }

private:
    QColor m_colour;
};

QSystemTrayIcon::MessageIcon trayMessageIcon(BalloonKind kind)
{
    // The switch has no default, so a compiler can warn when a new kind is not handled. None, and
    // a value outside the list, end at NoIcon.
    switch (kind) {
    case BalloonKind::Info:
        return QSystemTrayIcon::Information;
    case BalloonKind::Warning:
        return QSystemTrayIcon::Warning;
    case BalloonKind::Error:
        return QSystemTrayIcon::Critical;
    case BalloonKind::None:
        break;
    }
    return QSystemTrayIcon::NoIcon;
}

// Used only when the balloon is shown inside the window. Info and None share the light blue at the
// end.
QColor balloonColour(BalloonKind kind)
{
    switch (kind) {
    case BalloonKind::Warning:
        return QColor(0xFB, 0xF7, 0xA4);
    case BalloonKind::Error:
        return kNotReadyColour;
    case BalloonKind::Info:
    case BalloonKind::None:
        break;
    }
    return QColor(0xD5, 0xE5, 0xFF);
}

} // namespace

// The order of the build calls matters. buildWindow creates the timer, the filters and the model
// used further down, and buildTray needs the menu from buildTrayMenu. Both dm and port are held by
// reference and must outlive the window.
TfrmFiscora::TfrmFiscora(store::TdmMain& dm, uikit::QtUserPort& port, Options options, QWidget* parent)
    : QWidget(parent)
    , m_dm(dm)
    , m_port(port)
    , m_options(std::move(options))
    , m_cycle(dm, *this)
    , m_web(std::make_unique<web::StatusWebService>(dm))
{
    setObjectName(QStringLiteral("frmFiscora"));
    buildWindow();
    buildTrayMenu();
    buildTray();

    // Creation: period "Mai nap", the animation, the caption with the version, the cycle timer,
    // the issuer filter, the list when it changed, the status strip, the web service.
    m_periodButtons->button(0)->setChecked(true);
    m_imgWorking->start();
    setWindowTitle(
        QStringLiteral("%1 [%2]").arg(QStringLiteral("Fiscora - Számlák állapota"), m_options.fileVersion));
    // Sets only the wait before the first tick. Later waits are passed to start() by tmrHintTimer,
    // which takes them from the result of the tick.
    m_tmrHint->setInterval(static_cast<int>(pipeline::InvoiceCycle::kInterval.count()));
    // Must come before the list is read, because currentFilter looks up the chosen issuer in the
    // entries filled here.
    FillTaxNumberFilter();
    m_model->setMarkWarning(m_dm.markWarning());
    // False is enough for the first reading, because RefreshInvoiceList opens a closed model
    // whatever its argument. The flag is cleared afterwards so that the same change does not cause
    // a second reading.
    if (m_dm.cycleFlags().listChanged) {
        RefreshInvoiceList(false);
        m_dm.cycleFlags().listChanged = false;
    }
    // Comes after buildTray, since a store that is not ready raises a balloon here, and that goes
    // to the tray icon if there is one.
    ShowHeaderStatus();
    if (m_options.startWebService)
        ApplyWebServerSettings();
    if (m_options.startCycle)
        m_tmrHint->start();
}

TfrmFiscora::~TfrmFiscora()
{
    // The objects that work on the store are stopped and closed here, while the members still
    // exist. The child widgets, the model and the timer object itself are deleted later by the
    // QWidget base class.
    m_tmrHint->stop();
    m_web->stop();
    m_dm.ClearIssuerFilter(m_issuerFilter);
    m_model->close();
    if (m_tray)
        m_tray->hide();
}

// ---- layout ---------------------------------------------------------------------------------------

QFont TfrmFiscora::windowFont()
{
    // The size is in pixels, so it does not follow the screen's DPI as a point size would. Qt
    // picks a substitute if the font family is not installed.
    QFont font(QStringLiteral("Roboto Condensed"));
    font.setPixelSize(13);
    return font;
}

void TfrmFiscora::buildWindow()
{
    // CustomizeWindowHint turns off the default title bar set, so only the hints listed here
    // apply. The maximise button is left out, which suits the fixed width.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(trayIcon(true));
    setFont(windowFont());
    setBackground(this, Qt::white);
    setFixedWidth(kWindowWidth);
    setMinimumHeight(kMinimumHeight);
    resize(kWindowWidth, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildStatusStrip());

    // While hidden, this strip takes no room in the layout, so the body below moves down when a
    // balloon appears and back up when it goes.
    m_pnlBalloon = new QFrame(this);
    m_pnlBalloon->setObjectName(QStringLiteral("pnlBalloon"));
    m_pnlBalloon->setFixedHeight(kStatusHeight);
    auto* balloonLayout = new QHBoxLayout(m_pnlBalloon);
    balloonLayout->setContentsMargins(8, 0, 8, 0);
    m_lblBalloon = new QLabel(m_pnlBalloon);
    m_lblBalloon->setObjectName(QStringLiteral("lblBalloon"));
    m_lblBalloon->setAlignment(Qt::AlignCenter);
    balloonLayout->addWidget(m_lblBalloon);
    m_pnlBalloon->hide();
    layout->addWidget(m_pnlBalloon);

    // The stretch factors give spare height to the body and, inside it, to the list, so a taller
    // window shows more invoices.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(6, 4, 6, 4);
    body->setSpacing(4);
    body->addWidget(buildFilters());
    body->addWidget(buildList(), 1);
    layout->addLayout(body, 1);
    layout->addWidget(buildLegend());

    m_tmrHint = new QTimer(this);
    m_tmrHint->setObjectName(QStringLiteral("tmrHint"));
    // With a single shot no further timeout falls due while a tick is still running, however long
    // it takes. In return, tmrHintTimer has to start the timer again after the tick.
    m_tmrHint->setSingleShot(true);
    connect(m_tmrHint, &QTimer::timeout, this, &TfrmFiscora::tmrHintTimer);

    m_balloonTimer.setSingleShot(true);
    connect(&m_balloonTimer, &QTimer::timeout, this, [this] {
        m_balloonShowing = false;
        m_pnlBalloon->hide();
    });
}

QWidget* TfrmFiscora::buildHeader()
{
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("pnlHeader"));
    header->setFixedHeight(kHeaderHeight);
    setBackground(header, Qt::white);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(8, 4, 12, 4);
    layout->setSpacing(8);
    auto* logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(drawLogo(46));
    layout->addWidget(logo);
    auto* picture = new HeaderPicture(header);
    picture->setObjectName(QStringLiteral("imgHeader"));
    layout->addWidget(picture, 1);
    m_imgWorking = new WorkingAnimation(header);
    layout->addWidget(m_imgWorking);
    return header;
}

QWidget* TfrmFiscora::buildStatusStrip()
{
    m_pnlStatusSum = new QFrame(this);
    m_pnlStatusSum->setObjectName(QStringLiteral("pnlStatusSum"));
    m_pnlStatusSum->setFixedHeight(kStatusHeight);
    auto* layout = new QHBoxLayout(m_pnlStatusSum);
    layout->setContentsMargins(8, 0, 8, 0);
    m_lblHeadStatus = new QLabel(m_pnlStatusSum);
    m_lblHeadStatus->setObjectName(QStringLiteral("lblHeadStatus"));
    m_lblHeadStatus->setAlignment(Qt::AlignCenter);
    // A changed copy of the label's own font, which keeps the family and size inherited from the
    // window.
    QFont bold = m_lblHeadStatus->font();
    bold.setBold(true);
    m_lblHeadStatus->setFont(bold);
    layout->addWidget(m_lblHeadStatus);
    return m_pnlStatusSum;
}

QWidget* TfrmFiscora::buildFilters()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    m_rgListPeriod = new QGroupBox(QStringLiteral(" Listázási időszak"), row);
    m_rgListPeriod->setObjectName(QStringLiteral("rgListPeriod"));
    auto* periods = new QHBoxLayout(m_rgListPeriod);
    m_periodButtons = new QButtonGroup(m_rgListPeriod);
    const QStringList labels = {QStringLiteral("Mai nap"),
                                QStringLiteral("Elmúlt 7 nap"),
                                QStringLiteral("Elmúlt 30 nap"),
                                QStringLiteral("Összes számla")};
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QRadioButton(labels.at(i), m_rgListPeriod);
        button->setObjectName(QStringLiteral("rgListPeriod_%1").arg(i));
        // The position in the list of labels becomes the button's id, and currentFilter switches
        // on it: 0 is today, 1 is 7 days, 2 is 30 days and 3 is everything. Reordering the labels
        // means changing that switch too.
        m_periodButtons->addButton(button, i);
        periods->addWidget(button);
    }
    // idClicked comes from clicks and not from setChecked, so the preset in the constructor does
    // not read the list. A click on the period already chosen reopens the list with the current
    // time.
    connect(m_periodButtons, &QButtonGroup::idClicked, this, [this] { RefreshInvoiceList(true); });
    layout->addWidget(m_rgListPeriod, 1);

    auto* issuer = new QGroupBox(QStringLiteral(" Szűrés a beküldő adószámára "), row);
    issuer->setObjectName(QStringLiteral("grpFilterTaxNumber"));
    auto* issuerLayout = new QHBoxLayout(issuer);
    m_cbbFilterTaxNumber = new QComboBox(issuer);
    m_cbbFilterTaxNumber->setObjectName(QStringLiteral("cbbFilterTaxNumber"));
    m_cbbFilterTaxNumber->setEditable(false);
    // Together with the minimum length this makes the width independent of the entries, so a long
    // issuer label cannot push the layout beyond the fixed window width.
    m_cbbFilterTaxNumber->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbbFilterTaxNumber->setMinimumContentsLength(28);
    // This signal also fires when code changes the index, which is why FillTaxNumberFilter blocks
    // it while refilling the box.
    connect(
        m_cbbFilterTaxNumber, &QComboBox::currentIndexChanged, this, [this] { RefreshInvoiceList(true); });
    issuerLayout->addWidget(m_cbbFilterTaxNumber);
    layout->addWidget(issuer, 1);
    return row;
}

QWidget* TfrmFiscora::buildList()
{
    auto* group = new QGroupBox(QStringLiteral(" Napló "), this);
    group->setObjectName(QStringLiteral("grpLog"));
    auto* layout = new QVBoxLayout(group);
    m_dbgLog = new QTableView(group);
    m_dbgLog->setObjectName(QStringLiteral("dbgLog"));
    m_model = new InvoiceListModel(m_dm, this);
    m_dbgLog->setModel(m_model);
    // The view does not take ownership of a delegate, so the view is given as its parent to have
    // it deleted along with the view.
    m_dbgLog->setItemDelegate(new RowColourDelegate(m_dbgLog));
    m_dbgLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_dbgLog->setSelectionMode(QAbstractItemView::SingleSelection);
    m_dbgLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_dbgLog->setShowGrid(true);
    m_dbgLog->setWordWrap(false);
    m_dbgLog->verticalHeader()->hide();
    m_dbgLog->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows get one height derived from the font, so no row has to be measured: a font 16
    // pixels high gives rows of 22.
    m_dbgLog->verticalHeader()->setDefaultSectionSize(m_dbgLog->fontMetrics().height() + 6);
    m_dbgLog->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_dbgLog->horizontalHeader()->setHighlightSections(false);
    m_dbgLog->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The selection stays visible while the grid has no focus.
    QPalette palette = m_dbgLog->palette();
    palette.setColor(
        QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive,
                     QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_dbgLog->setPalette(palette);
    connect(m_dbgLog, &QTableView::doubleClicked, this, &TfrmFiscora::dbgLogDblClick);
    installInvoiceMenu(m_dbgLog, *m_model, m_dm);
    layout->addWidget(m_dbgLog);
    return group;
}

QWidget* TfrmFiscora::buildLegend()
{
    auto* legend = new QFrame(this);
    legend->setObjectName(QStringLiteral("pnlLegend"));
    setBackground(legend, Qt::white);
    auto* layout = new QHBoxLayout(legend);
    layout->setContentsMargins(10, 2, 10, 6);
    layout->setSpacing(6);
    // The red and the green have the same values as kNotReadyColour and kReadyColour but are
    // written out here, so a change to those constants does not reach the legend.
    const std::pair<QColor, QString> items[] = {
        {QColor(0xD5, 0xD5, 0xFF), QStringLiteral("Hiányzó technikai felhasználó")},
        {QColor(0xE9, 0xE9, 0xE9), QStringLiteral("Feldolgozás alatt")},
        {QColor(0xFA, 0xCF, 0xD2), QStringLiteral("Hibás számla")},
        {QColor(0xFB, 0xF7, 0xA4), QStringLiteral("Figyelmeztetés")},
        {QColor(0xCD, 0xF3, 0xD6), QStringLiteral("Elfogadott számla")},
    };
    // The equal stretches before and after the items keep the legend centred.
    layout->addStretch(1);
    for (const auto& [colour, text] : items) {
        layout->addWidget(new LegendDot(colour, legend));
        auto* label = new QLabel(text, legend);
        layout->addWidget(label);
        layout->addSpacing(12);
    }
    layout->addStretch(1);
    return legend;
}

void TfrmFiscora::buildTrayMenu()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("pmnTray"));
    // Creates an entry, names it and connects it to a member function without parameters. The
    // action is returned for the entries that are changed later, such as the default one or those
    // disabled while their dialog is open.
    auto add = [this](QMenu* menu, const char* name, const QString& text, void (TfrmFiscora::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QAction* open = add(m_trayMenu,
                        "mniShowMainForm",
                        QStringLiteral("Ablak megnyitása"),
                        &TfrmFiscora::mniShowMainFormClick);
    m_trayMenu->setDefaultAction(open);
    m_mniSettings =
        add(m_trayMenu, "mniSettings", QStringLiteral("Beállítások"), &TfrmFiscora::mniSettingsClick);
    add(m_trayMenu,
        "mniSaveWrongInvoices",
        QStringLiteral("Hibás számlák fájlba mentése"),
        &TfrmFiscora::mniSaveWrongInvoicesClick);
    m_mniViewLog =
        add(m_trayMenu, "mniViewLog", QStringLiteral("Napló megtekintése"), &TfrmFiscora::mniViewLogClick);
    m_trayMenu->addSeparator();

    QMenu* help = m_trayMenu->addMenu(QStringLiteral("Segítség"));
    help->setObjectName(QStringLiteral("mniHelp"));
    help->menuAction()->setObjectName(QStringLiteral("mniHelpMenu"));
    add(help, "mniHelpUsage", QStringLiteral("Program használata"), &TfrmFiscora::mniHelpUsageClick);
    QAction* news = help->addAction(QStringLiteral("Online számla hírek"));
    news->setObjectName(QStringLiteral("mniNews"));
    // Without an address of its own the news come from the authority's site, whose front page
    // carries them.
    connect(news, &QAction::triggered, this, [this] { openUrlSetting("NEWS_URL", kPublicSiteUrl); });
    QAction* site = help->addAction(QStringLiteral("NAV Online számla weboldal"));
    site->setObjectName(QStringLiteral("mniNavWebsite"));
    connect(site, &QAction::triggered, this, [this] { openUrlSetting("NAV_WEBSITE_URL", kPublicSiteUrl); });
    help->addSeparator();
    add(help,
        "mniCommunicationTest",
        QStringLiteral("Kommunikáció teszt"),
        &TfrmFiscora::mniCommunicationTestClick);
    help->addSeparator();
    add(help, "mniAbout", QStringLiteral("Névjegy"), &TfrmFiscora::mniAboutClick);
    // Entries whose address is not configured are shown disabled.
    connect(help, &QMenu::aboutToShow, this, [this, news] {
        // Checked at each opening of the submenu instead of once when it is built, so the state
        // follows the setting while the program runs.
        news->setEnabled(!m_dm.ReadSettingText("USER", "NEWS_URL", kPublicSiteUrl).empty());
    });

    m_trayMenu->addSeparator();
    add(m_trayMenu, "mniClose", QStringLiteral("Program bezárása"), &TfrmFiscora::mniCloseClick);
}

void TfrmFiscora::buildTray()
{
    // On this path m_tray stays null. The other methods test that pointer to choose between tray
    // and window behaviour.
    if (!m_options.useTray || !QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the menu is reached from the window itself.
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            m_trayMenu->popup(mapToGlobal(at));
        });
        return;
    }
    // The icon starts with the not-ready picture, and setTrayImage replaces it when the state
    // changes.
    m_tray = new QSystemTrayIcon(trayIcon(false), this);
    m_tray->setObjectName(QStringLiteral("trayIcon"));
    m_tray->setToolTip(QStringLiteral("Fiscora"));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            mniShowMainFormClick();
    });
    // A click on the message ends the balloon early, so the timer that would mark its end is no
    // longer needed.
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
        m_balloonTimer.stop();
        m_balloonShowing = false;
    });
    m_tray->show();
}

// ---- the list ---------------------------------------------------------------------------------

InvoiceListFilter TfrmFiscora::currentFilter() const
{
    InvoiceListFilter filter;
    switch (m_periodButtons->checkedId()) {
    case 1:
        filter.period = ListPeriod::Last7Days;
        break;
    case 2:
        filter.period = ListPeriod::Last30Days;
        break;
    case 3:
        filter.period = ListPeriod::All;
        break;
    // Covers id 0 and also -1, which the group returns when no button is checked.
    default:
        filter.period = ListPeriod::Today;
        break;
    }
    const int issuer = m_cbbFilterTaxNumber->currentIndex();
    // Entry 0 sets no tax number and so stands for all issuers. The test also keeps out -1, the
    // index of an empty box, and an index beyond the entries. With 4 entries, index 2 takes the
    // tax number of entries[2].
    if (issuer > 0 && static_cast<std::size_t>(issuer) < m_issuerFilter.entries.size())
        filter.taxNumber = m_issuerFilter.entries[static_cast<std::size_t>(issuer)].taxNumber;
    return filter;
}

void TfrmFiscora::RefreshInvoiceList(bool rebuild)
{
    try {
        // A closed model is opened even when only a refresh was asked for. The filter and the
        // current time are handed over only on this branch, so a changed period or issuer needs
        // rebuild set to true.
        if (rebuild || !m_model->isOpen()) {
            m_model->open(invoiceListSelection(currentFilter(), nowUtc()));
        } else {
            // The row the user stands on and the scroll position survive a plain re-run.
            const QModelIndex current = m_dbgLog->currentIndex();
            // The id is taken before the re-run, because new invoices can move the row to another
            // number. 0 stands for no current row.
            const std::int64_t currentId = current.isValid() ? m_model->idAt(current.row()) : 0;
            const int scrolled = m_dbgLog->verticalScrollBar()->value();
            m_model->rerun();
            const int row = currentId != 0 ? m_model->rowOfId(currentId) : -1;
            if (row >= 0)
                m_dbgLog->selectRow(row);
            // Set after selectRow, which may itself scroll to the selected row. If the list has
            // become shorter, the scroll bar limits the value to its range.
            m_dbgLog->verticalScrollBar()->setValue(scrolled);
        }
        fitColumns();
    } catch (const std::exception& e) {
        // A list that cannot be read ends the program after the message. If a tick is running,
        // endProgram puts the end off until it has finished.
        m_dm.showError(e.what());
        endProgram();
    }
}

void TfrmFiscora::fitColumns()
{
    // Cells and titles can have different fonts, so each is measured with its own metrics and the
    // wider result counts. This runs after each successful refresh, so a width the user has
    // dragged is replaced by the fitted one.
    const QFontMetrics cells(m_dbgLog->font());
    const QFontMetrics titles(m_dbgLog->horizontalHeader()->font());
    for (int column = 0; column < InvoiceListModel::kColumnCount; ++column) {
        int width = titles.horizontalAdvance(InvoiceListModel::columnTitle(column));
        for (const QString& text : m_model->widestTexts(column))
            width = std::max(width, cells.horizontalAdvance(text));
        m_dbgLog->setColumnWidth(column, width + kColumnPadding);
    }
}

void TfrmFiscora::refreshInvoiceList()
{
    // Unlike RefreshInvoiceList, whose name differs only in the first letter, this refills the
    // issuer box first, so that issuers new to the store appear in it.
    FillTaxNumberFilter();
    RefreshInvoiceList(false);
}

void TfrmFiscora::FillTaxNumberFilter()
{
    // Clearing, filling and selecting would each be able to emit currentIndexChanged and reopen
    // the list with a half-filled box.
    const QSignalBlocker quiet(m_cbbFilterTaxNumber);
    // Saved before clear(), which resets the box's index.
    m_issuerFilter.selected = m_cbbFilterTaxNumber->currentIndex();
    // A failure has been shown; the entries added so far stay.
    m_dm.FillIssuerFilter(m_issuerFilter);
    m_cbbFilterTaxNumber->clear();
    for (const store::IssuerFilterEntry& entry : m_issuerFilter.entries)
        m_cbbFilterTaxNumber->addItem(QString::fromStdString(entry.label));
    // A position that no longer exists falls back to entry 0: with 3 entries, a selection of 5
    // becomes 0.
    if (m_issuerFilter.selected < 0 || m_issuerFilter.selected >= m_cbbFilterTaxNumber->count())
        m_issuerFilter.selected = 0;
    m_cbbFilterTaxNumber->setCurrentIndex(m_issuerFilter.selected);
    // Entry 0 means all issuers, so two entries stand for a single issuer and leave nothing to
    // choose. The box is usable from three entries up.
    m_cbbFilterTaxNumber->setEnabled(m_cbbFilterTaxNumber->count() > 2);
}

void TfrmFiscora::moveToFirstRow()
{
    if (m_model->rowCount() > 0) {
        m_dbgLog->selectRow(0);
        m_dbgLog->scrollToTop();
    }
}

// ---- status strip and balloons -------------------------------------------------------------------

void TfrmFiscora::ShowHeaderStatus()
{
    if (m_dm.Ready()) {
        // There is no time before the first refresh, and the strip then shows a dash.
        const auto lastScan = m_cycle.lastRefreshTime();
        const std::string when = lastScan ? formatLocalDisplay(*lastScan) : std::string("-");
        setBackground(m_pnlStatusSum, kReadyColour);
        m_lblHeadStatus->setText(
            QStringLiteral("XML számlák helye: [%1] | Utolsó frissítés: [%2]")
                .arg(QString::fromStdString(m_dm.xmlPath()), QString::fromStdString(when)));
    } else {
        const QString message = QString::fromStdString(m_dm.ReadinessMessage());
        setBackground(m_pnlStatusSum, kNotReadyColour);
        m_lblHeadStatus->setText(message);
        // Shown again at each call for as long as the store is not ready, for 15 seconds each
        // time.
        ShowBalloon(QStringLiteral("Figyelmeztetés!"), message, BalloonKind::Error, 15);
    }
    // repaint() draws at once, while update() would wait for the event loop and show the new
    // status only after the caller's remaining work.
    m_pnlStatusSum->repaint();
}

void TfrmFiscora::ShowBalloon(const QString& title, const QString& text, BalloonKind kind, int seconds)
{
    const QString heading = title.left(kTitleLimit);
    const QString body = text.left(kTextLimit);
    m_balloonTimer.stop();
    // The tray shows the message only if its icon is visible; otherwise the strip inside the
    // window is used. showMessage expects milliseconds, so 15 seconds are passed as 15000.
    if (m_tray && m_tray->isVisible()) {
        m_tray->showMessage(heading, body, trayMessageIcon(kind), seconds * 1000);
    } else {
        // The strip is one line high, so line breaks become spaces.
        QString line = body;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_lblBalloon->setText(heading.isEmpty() ? line : heading + QStringLiteral(" ") + line);
        setBackground(m_pnlBalloon, balloonColour(kind));
        m_pnlBalloon->show();
    }
    m_balloonShowing = true;
    // start() also restarts a running timer, so a new balloon gets its full time even if an older
    // one was still showing. For a tray message the timeout merely clears the flag, as the strip
    // is already hidden.
    m_balloonTimer.start(seconds * 1000);
}

bool TfrmFiscora::ApplyWebServerSettings()
{
    return m_web->ApplyWebServerSettings();
}

// ---- tray icon ------------------------------------------------------------------------------------

void TfrmFiscora::setTrayImage(pipeline::TrayImage image)
{
    // Any image other than Ready counts as not ready. The icon is set only on a change, and the
    // state is remembered even without a tray.
    const bool ready = image == pipeline::TrayImage::Ready;
    if (ready == m_trayReady)
        return;
    m_trayReady = ready;
    if (m_tray)
        m_tray->setIcon(trayIcon(ready));
}

void TfrmFiscora::setTrayHint(std::string_view text)
{
    if (m_tray)
        m_tray->setToolTip(fromUtf8(text));
}

QString TfrmFiscora::trayToolTip() const
{
    return m_tray ? m_tray->toolTip() : QString();
}

// ---- the cycle and the end ------------------------------------------------------------------------

void TfrmFiscora::tmrHintTimer()
{
    // A tick without a result leaves this method at once: the timer is not started again here and
    // programEnd is not emitted.
    const auto interval = m_cycle.tick();
    if (!interval)
        return;
    // Set by endProgram when the end was asked for during the tick, for instance by the close
    // entry of the menu. The signal was held back then and is sent now that the tick has returned.
    if (m_endAfterTick) {
        emit programEnd();
        return;
    }
    if (!m_ending)
        m_tmrHint->start(static_cast<int>(interval->count()));
}

void TfrmFiscora::endProgram()
{
    // Set before anything else: from here on closeEvent lets the window close, and neither
    // tmrHintTimer nor the communication test starts the timer again.
    m_ending = true;
    m_tmrHint->stop();
    if (m_cycle.running()) {
        m_endAfterTick = true;
        return;
    }
    emit programEnd();
}

bool TfrmFiscora::showFromControlMessage()
{
    // Only a window that was hidden jumps to the first row; one already on screen keeps the row
    // the user stands on. The result tells the caller which case it was.
    const bool wasHidden = isHidden();
    if (wasHidden) {
        show();
        moveToFirstRow();
    }
    restoreAndRaise();
    return wasHidden;
}

void TfrmFiscora::restoreAndRaise()
{
    // raise() alone does not bring back a minimised window.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// ---- window events --------------------------------------------------------------------------------

void TfrmFiscora::closeEvent(QCloseEvent* event)
{
    if (m_ending) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window alive, so closing it with a tray icon present only hides
    // it and the cycle goes on.
    event->ignore();
    if (m_tray)
        hide();
    else
        mniCloseClick(); // without a tray a hidden window could not be reached again
}

void TfrmFiscora::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // With a tray icon, minimising hides the window. The hiding waits for the next pass of the
    // event loop, so it does not happen inside the handling of the state change. The minimised
    // flag is then removed so that the next show() brings up a normal window.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray)
        QTimer::singleShot(0, this, [this] {
            hide();
            setWindowState(windowState() & ~Qt::WindowMinimized);
        });
}

void TfrmFiscora::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Alt)
        update();
    QWidget::keyPressEvent(event);
}

void TfrmFiscora::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Centres the window only the first time, so later it reappears where the user left it.
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen* screen = this->screen()) {
        // The frame includes the title bar and borders, and the available area leaves out the
        // taskbar. On an area 1920 pixels wide, a frame of 800 starts at 560.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// ---- menu -----------------------------------------------------------------------------------------

void TfrmFiscora::logMenu(std::string_view entry)
{
    m_dm.WriteLog("MAIN_FORM", "MENU", "Entering the menu: " + std::string(entry));
}

void TfrmFiscora::mniShowMainFormClick()
{
    if (isHidden()) {
        show();
        logMenu("SHOW MAIN FORM");
        moveToFirstRow();
    }
    restoreAndRaise();
}

void TfrmFiscora::mniSettingsClick()
{
    // The tray menu can still be opened while the dialog is up, and the disabled entry keeps a
    // second settings dialog from being started from it.
    m_mniSettings->setEnabled(false);
    logMenu("SETTINGS");
    if (dialogs::openSettings(this, m_dm)) {
        m_model->setMarkWarning(m_dm.markWarning());
        // The repaint shows the new warning marks at once. The rows are not read again here; the
        // flag below only records that the list needs it.
        m_dbgLog->viewport()->update();
        m_dm.cycleFlags().listChanged = true;
        ApplyWebServerSettings();
    }
    m_mniSettings->setEnabled(true);
}

void TfrmFiscora::mniSaveWrongInvoicesClick()
{
    logMenu("SAVE WRONG INVOICES");
    // The result is empty when no file was chosen, and then nothing is saved.
    const auto archive =
        chooseArchivePath(this, pipeline::defaultWrongInvoicesFileName(nowUtc()), m_dm.saveZipPath());
    if (archive)
        pipeline::SaveWrongInvoices(m_dm, *archive);
}

void TfrmFiscora::mniViewLogClick()
{
    logMenu("VIEW LOG");
    m_mniViewLog->setEnabled(false);
    dialogs::openLogViewer(this, m_dm);
    m_mniViewLog->setEnabled(true);
}

void TfrmFiscora::mniHelpUsageClick()
{
    // The help page lies beside the program; its topic 1003 describes the main window.
    QUrl page = QUrl::fromLocalFile(QString::fromStdString((m_dm.programFolder() / "Fiscora.html").string()));
    // The fragment is set separately, because fromLocalFile would take a # as part of the file
    // name.
    page.setFragment(QStringLiteral("topic-1003"));
    QDesktopServices::openUrl(page);
}

void TfrmFiscora::openUrlSetting(const char* name, std::string_view fallback)
{
    // Strict mode makes a malformed address invalid instead of repairing it. Text without a scheme
    // fails the test below as well, so it opens nothing.
    const QUrl url(QString::fromStdString(m_dm.ReadSettingText("USER", name, fallback)), QUrl::StrictMode);
    // Only web addresses are opened, whatever the setting holds.
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
        QDesktopServices::openUrl(url);
}

void TfrmFiscora::mniCommunicationTestClick()
{
    // The timer is inactive during a tick, since it is a single shot. In that case it is not
    // started here, and tmrHintTimer does so when the tick is over.
    const bool wasRunning = m_tmrHint->isActive();
    // Must be read before stop(), after which the remaining time is -1. With 3000 ms left, the
    // next tick comes 3000 ms after the dialog closes, so the time spent in the dialog does not
    // count.
    const int remaining = m_tmrHint->remainingTime();
    m_tmrHint->stop();
    logMenu("COMMUNICATION TEST");
    dialogs::openCommunicationTest(this, m_dm);
    if (wasRunning && !m_ending)
        m_tmrHint->start(std::max(remaining, 0));
}

void TfrmFiscora::mniAboutClick()
{
    dialogs::openAbout(this, m_dm, m_options.fileVersion);
}

void TfrmFiscora::mniCloseClick()
{
    // Also reached from closeEvent when there is no tray icon; the close event has been ignored by
    // then, so any answer but Yes leaves the window open.
    const MessageAnswer answer = m_port.messageBox(
        "Ha kilép a programból a számlák nem kerülnek beküldésre!\r\nBiztos, hogy ki akar lépni?",
        store::kApplicationTitle,
        MessageIcon::Question,
        MessageButtons::YesNo,
        MessageAnswer::No);
    if (answer != MessageAnswer::Yes)
        return;
    // Logged before endProgram, which may emit programEnd before it returns.
    logMenu("CLOSE PROGRAM");
    endProgram();
}

void TfrmFiscora::dbgLogDblClick(const QModelIndex& index)
{
    if (!m_model->isOpen() || !index.isValid())
        return;
    // The row number is turned into the invoice's id here, because a later refresh can put another
    // invoice in that row.
    const std::int64_t id = m_model->idAt(index.row());
    logMenu("VIEW XML (" + std::to_string(id) + ")");
    dialogs::openXmlViewer(this, m_dm, id);
}

} // namespace fiscora::client::ui
