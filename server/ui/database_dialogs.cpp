/*
 * Builds two modal Qt dialogs in code: one edits the connection texts and VAT cases of a database,
 * the other loads company databases and lets the user tick those to import. In the first, a
 * changed code goes through vatCodeChanged and a changed reason straight to checkVatReasons, which
 * alone decides whether the OK button is enabled. setFields can fill the form because the
 * constructor has already built the rows, and fields reads them back. In the second, the path
 * combo box doubles as the working list of earlier paths: the constructor fills it, rememberPath
 * extends it and done writes it to the settings.
 */
#include "server/ui/database_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/text_codec.h"
#include "server/export/tdm_main.h"
#include "server/registry/cadastra_import.h"
#include "server/registry/server_config.h"

namespace fiscora::server::ui {

namespace {

// This and str below convert as UTF-8 in both directions, so accented texts survive the way from
// the settings to a field and back.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string str(const QString& text)
{
    return text.toStdString();
}

// The name is read as Latin-1, so it has to be plain ASCII to arrive unchanged. The parent given
// here is only the first owner: a layout on a group box later makes that group box the parent.
QLineEdit* makeEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// Passwords show one "*" per character.
QLineEdit* makePasswordEdit(const char* name, QWidget* parent)
{
    QLineEdit* edit = makeEdit(name, parent);
    edit->setEchoMode(QLineEdit::Password);
    // The property takes a character code, and 42 is "*"; the echo mode alone would show the mask
    // character of the current style.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    return edit;
}

QPushButton* makeButton(const char* name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumWidth(100);
    return button;
}

} // namespace

QWidget* makeWhiteHeaderPanel(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("pnlHeader"));
    // Without this a child widget lets its parent's background show through, and the white set
    // below would not be painted.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, Qt::white);
    header->setPalette(palette);
    header->setFixedHeight(55);
    return header;
}

QWidget* makeHeader(const QString& title, QWidget* parent)
{
    QWidget* header = makeWhiteHeaderPanel(parent);
    auto* label = new QLabel(title, header);
    label->setObjectName(QStringLiteral("lblHeader"));
    QFont font = label->font();
    // The label inherits its font from the dialog, so the dialogs' 10 points give a title of 14.
    font.setPointSize(font.pointSize() + 4);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #1f4e79;"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(label);
    layout->addStretch();
    return header;
}

TfrmEditDatabase::TfrmEditDatabase(QWidget* parent)
    : QDialog(parent)
    , m_dfServer(makeEdit("dfServer", this))
    , m_dfDatabase(makeEdit("dfDatabase", this))
    , m_dfUsername(makeEdit("dfUsername", this))
    , m_dfPassword(makePasswordEdit("dfPassword", this))
{
    setObjectName(QStringLiteral("frmEditDatabase"));
    setFont(QFont(QStringLiteral("Roboto Condensed"), 10));
    setWindowTitle(qs(std::string(registry::kApplicationTitle)));
    setModal(true);
    auto* group = new QGroupBox(QStringLiteral(" Adatbázis adatai "), this);
    group->setObjectName(QStringLiteral("grpDatabase"));
    auto* form = new QFormLayout(group);
    // Every field as wide as the database path, the masked password too.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Szerver"), m_dfServer);
    form->addRow(QStringLiteral("Adatbázis"), m_dfDatabase);
    form->addRow(QStringLiteral("Felhasználó"), m_dfUsername);
    form->addRow(QStringLiteral("Jelszó"), m_dfPassword);
    m_dfDatabase->setMinimumWidth(360);

    // Must exist before setVatCases runs at the end of the constructor, because checkVatReasons
    // switches this button without testing the pointer.
    m_btnOk = makeButton("btnOk", QStringLiteral("Rendben"), this);
    QPushButton* cancel = makeButton("btnExit", QStringLiteral("Mégsem"), this);
    // Enter in a text field presses the default button; while checkVatReasons keeps it disabled,
    // Enter does not accept the dialog either.
    m_btnOk->setDefault(true);
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnOk);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    // No margin at the left, top and right, so that the white header reaches the window's edges;
    // the body brings margins of its own.
    layout->setContentsMargins(0, 0, 0, 10);
    layout->addWidget(makeHeader(QStringLiteral("Adatbázis szerkesztése"), this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 0);
    body->addWidget(group);
    body->addWidget(makeVatCaseGroup());
    body->addLayout(buttons);
    layout->addLayout(body);
    // A dialog opened for a new database starts with the default cases even if setFields is not
    // called. This has to stay after makeVatCaseGroup, which creates the rows and the problem
    // label used here.
    setVatCases(registry::VatCaseTable());
}

