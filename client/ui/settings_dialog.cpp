/*
 * Runs the modal settings dialog. The first show loads the stored values and technical users into
 * the widgets and then tests the users one by one against the selected server. User edits change
 * only a working copy, whose indexes match the rows of the list; settings and users are stored
 * when OK has passed its checks. Two modes, editing a user and testing, decide which controls are
 * available, so the enabling routine has to run after either changes. Every way of closing ends in
 * one place, which logs the result and releases the users.
 */
#include "client/ui/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "client/nav/http_transport.h"
#include "client/store/tdm_main.h"
#include "client/ui/alert_page.h"
#include "client/ui/autostart_entry.h"
#include "client/ui/user_check.h"
#include "common/authority_endpoints.h"
#include "common/program_folder.h"
#include "common/text_codec.h"

namespace fiscora::client::ui {
namespace {

constexpr std::string_view kModule = "SETTINGS";
// The store holds one technical user per tax number; a second one is refused in the editor, where
// the entered data can still be corrected.
constexpr std::string_view kDuplicateTaxNumberText =
    "Ehhez az adószámhoz már tartozik technikai felhasználó a listában!\r\n"
    "Kérem, azt módosítsa, vagy adjon meg másik adószámot.";

// Used for an empty path as well, see paintXmlPath.
const QColor kPathPresent(0xFA, 0xFA, 0xFA);
const QColor kPathMissing(0xFF, 0x80, 0x80);

// An empty pattern means no validator and a maxLength of 0 keeps the limit of QLineEdit itself.
// The validator must match the whole text, so patterns here have to accept partly typed input too,
// which is why they count from 0. The edit owns its validator and the parent owns the edit.
QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& pattern = {}, int maxLength = 0)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (!pattern.isEmpty())
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

// Only the display is masked; text() still returns what was typed, which the save and test code
// needs.
QLineEdit* secretEdit(QWidget* parent, const char* name, int maxLength = 0)
{
    QLineEdit* edit = lineEdit(parent, name, {}, maxLength);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// With auto-default off, a focused button does not take over the role of default button, so Enter
// keeps meaning btnOk, which the constructor marks with setDefault.
QPushButton* button(QWidget* parent, const char* name, const QString& caption)
{
    auto* push = new QPushButton(caption, parent);
    push->setObjectName(name);
    push->setAutoDefault(false);
    return push;
}

// The button has no caption, so the tip also serves as its name for screen readers.
QPushButton* iconButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const QString& tip)
{
    QPushButton* push = button(parent, name, {});
    push->setIcon(parent->style()->standardIcon(icon));
    push->setToolTip(tip);
    push->setAccessibleName(tip);
    return push;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

} // namespace

SettingsDialogEnvironment SettingsDialogEnvironment::system()
{
    // The values are matched by position, so they must follow the order of the struct's fields.
    // Swapping the two base URLs would still compile and would turn the production and test
    // servers round.
    return {std::string(kProductionBaseUrl),
            std::string(kTestBaseUrl),
            executablePath(),
            autostartEntryPath(),
            systemFolderChooser()};
}

// Only builds and connects the widgets. Stored values come in with FormShow on the first show, so
// a dialog that has been constructed but not shown holds no settings yet.
TfrmSettings::TfrmSettings(store::TdmMain& dm,
                           UserPort& port,
                           SettingsDialogEnvironment environment,
                           QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
    , m_port(port)
    , m_environment(std::move(environment))
{
    setObjectName("frmSettings");
    setWindowTitle(QStringLiteral("Fiscora - Beállítások"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(makeDialogHeader(
        this, QStringLiteral("Beállítások"), {.picture = QStyle::SP_FileDialogContentsView}));

    pgcMain = new QTabWidget(this);
    pgcMain->setObjectName("pgcMain");
    tabUsers = new QWidget(pgcMain);
    tabUsers->setObjectName("tabUsers");
    tabWebServer = new QWidget(pgcMain);
    tabWebServer->setObjectName("tabWebServer");
    tabOther = new QWidget(pgcMain);
    tabOther->setObjectName("tabOther");
    buildUsersPage(tabUsers);
    buildWebServerPage(tabWebServer);
    buildOtherPage(tabOther);
    // This page has to stay at index 0: UpdateEditorButtons locks the pages from index 1 up while
    // a user is being edited.
    pgcMain->addTab(tabUsers, QStringLiteral("Technikai felhasználók"));
    pgcMain->addTab(tabWebServer, QStringLiteral("Webszerver"));
    pgcMain->addTab(tabOther, QStringLiteral("Egyéb"));
    tabAlerts = new AlertPage(m_dm, m_port, pgcMain);
    pgcMain->addTab(tabAlerts, QStringLiteral("Értesítések"));
    auto* pages = new QHBoxLayout;
    pages->setContentsMargins(8, 0, 8, 0);
    pages->addWidget(pgcMain);
    layout->addLayout(pages, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 8, 0);
    btnOk = button(this, "btnOk", QStringLiteral("Rendben"));
    btnOk->setDefault(true);
    btnCancel = button(this, "btnCancel", QStringLiteral("Mégsem"));
    footer->addStretch(1);
    footer->addWidget(btnOk);
    footer->addWidget(btnCancel);
    layout->addLayout(footer);

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Connected after the pages were added, because adding the first page already emits
    // currentChanged.
    connect(pgcMain, &QTabWidget::currentChanged, this, [this](int index) { pgcMainChanged(index); });
    resize(720, 520);
}

TfrmSettings::~TfrmSettings() = default;

void TfrmSettings::buildUsersPage(QWidget* page)
{
    auto* layout = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    lstTAXNumbers = new QListWidget(page);
    lstTAXNumbers->setObjectName("lstTAXNumbers");
    left->addWidget(lstTAXNumbers, 1);
    lblUserTest = new QLabel(QStringLiteral("A technikai felhasználók ellenőrzése folyamatban..."), page);
    lblUserTest->setObjectName("lblUserTest");
    lblUserTest->setWordWrap(true);
    lblUserTest->hide();
    left->addWidget(lblUserTest);
    auto* buttons = new QHBoxLayout;
    btnNew = iconButton(page, "btnNew", QStyle::SP_FileIcon, QStringLiteral("Új technikai felhasználó"));
    btnEdit = iconButton(page, "btnEdit", QStyle::SP_FileDialogContentsView, QStringLiteral("Módosítás"));
    btnDelete = iconButton(page, "btnDelete", QStyle::SP_TrashIcon, QStringLiteral("Törlés"));
    buttons->addWidget(btnNew);
    buttons->addWidget(btnEdit);
    buttons->addWidget(btnDelete);
    buttons->addStretch(1);
    left->addLayout(buttons);
    layout->addLayout(left, 5);

    grpEdit = new QGroupBox(page);
    grpEdit->setObjectName("grpEdit");
    auto* form = new QFormLayout(grpEdit);
    // Accepts up to eight digits or hyphens, including the empty text so that typing can begin. A
    // missing number is refused later, in btnUpdateClick.
    dfTaxNumber = lineEdit(grpEdit, "dfTaxNumber", QStringLiteral("[-0-9]{0,8}"), 8);
    dfTaxNumber->setPlaceholderText(QStringLiteral("Adószám (11111111)"));
    dfTaxNumber->setToolTip(QStringLiteral("Adószám (11111111)"));
    dfSupplierName = lineEdit(grpEdit, "dfSupplierName", {}, 25);
    dfUsername = lineEdit(grpEdit, "dfUsername");
    dfPassword = secretEdit(grpEdit, "dfPassword");
    dfXMLKey = secretEdit(grpEdit, "dfXMLKey");
    dfXMLPublicKey = secretEdit(grpEdit, "dfXMLPublicKey");
    form->addRow(QStringLiteral("Adószám "), dfTaxNumber);
    form->addRow(QStringLiteral("Cég neve"), dfSupplierName);
    form->addRow(QStringLiteral("Felhasználónév"), dfUsername);
    form->addRow(QStringLiteral("Jelszó"), dfPassword);
    form->addRow(QStringLiteral("XML aláíró kulcs"), dfXMLKey);
    form->addRow(QStringLiteral("XML csere kulcs"), dfXMLPublicKey);
    auto* editorButtons = new QHBoxLayout;
    btnUpdate = button(grpEdit, "btnUpdate", QStringLiteral("Mentés"));
    btnUndo = button(grpEdit, "btnUndo", QStringLiteral("Mégsem"));
    editorButtons->addStretch(1);
    editorButtons->addWidget(btnUpdate);
    editorButtons->addWidget(btnUndo);
    form->addRow(editorButtons);
    layout->addWidget(grpEdit, 6);

    connect(btnNew, &QPushButton::clicked, this, [this] { btnNewClick(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnUpdate, &QPushButton::clicked, this, [this] { btnUpdateClick(); });
    connect(btnUndo, &QPushButton::clicked, this, [this] { btnUndoClick(); });
}

void TfrmSettings::buildWebServerPage(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    grpWebServer = new QGroupBox(QStringLiteral("Webszerver engedélyezése "), page);
    grpWebServer->setObjectName("grpWebServer");
    grpWebServer->setCheckable(true); // clear: the fields inside are disabled
    auto* form = new QFormLayout(grpWebServer);
    // The pattern limits only the form: five digits reach 99999, while TCP ports end at 65535. The
    // number itself goes to checkWebServerValues when OK is pressed.
    dfWebServerPort = lineEdit(grpWebServer, "dfWebServerPort", QStringLiteral("[0-9]{0,5}"), 5);
    // The letters are placed inside a regular expression character class, so kWebUserLetters must
    // be written in that syntax; a stray closing bracket would end the class early.
    dfWebServerUser = lineEdit(
        grpWebServer, "dfWebServerUser", QStringLiteral("[%1]{0,24}").arg(qtText(kWebUserLetters)), 24);
    dfWebServerPassword = secretEdit(grpWebServer, "dfWebServerPassword", 24);
    form->addRow(QStringLiteral("Port:"), dfWebServerPort);
    form->addRow(QStringLiteral("Felhasználó:"), dfWebServerUser);
    form->addRow(QStringLiteral("Jelszó:"), dfWebServerPassword);
    layout->addWidget(grpWebServer);
    auto* note = new QLabel(QStringLiteral("A webszerver a helyi hálózaton szolgálja ki a számlák listáját, "
                                           "ezért engedélyezve felhasználónév és jelszó szükséges."),
                            page);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
}

void TfrmSettings::buildOtherPage(QWidget* page)
{
    auto* form = new QFormLayout(page);
    auto* pathRow = new QHBoxLayout;
    dfXMLPath = lineEdit(page, "dfXMLPath");
    // The path cannot be typed; the user changes it through the folder chooser or the restore
    // button. That is also why the label's buddy is the button and not this field.
    dfXMLPath->setReadOnly(true);
    btnXMLPath = button(page, "btnXMLPath", QStringLiteral("..."));
    btnXMLPath->setFixedWidth(btnXMLPath->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    btnXMLPath->setToolTip(QStringLiteral("Mappa kiválasztása"));
    pathRow->addWidget(dfXMLPath, 1);
    pathRow->addWidget(btnXMLPath);
    auto* pathLabel = new QLabel(QStringLiteral("Számlák &útvonala:"), page);
    pathLabel->setBuddy(btnXMLPath);
    form->addRow(pathLabel, pathRow);

    cbbServerURI = new QComboBox(page);
    cbbServerURI->setObjectName("cbbServerURI");
    auto* uriLabel = new QLabel(QStringLiteral("NAV &szerver:"), page);
    uriLabel->setBuddy(cbbServerURI);
    form->addRow(uriLabel, cbbServerURI);

    cbbCommunicationInterface = new QComboBox(page);
    cbbCommunicationInterface->setObjectName("cbbCommunicationInterface");
    // The row index is the stored value: dialogValues writes currentIndex() as commInterface.
    // Reordering these two items would change the meaning of settings already saved.
    cbbCommunicationInterface->addItem(qtText(nav::connectionTypeDisplayName(nav::TConnectionType::WinINet)));
    cbbCommunicationInterface->addItem(qtText(nav::connectionTypeDisplayName(nav::TConnectionType::WinHTTP)));
    form->addRow(QStringLiteral("Komm. interface:"), cbbCommunicationInterface);

    cbbApiVersion = new QComboBox(page);
    cbbApiVersion->setObjectName("cbbApiVersion");
    // The item texts are data, not just captions: dialogValues stores the current text as the API
    // version, testUser passes it on, and FormShow compares the stored version with "3.0".
    cbbApiVersion->addItem(QStringLiteral("1.0"));
    cbbApiVersion->addItem(QStringLiteral("3.0"));
    auto* versionLabel = new QLabel(QStringLiteral("&API verzió:"), page);
    versionLabel->setBuddy(cbbApiVersion);
    form->addRow(versionLabel, cbbApiVersion);

    tbServerTimeout = new QSlider(Qt::Horizontal, page);
    tbServerTimeout->setObjectName("tbServerTimeout");
    // The slider clamps what it is given, so a stored timeout of 60 appears as 20 and is saved as
    // 20 on OK.
    tbServerTimeout->setRange(5, 20);
    tbServerTimeout->setPageStep(5);
    tbServerTimeout->setTickPosition(QSlider::TicksBelow);
    tbServerTimeout->setTickInterval(5);
    lblServerTimeout = new QLabel(QStringLiteral("&Időtúllépés:"), page);
    lblServerTimeout->setObjectName("lblServerTimeout");
    lblServerTimeout->setBuddy(tbServerTimeout);
    form->addRow(lblServerTimeout, tbServerTimeout);

    chkPopupMessage = checkBox(page, "chkPopupMessage", QStringLiteral("&Felugró értesítések engedélyezése"));
    chkStartWithSystem = checkBox(
        page, "chkStartWithSystem", QStringLiteral("Fiscora program indítása a &rendszer indulásakor"));
    chkStartMinimized =
        checkBox(page, "chkStartMinimized", QStringLiteral("Indítás &minimalizálva a tálcán"));
    chkMarkWarning = checkBox(page,
                              "chkMarkWarning",
                              QStringLiteral("&Befogadott, de figyelmeztetést tartalmazó számlák jelölése"));
    for (QCheckBox* box : {chkPopupMessage, chkStartWithSystem, chkStartMinimized, chkMarkWarning})
        form->addRow(box);
    btnRestoreDefault =
        button(page, "btnRestoreDefault", QStringLiteral("Alapértelmezett adatok visszaállítása"));
    form->addRow(btnRestoreDefault);

    connect(btnXMLPath, &QPushButton::clicked, this, [this] { btnXMLPathClick(); });
    connect(btnRestoreDefault, &QPushButton::clicked, this, [this] { btnRestoreDefaultClick(); });
    connect(tbServerTimeout, &QSlider::valueChanged, this, [this](int position) {
        tbServerTimeoutChange(position);
    });
}

void TfrmSettings::showEvent(QShowEvent* event)
{
    // Show events can come again, for instance after the window was hidden. The flag lets the
    // loading happen once, so a later event does not overwrite the user's edits.
    QDialog::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    FormShow();
    // The exchanges run once the window is on the screen, so that it paints while they wait.
    m_testPending = true;
    // A zero timer fires when control is back in the event loop. With this object as context the
    // call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] {
        TestTechnicalUsers();
        m_testPending = false;
    });
}

// Puts every control into its starting state from the store. The mode fields are reset first and
// UpdateEditorButtons runs only after the user list is filled, because it depends on the row count
// and on whether loading succeeded.
void TfrmSettings::FormShow()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    pgcMain->setCurrentWidget(tabUsers);
    m_editing = false;
    m_editIndex = -1;
    ClearUserEditor();
    EnableUserEditor(false);

    const SettingsValues values = loadSettingsValues(m_dm);
    dfXMLPath->setText(qtText(values.xmlPath));
    paintXmlPath();
    // This box shows whether the autostart entry really names this program; it does not come from
    // the stored settings.
    chkStartWithSystem->setChecked(
        autostartEntryNames(m_environment.autostartEntry, m_environment.programPath));
    chkStartMinimized->setChecked(values.startMinimized);
    // Combo rows and m_environments stay parallel: selectedEnvironmentUrl uses the row as an index
    // into this list.
    m_environments = environmentChoices(values.serverUri, m_environment.productionUrl, m_environment.testUrl);
    cbbServerURI->clear();
    for (const auto& choice : m_environments)
        cbbServerURI->addItem(qtText(choice.label));
    // Remembered so that btnOkClick can tell whether the user picked another environment.
    m_shownEnvironment = environmentIndex(m_environments, values.serverUri);
    cbbServerURI->setCurrentIndex(m_shownEnvironment);
    // Any value other than 0 selects the second row and is written back as 1 on OK.
    cbbCommunicationInterface->setCurrentIndex(values.commInterface != 0 ? 1 : 0);
    // Any stored version other than "3.0" appears as "1.0", and OK then saves "1.0".
    cbbApiVersion->setCurrentIndex(values.apiVersion == "3.0" ? 1 : 0);

    lstTAXNumbers->clear();
    m_users.clear();
    // A false result may leave a partial list in m_users. The users are still shown, but
    // m_usersLoaded then keeps the list from being edited and from being written back.
    m_usersLoaded = m_dm.LoadTechnicalUsers(m_users);
    for (const auto& user : m_users)
        lstTAXNumbers->addItem(qtText(user.label()));
    if (lstTAXNumbers->count() > 0)
        lstTAXNumbers->setCurrentRow(0);

    tbServerTimeout->setValue(values.serverTimeout);
    // setValue emits valueChanged only when the position changes. With a stored timeout of 5,
    // where the slider already stands, the label would get no number without this call.
    tbServerTimeoutChange(tbServerTimeout->value());
    chkPopupMessage->setChecked(values.popupMessage);
    chkMarkWarning->setChecked(values.markWarning);
    UpdateEditorButtons();

    grpWebServer->setChecked(values.webServerEnabled);
    dfWebServerPort->setText(QString::number(values.webServerPort));
    dfWebServerUser->setText(qtText(values.webServerUser));
    dfWebServerPassword->setText(qtText(values.webServerPassword));
    tabAlerts->load();
    // Restored before the warning below, so the message box does not open under the wait cursor.
    QApplication::restoreOverrideCursor();

    if (!m_usersLoaded)
        m_port.messageBox(
            "A technikai felhasználók adatai nem olvashatók be teljesen (más gépen titkosított vagy "
            "sérült adat).\r\nA felhasználók listája ezért nem módosítható, és változatlan marad.",
            store::kApplicationTitle,
            MessageIcon::Warning);
}

// Calls must come in pairs, true then false: override cursors form a stack, and an unmatched call
// would leave the busy cursor on or remove one set elsewhere.
void TfrmSettings::setTesting(bool testing)
{
    m_testing = testing;
    lblUserTest->setVisible(testing);
    if (testing)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    UpdateEditorButtons();
}

// Tests with the server and API version now selected in the dialog, not the stored ones, so a
// choice can be tried before OK.
bool TfrmSettings::testUser(const store::TechnicalUser& user)
{
    return TestTechnicalUser(user,
                             selectedEnvironmentUrl(),
                             utf8Text(cbbApiVersion->currentText()),
                             m_dm.softwareIdentity(),
                             &m_port);
}

void TfrmSettings::TestTechnicalUsers()
{
    // This runs from a timer, and the dialog may have been closed in the meantime; done() has then
    // already released the users.
    if (m_closed || m_users.empty())
        return;
    setTesting(true);
    // One after another, in the list's order; the window keeps painting while each one waits.
    for (std::size_t i = 0; i < m_users.size() && !m_closed; ++i) {
        // Events can be handled while the exchange waits, which is why the loop looks at m_closed
        // again before each user.
        const bool ok = testUser(m_users[i]);
        if (QListWidgetItem* item = lstTAXNumbers->item(static_cast<int>(i)))
            item->setText(qtText(testedUserLabel(m_users[i], ok)));
    }
    setTesting(false);
}

// Derives the state of the controls from m_editing, m_testing and m_usersLoaded. After "new" is
// pressed, for example, idle is false: the list, its three buttons, OK and Cancel are locked and
// the editor opens. If the users could not be read whole, rows can still be selected but not
// changed.
void TfrmSettings::UpdateEditorButtons()
{
    const bool idle = !m_editing && !m_testing;
    const bool listEditable = idle && m_usersLoaded;
    lstTAXNumbers->setEnabled(idle);
    btnNew->setEnabled(listEditable);
    btnEdit->setEnabled(listEditable && lstTAXNumbers->count() > 0);
    btnDelete->setEnabled(listEditable && lstTAXNumbers->count() > 0);
    // During a test the editor is locked even if a user is being edited. When the test ends,
    // m_editing is still set, so the fields open again with their contents.
    EnableUserEditor(m_editing && !m_testing);
    btnOk->setEnabled(idle);
    btnCancel->setEnabled(idle);
    // Keeps the server fixed during a test run, so all users in it are tried against the same one.
    cbbServerURI->setEnabled(!m_testing);
    for (int page = 1; page < pgcMain->count(); ++page)
        pgcMain->setTabEnabled(page, !m_editing);
}

void TfrmSettings::ClearUserEditor()
{
    for (QLineEdit* field : {dfTaxNumber, dfSupplierName, dfUsername, dfPassword, dfXMLKey, dfXMLPublicKey})
        field->clear();
}

void TfrmSettings::EnableUserEditor(bool enabled)
{
    // The search is recursive, so labels and the save and undo buttons inside the group follow the
    // fields.
    for (QWidget* control : grpEdit->findChildren<QWidget*>())
        control->setEnabled(enabled);
}

void TfrmSettings::pgcMainChanged(int index)
{
    // While a user is being entered the page stays.
    if (m_editing && index != pgcMain->indexOf(tabUsers)) {
        // Switching back would emit currentChanged again; the blocker keeps this handler from
        // being entered a second time.
        const QSignalBlocker blocker(pgcMain);
        pgcMain->setCurrentWidget(tabUsers);
    }
}

void TfrmSettings::btnNewClick()
{
    // No index means a new user: btnUpdateClick appends instead of replacing, and its duplicate
    // check treats any match as another user.
    m_editIndex = -1;
    m_editing = true;
    ClearUserEditor();
    UpdateEditorButtons();
    // The focus comes last because a disabled field cannot take it; UpdateEditorButtons has just
    // enabled the editor.
    dfTaxNumber->setFocus();
}

void TfrmSettings::btnEditClick()
{
    const int row = lstTAXNumbers->currentRow();
    // currentRow() is -1 when no row is selected.
    if (row < 0 || row >= static_cast<int>(m_users.size()))
        return;
    // The index stays valid until saving or undoing, since the list and its delete button are
    // locked while m_editing is set.
    m_editIndex = row;
    const store::TechnicalUser& user = m_users[static_cast<std::size_t>(row)];
    dfTaxNumber->setText(qtText(user.taxNumber));
    dfSupplierName->setText(qtText(user.supplierName));
    dfUsername->setText(qtText(user.username));
    dfPassword->setText(qtText(user.password));
    dfXMLKey->setText(qtText(user.xmlKey));
    dfXMLPublicKey->setText(qtText(user.xmlPublicKey));
    m_editing = true;
    UpdateEditorButtons();
    dfTaxNumber->setFocus();
}

void TfrmSettings::btnUndoClick()
{
    // The fields are the only place that holds unsaved input, so clearing them is the whole undo;
    // m_users has not been touched.
    m_editing = false;
    m_editIndex = -1;
    ClearUserEditor();
    UpdateEditorButtons();
    lstTAXNumbers->setFocus();
}

// Saves the editor into the working copy in four steps: required fields, duplicate tax number, a
// live test, then append or replace. Each early return leaves m_editing set, so the typed data
// stays for correction.
void TfrmSettings::btnUpdateClick()
{
    // The order decides which gap is reported first. The company name is not listed, so it may
    // stay empty.
    const struct
    {
        QLineEdit* field;
        const char* message;
    } required[] = {
        {dfTaxNumber, "Az adószám megadása kötelező!"},
        {dfUsername, "A felhasználó név megadása kötelező!"},
        {dfPassword, "A jelszó megadása kötelező!"},
        {dfXMLKey, "Az XML aláíró kulcs megadása kötelező!"},
        {dfXMLPublicKey, "Az XML csere kulcs megadása kötelező!"},
    };

    for (const auto& r : required) {
        if (r.field->text().trimmed().isEmpty()) {
            m_port.messageBox(r.message, store::kApplicationTitle, MessageIcon::Error);
            r.field->setFocus();
            return;
        }
    }
    // A user may keep its own number. When row 2 is edited, a match at row 2 passes and a match at
    // row 0 is refused; for a new user m_editIndex is -1, so every match is refused.
    if (const int other = listedTaxNumber(utf8Text(dfTaxNumber->text()));
        other >= 0 && other != m_editIndex) {
        m_port.messageBox(kDuplicateTaxNumberText, store::kApplicationTitle, MessageIcon::Error);
        dfTaxNumber->setFocus();
        return;
    }
    // Filled by position, so the order must follow the fields of TechnicalUser; nearly all are
    // plain texts that the compiler could not tell apart.
    const store::TechnicalUser user{utf8Text(dfTaxNumber->text()),
                                    utf8Text(dfSupplierName->text()),
                                    utf8Text(dfUsername->text()),
                                    utf8Text(dfPassword->text()),
                                    utf8Text(dfXMLKey->text()),
                                    utf8Text(dfXMLPublicKey->text())};
    setTesting(true);
    const bool ok = testUser(user);
    setTesting(false);
    // A failed test does not forbid saving, because the server may simply be out of reach. The
    // user decides, and the default answer No goes back to the editor.
    if (!ok
        && m_port.messageBox(
               "Hibás felhasználói adatokat adott meg vagy \r\nhiba történt a NAV szerverével történő "
               "kommunikációban!\r\nSzeretné hogy a megadott adatok elmentésre kerüljenek?",
               store::kApplicationTitle,
               MessageIcon::Warning,
               MessageButtons::YesNo,
               MessageAnswer::No)
               != MessageAnswer::Yes)
        return;

    const QString label = qtText(testedUserLabel(user, ok));
    // An index outside the list, in practice -1 for a new user, appends; otherwise the entry and
    // its row are replaced together.
    if (m_editIndex < 0 || m_editIndex >= static_cast<int>(m_users.size())) {
        m_users.push_back(user);
        lstTAXNumbers->addItem(label);
        lstTAXNumbers->setCurrentRow(lstTAXNumbers->count() - 1);
        // The log row names only the tax number; the password and keys are kept out of it.
        m_dm.WriteLog(kModule, "NAV_USER", "Add new user: " + user.taxNumber);
    } else {
        m_users[static_cast<std::size_t>(m_editIndex)] = user;
        lstTAXNumbers->item(m_editIndex)->setText(label);
        m_dm.WriteLog(kModule, "NAV_USER", "Modify user: " + user.taxNumber);
    }
    m_editing = false;
    m_editIndex = -1;
    ClearUserEditor();
    UpdateEditorButtons();
}

// Compares the exact text and returns the first match, or -1 when there is none. The result can be
// compared with m_editIndex because both count in the same list.
int TfrmSettings::listedTaxNumber(const std::string& taxNumber) const
{
    for (std::size_t i = 0; i < m_users.size(); ++i) {
        if (m_users[i].taxNumber == taxNumber)
            return static_cast<int>(i);
    }
    return -1;
}

void TfrmSettings::btnDeleteClick()
{
    const int row = lstTAXNumbers->currentRow();
    if (row < 0 || row >= static_cast<int>(m_users.size()))
        return;
    const std::string question = "Biztos, hogy törli a " + m_users[static_cast<std::size_t>(row)].supplierName
                                 + " cég technikai felhasználóját?";
    if (m_port.messageBox(question,
                          store::kApplicationTitle,
                          MessageIcon::Question,
                          MessageButtons::YesNo,
                          MessageAnswer::No)
        != MessageAnswer::Yes)
        return;
    // The entry and its row go together, or later rows would point at the wrong user. takeItem()
    // hands the item to the caller, hence the delete. The store is unchanged until OK, so Cancel
    // brings the user back.
    m_users.erase(m_users.begin() + row);
    delete lstTAXNumbers->takeItem(row);
    UpdateEditorButtons();
}

void TfrmSettings::paintXmlPath()
{
    const QString path = dfXMLPath->text();
    // An empty path counts as present; only a path that is set but is not an existing folder turns
    // red.
    paintBackground(dfXMLPath, path.isEmpty() || QFileInfo(path).isDir() ? kPathPresent : kPathMissing);
}

void TfrmSettings::btnXMLPathClick()
{
    const QString current = dfXMLPath->text();
    // Starts in the current folder if it still exists, otherwise in the program folder.
    const QString start =
        !current.isEmpty() && QFileInfo(current).isDir() ? current : qtText(m_dm.programFolderText());
    // Without a chooser the result is empty, just as when the user cancels, and the path stays.
    const QString chosen = m_environment.chooseFolder ? m_environment.chooseFolder(this, start) : QString();
    if (chosen.isEmpty())
        return;
    dfXMLPath->setText(chosen);
    paintXmlPath();
    m_dm.WriteLog(kModule, "CHANGE", "Select XML path: " + utf8Text(chosen));
}

// Changes only these widgets; the values are stored on OK. Users, web server, alerts, interface,
// API version and timeout are left alone. If another server was shown, the changed row makes
// btnOkClick ask about deleting the invoices.
void TfrmSettings::btnRestoreDefaultClick()
{
    dfXMLPath->clear();
    paintXmlPath();
    cbbServerURI->setCurrentIndex(0);
    chkPopupMessage->setChecked(true);
    chkStartWithSystem->setChecked(false);
    chkStartMinimized->setChecked(true);
    chkMarkWarning->setChecked(true);
    m_dm.WriteLog(kModule, "RESET", "Reset variables");
}

void TfrmSettings::tbServerTimeoutChange(int position)
{
    lblServerTimeout->setText(QStringLiteral("Időtullépés (%1 mp):").arg(position));
}

std::string TfrmSettings::selectedEnvironmentUrl() const
{
    const int index = cbbServerURI->currentIndex();
    // An empty combo box has index -1, and the production address is then used.
    if (index < 0 || index >= static_cast<int>(m_environments.size()))
        return m_environment.productionUrl;
    return m_environments[static_cast<std::size_t>(index)].baseUrl;
}

// Takes a snapshot of the widgets without storing anything, so btnOkClick can check the values
// first and save the same ones later.
SettingsValues TfrmSettings::dialogValues() const
{
    SettingsValues values;
    values.xmlPath = utf8Text(dfXMLPath->text());
    values.startMinimized = chkStartMinimized->isChecked();
    values.markWarning = chkMarkWarning->isChecked();
    values.serverUri = selectedEnvironmentUrl();
    values.commInterface = cbbCommunicationInterface->currentIndex();
    values.apiVersion = utf8Text(cbbApiVersion->currentText());
    values.serverTimeout = tbServerTimeout->value();
    values.popupMessage = chkPopupMessage->isChecked();
    values.webServerEnabled = grpWebServer->isChecked();
    bool portOk = false;
    const int port = dfWebServerPort->text().toInt(&portOk);
    // Text that is not a number becomes port 0: "8080" gives 8080, an empty field gives 0.
    values.webServerPort = portOk ? port : 0;
    values.webServerUser = utf8Text(dfWebServerUser->text());
    values.webServerPassword = utf8Text(dfWebServerPassword->text());
    return values;
}

// The page is brought forward before the focus is set, so the user lands on a field that can be
// seen.
void TfrmSettings::refuse(const std::string& message, QWidget* field, QWidget* page)
{
    m_port.messageBox(message, store::kApplicationTitle, MessageIcon::Error);
    pgcMain->setCurrentWidget(page);
    field->setFocus();
}

// Validates first and changes things afterwards: the web server and alert checks come before
// invoices may be deleted, so a refused value leaves the database untouched. The enabled state of
// the button is not enough as a guard, because accept() leads here too.
void TfrmSettings::btnOkClick()
{
    if (m_editing || m_testing)
        return;
    const SettingsValues values = dialogValues();
    if (const WebServerProblem problem = checkWebServerValues(values); !problem.message.empty()) {
        // WebServerProblem::field is an index into this array: 0 is the user, 1 the password and 2
        // the port.
        QWidget* fields[] = {dfWebServerUser, dfWebServerPassword, dfWebServerPort};
        refuse(problem.message, fields[problem.field], tabWebServer);
        return;
    }
    if (const auto alertProblem = tabAlerts->problem()) {
        refuse(*alertProblem, tabAlerts, tabAlerts);
        return;
    }
    // The row is compared with the one shown at the start, so changing it and changing it back
    // asks nothing. Answering No keeps the invoices but still saves the new server.
    if (cbbServerURI->currentIndex() != m_shownEnvironment
        && m_port.messageBox(
               "Ön megváltoztatta az Online számlázás környezetét!\r\nKívánja törölni az eddig "
               "beküldött számlákat az adatbázisból?\r\nEz a művelet nem vonható vissza!\r\n(Csak a "
               "helyi adatbázisból törlődnek az adatok, a NAV webes felületén továbbra is "
               "megmaradnak.)",
               store::kApplicationTitle,
               MessageIcon::Question,
               MessageButtons::YesNo,
               MessageAnswer::No)
               == MessageAnswer::Yes) {
        m_dm.cycleFlags().listChanged = true;
        // On failure the dialog closes here, before users or settings have been saved.
        if (!clearInvoicesForNewEnvironment(m_dm)) {
            done(QDialog::Rejected); // the program ends
            return;
        }
    }
    // A list that could not be read whole is not written back: that would drop the rest.
    // A list the store refuses keeps the dialog open with the user's edits; the store has shown why.
    if (m_usersLoaded && !m_dm.SaveTechnicalUsers(m_users))
        return;
    // Reached only after the users were stored or deliberately left alone. They go first because
    // that step can refuse and keep the dialog open, and the other settings must not be half saved
    // by then.
    saveSettingsValues(m_dm, values);
    tabAlerts->save();
    // Runs after the saves, so the check takes place with the new settings already in the store.
    m_dm.CheckReadiness();
    // The entry is brought in line with the box on every OK, even if the box was not changed.
    if (chkStartWithSystem->isChecked())
        writeAutostartEntry(m_environment.autostartEntry, m_environment.programPath);
    else
        removeAutostartEntry(m_environment.autostartEntry);
    // The base version is called on purpose: this class's own accept() would lead straight back
    // into btnOkClick.
    QDialog::accept();
}

// Sends any request to accept the dialog through the checks and saves of the OK button.
void TfrmSettings::accept()
{
    btnOkClick();
}

void TfrmSettings::reject()
{
    // Esc and the close box are refused like the footer's button while it is unavailable.
    if (m_editing || m_testing)
        return;
    // The base method calls the virtual done(), which does the logging and clean-up.
    QDialog::reject();
}

// Accepting and rejecting both end here. The flag makes the log row and the release of the users
// happen once, and it also stops the loop in TestTechnicalUsers. The users are released only now
// because btnOkClick has to store them first.
void TfrmSettings::done(int result)
{
    if (!m_closed) {
        m_closed = true;
        m_dm.WriteLog(kModule, "CLOSE", result == QDialog::Accepted ? "Exit and save" : "Exit without save");
        m_dm.FreeTechnicalUsers(m_users);
    }
    QDialog::done(result);
}

void TfrmSettings::keyPressEvent(QKeyEvent* event)
{
    // A press of Alt alone ends here. Other keys go on to QDialog, which turns Esc into reject()
    // and Enter into a click on the default button.
    if (event->key() == Qt::Key_Alt) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace fiscora::client::ui