// Lays out a header line, one line per VAT key and a last line for the problem text and the
// defaults button. It appends to m_vatCaseRows and is meant to run once per dialog: a second call
// would add the keys again.
QGroupBox* TfrmEditDatabase::makeVatCaseGroup()
{
    auto* group = new QGroupBox(QStringLiteral(" ÁFA-mentességi esetek (3.0-s számlaadat) "), this);
    group->setObjectName(QStringLiteral("grpVatCases"));
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Kulcs"), group), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Eset"), group), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Indoklás"), group), 0, 2);
    grid->setColumnStretch(2, 1);
    for (const std::string_view key : registry::vatCaseKeys()) {
        const std::string name(key);
        auto* label = new QLabel(qs(name), group);
        label->setObjectName(qs("lblVatKey" + name));
        auto* code = new QComboBox(group);
        code->setObjectName(qs("cbbVatCase" + name));
        bool outOfScopeStarted = false;
        for (const registry::VatCaseCode& c : registry::vatCaseCodes()) {
            // One separator goes in ahead of the first out-of-scope code, which splits the list
            // properly only while the table keeps its exempt codes first. The separator takes an
            // index itself: after six exempt codes it is item 6 and the next code item 7, so rows
            // are found by their data and not by their position in the table.
            if (c.outOfScope && !outOfScopeStarted) {
                code->insertSeparator(code->count());
                outOfScopeStarted = true;
            }
            const QString kind =
                c.outOfScope ? QStringLiteral("hatályon kívüli") : QStringLiteral("adómentes");
            // The bare code is stored as item data next to the decorated text; setVatCases
            // searches that data and fields reads it, so the wording shown may change freely.
            code->addItem(qs(std::string(c.code)) + QStringLiteral(" (") + kind + QStringLiteral(")"),
                          qs(std::string(c.code)));
            code->setItemData(code->count() - 1, qs(std::string(c.reason)), Qt::ToolTipRole);
        }
        // The temporary string behind c_str() lives until the end of this statement, which is
        // enough because makeEdit copies the name.
        auto* reason = makeEdit(("dfVatReason" + name).c_str(), group);
        // The limit also cuts texts set by the program, not just typed ones.
        reason->setMaxLength(static_cast<int>(registry::kMaxVatReasonLength));
        label->setBuddy(code);
        const int line = static_cast<int>(m_vatCaseRows.size()) + 1;
        grid->addWidget(label, line, 0);
        grid->addWidget(code, line, 1);
        grid->addWidget(reason, line, 2);
        // The connection keeps an index and not a reference, since later push_back calls may move
        // the rows in memory.
        const std::size_t index = m_vatCaseRows.size();
        m_vatCaseRows.push_back({name, code, reason, {}});
        // Connected only after the items are in: the first addItem moves the current index from -1
        // to 0, which would otherwise call vatCodeChanged for a row still being built.
        connect(code, &QComboBox::currentIndexChanged, this, [this, index] {
            vatCodeChanged(m_vatCaseRows[index]);
        });
        connect(reason, &QLineEdit::textChanged, this, &TfrmEditDatabase::checkVatReasons);
    }
    m_lblVatCaseProblem = new QLabel(group);
    m_lblVatCaseProblem->setObjectName(QStringLiteral("lblVatCaseProblem"));
    m_lblVatCaseProblem->setStyleSheet(QStringLiteral("color: #c00000;"));
    m_lblVatCaseProblem->setWordWrap(true);
    QPushButton* defaults = makeButton("btnVatCasesDefault", QStringLiteral("Alapértelmezés"), group);
    // The button takes the same way as setFields, so reasons typed by the user are replaced as
    // well.
    connect(defaults, &QPushButton::clicked, this, [this] { setVatCases(registry::VatCaseTable()); });
    const int last = static_cast<int>(m_vatCaseRows.size()) + 1;
    grid->addWidget(m_lblVatCaseProblem, last, 0, 1, 2);
    grid->addWidget(defaults, last, 2, Qt::AlignRight);
    return group;
}

void TfrmEditDatabase::setVatCases(const registry::VatCaseTable& cases)
{
    for (VatCaseRow& row : m_vatCaseRows) {
        const registry::VatCase& vatCase = cases.at(row.key);
        // The reason first: the code's change then sees a reason of its own and keeps it.
        row.reason->setText(qs(vatCase.reason));
        row.reason->setCursorPosition(0); // a long reason shows its beginning
        // Set before the index, because changing the index calls vatCodeChanged, which compares
        // the reason with the standard text of shownCode. Say the row shows TAM and the table
        // brings EAM with TAM's standard reason: with shownCode already EAM the two texts differ
        // and the reason stays; with TAM still in place it would be overwritten.
        row.shownCode = vatCase.caseCode;
        // A code that is not in the list gives -1, which leaves the combo box without a selection.
        row.code->setCurrentIndex(row.code->findData(qs(vatCase.caseCode)));
    }
    // Needed although the setters above signal changes: a text or index that was already right
    // sends no signal, and the checks triggered on the way saw rows only partly filled.
    checkVatReasons();
}

// Runs after the combo box has moved on, so the former code is known only from shownCode. Changing
// from TAM to AAM with TAM's standard reason in the field brings AAM's reason; with a text of
// one's own only shownCode changes.
void TfrmEditDatabase::vatCodeChanged(VatCaseRow& row)
{
    const std::string code = str(row.code->currentData().toString());
    const registry::VatCaseCode* previous = registry::findVatCaseCode(row.shownCode);
    // Trimmed, so that a field of blanks counts as empty and stray blanks around a standard reason
    // do not turn it into a text of one's own.
    const std::string typed(trimBlanks(str(row.reason->text())));
    // A reason of one's own stays; the standard reason of the code before follows the code.
    if (typed.empty() || (previous != nullptr && typed == previous->reason)) {
        if (const registry::VatCaseCode* chosen = registry::findVatCaseCode(code)) {
            row.reason->setText(qs(std::string(chosen->reason)));
            row.reason->setCursorPosition(0);
        }
    }
    // Updated even when the reason stayed, so that the next change compares with the code now
    // shown.
    row.shownCode = code;
    checkVatReasons();
}

// Shows the first problem in row order, prefixed with its key; a second faulty row is named once
// the first is put right. Without a problem the empty text clears the label and enables the
// button.
void TfrmEditDatabase::checkVatReasons()
{
    std::string problem;
    for (const VatCaseRow& row : m_vatCaseRows) {
        problem = registry::vatReasonProblem(str(row.reason->text()));
        if (!problem.empty()) {
            problem = row.key + ": " + problem;
            break;
        }
    }
    m_lblVatCaseProblem->setText(qs(problem));
    m_btnOk->setEnabled(problem.empty());
}

void TfrmEditDatabase::setFields(const DatabaseFields& fields)
{
    m_dfServer->setText(qs(fields.server));
    m_dfDatabase->setText(qs(fields.path));
    m_dfUsername->setText(qs(fields.userName));
    m_dfPassword->setText(qs(fields.password));
    setVatCases(fields.vatCases);
}

// The connection texts go out untrimmed, unlike those from the getters of TfrmCadastraImport. The
// VAT table starts with its defaults, and each row then sets its own key.
DatabaseFields TfrmEditDatabase::fields() const
{
    DatabaseFields fields{str(m_dfServer->text()),
                          str(m_dfDatabase->text()),
                          str(m_dfUsername->text()),
                          str(m_dfPassword->text()),
                          {}};
    // "Rendben" is enabled only when every row can be set.
    for (const VatCaseRow& row : m_vatCaseRows)
        fields.vatCases.set(row.key, str(row.code->currentData().toString()), str(row.reason->text()));
    return fields;
}

// The settings, the data module and the user port are kept as references and must outlive the
// dialog; done still uses two of them while closing.
TfrmCadastraImport::TfrmCadastraImport(registry::ServerConfig& config,
                                       exporter::TdmMain& dm,
                                       UserPort& userPort,
                                       QWidget* parent)
    : QDialog(parent)
    , m_config(config)
    , m_dm(dm)
    , m_userPort(userPort)
    , m_cbbCadastraPath(new QComboBox(this))
    , m_dfUsername(makeEdit("dfUsername", this))
    , m_dfPassword(makePasswordEdit("dfPassword", this))
    , m_lstDatabases(new QListWidget(this))
{
    setObjectName(QStringLiteral("frmCadastraImport"));
    setFont(QFont(QStringLiteral("Roboto Condensed"), 10));
    setWindowTitle(qs(std::string(registry::kApplicationTitle)));
    setModal(true);
    m_cbbCadastraPath->setObjectName(QStringLiteral("cbbCadastraPath"));
    m_cbbCadastraPath->setEditable(true);
    // Otherwise the combo box would add typed text itself on Enter, past the checks in
    // rememberPath.
    m_cbbCadastraPath->setInsertPolicy(QComboBox::NoInsert);
    m_cbbCadastraPath->setMinimumWidth(380);
    for (const std::string& path : m_config.readList(registry::ServerConfig::kCadastraPaths))
        m_cbbCadastraPath->addItem(qs(path));
    // Preselects the first stored path, or leaves the field empty when there is none. rememberPath
    // appends at the end, so this need not be the path typed last.
    m_cbbCadastraPath->setCurrentIndex(m_cbbCadastraPath->count() > 0 ? 0 : -1);
    // Leaving the path field keeps its text among the earlier paths.
    connect(
        m_cbbCadastraPath->lineEdit(), &QLineEdit::editingFinished, this, &TfrmCadastraImport::rememberPath);

    QPushButton* load = makeButton("btnLoadCadastra", QStringLiteral("Betöltés"), this);
    connect(load, &QPushButton::clicked, this, &TfrmCadastraImport::loadCompanies);

    auto* registryGroup = new QGroupBox(QStringLiteral(" Cadastra adatbázis "), this);
    registryGroup->setObjectName(QStringLiteral("grpCadastra"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Útvonal:"), m_cbbCadastraPath);
    form->addRow(QStringLiteral("Felhasználónév:"), m_dfUsername);
    form->addRow(QStringLiteral("Jelszó:"), m_dfPassword);
    auto* registryLayout = new QHBoxLayout(registryGroup);
    registryLayout->addLayout(form, 1);
    registryLayout->addWidget(load, 0, Qt::AlignBottom);

    m_lstDatabases->setObjectName(QStringLiteral("lstDatabases"));
    auto* listGroup = new QGroupBox(QStringLiteral("Adatbázisok"), this);
    listGroup->setObjectName(QStringLiteral("grpDatabases"));
    auto* listLayout = new QVBoxLayout(listGroup);
    listLayout->addWidget(m_lstDatabases);

    QPushButton* import = makeButton("btnImport", QStringLiteral("Importálás"), this);
    QPushButton* cancel = makeButton("btnExit", QStringLiteral("Mégsem"), this);
    // Nothing is imported here: the button closes the dialog as accepted, and the getters then
    // supply the input and the ticked items.
    connect(import, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(import);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->addWidget(makeHeader(QStringLiteral("Betöltés Cadastra adatbázisból"), this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 0);
    body->addWidget(registryGroup);
    body->addWidget(listGroup, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    resize(600, 480);
}

std::string TfrmCadastraImport::registryPath() const
{
    return std::string(trimBlanks(str(m_cbbCadastraPath->currentText())));
}

std::string TfrmCadastraImport::userName() const
{
    return std::string(trimBlanks(str(m_dfUsername->text())));
}

std::string TfrmCadastraImport::password() const
{
    return std::string(trimBlanks(str(m_dfPassword->text())));
}

// Items come in list order with the text shown in the list; before loadCompanies has filled it the
// result is empty.
std::vector<std::string> TfrmCadastraImport::checkedItems() const
{
    std::vector<std::string> items;
    for (int i = 0; i < m_lstDatabases->count(); ++i)
        if (m_lstDatabases->item(i)->checkState() == Qt::Checked)
            items.push_back(str(m_lstDatabases->item(i)->text()));
    return items;
}

void TfrmCadastraImport::rememberPath()
{
    const QString text = m_cbbCadastraPath->currentText();
    if (text.trimmed().isEmpty())
        return;
    std::vector<std::string> paths;
    for (int i = 0; i < m_cbbCadastraPath->count(); ++i)
        paths.push_back(str(m_cbbCadastraPath->itemText(i)));
    // The vector is a throwaway copy that lets the helper decide whether the path is new; what
    // lasts is the item added to the combo box.
    if (registry::rememberCadastraPath(paths, str(text))) {
        m_cbbCadastraPath->addItem(text);
        // For an editable combo box this sets just the text, so the current index can still belong
        // to another path; that is why the path is read with currentText.
        m_cbbCadastraPath->setCurrentText(text);
    }
}

void TfrmCadastraImport::loadCompanies()
{
    if (registryPath().empty() || userName().empty() || password().empty()) {
        m_userPort.messageBox("Minden adat kötelező!", registry::kApplicationTitle, MessageIcon::Error);
        return;
    }
    // Comes before the load, so a path stays on offer even when loading brings no companies.
    rememberPath();
    std::vector<std::string> items;
    // The path as typed is the connection string; user name and password as typed.
    m_dm.LoadCadastraCompanies(
        items, str(m_cbbCadastraPath->currentText()), str(m_dfUsername->text()), str(m_dfPassword->text()));
    // Clearing also drops the ticks of the former list. It happens after the call above, so an
    // exception there leaves the old list standing.
    m_lstDatabases->clear();
    for (const std::string& item : items) {
        // Passing the list as parent appends the item and hands over its ownership.
        auto* row = new QListWidgetItem(qs(item), m_lstDatabases);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // An item without a check state shows no box, so the flag alone would not do.
        row->setCheckState(Qt::Unchecked);
    }
}

// Accepting and rejecting both end here, so the paths typed are saved after a cancel too.
void TfrmCadastraImport::done(int result)
{
    std::vector<std::string> paths;
    for (int i = 0; i < m_cbbCadastraPath->count(); ++i)
        paths.push_back(str(m_cbbCadastraPath->itemText(i)));
    // A failed write is reported, and the dialog still closes with its result: the base call below
    // stands outside the try block.
    try {
        m_config.writeList(registry::ServerConfig::kCadastraPaths, paths);
    } catch (const std::exception& error) {
        m_userPort.messageBox(error.what(), registry::kApplicationTitle, MessageIcon::Error);
    }
    QDialog::done(result);
}

} // namespace fiscora::server::ui
