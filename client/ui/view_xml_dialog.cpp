/*
 * Shows the stored XML texts of one invoice on read-only tab pages and saves them as a ZIP
 * archive. openInvoiceDocuments builds the window, loads a row into it and shows it without
 * waiting. A single index ties together page names, captions, loaded texts and page widgets, so
 * their orders must agree. Saving takes its texts and invoice data from the widgets, not from a
 * second database read, so the archive holds what the window displays.
 */
#include "client/ui/view_xml_dialog.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/store/store_types.h"
#include "client/store/tdm_main.h"
#include "common/uikit/embedded_fonts.h"

namespace fiscora::client::ui {

namespace {

// Object names by page index; the constructor pairs entry i with kInvoiceDocumentKinds[i], so
// reordering one list alone would put a name on the wrong page.
constexpr std::array<const char*, kInvoiceDocumentCount> kPageNames{
    "memInvoice", "memSendXml", "memSendReplyXml", "memQueryReplyXml"};

} // namespace

QFont TfrmViewXML::documentFont()
{
    return uikit::monospaceFont();
}

// dm and port are kept as references and used again when saving, so both must outlive the window,
// which may stay open long after the opening call has returned.
TfrmViewXML::TfrmViewXML(store::TdmMain& dm, UserPort& port, QWidget* parent, SaveFileChooser chooseFile)
    : QDialog(parent)
    , m_dm(dm)
    , m_port(port)
    , m_chooseFile(std::move(chooseFile))
{
    setObjectName("frmViewXML");
    setWindowTitle(QStringLiteral("Fiscora - Kommunikációs XML-ek megtekintése"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(makeDialogHeader(
        this, QStringLiteral("Kommunikációs XML-ek megtekintése"), {.picture = QStyle::SP_FileIcon}));

    auto* dataGroup = new QGroupBox(QStringLiteral(" Adatok "), this);
    dataGroup->setObjectName("grpData");
    auto* fields = new QHBoxLayout(dataGroup);
    dfTaxNumber = new QLineEdit(dataGroup);
    dfTaxNumber->setObjectName("dfTaxNumber");
    dfInvoiceNumber = new QLineEdit(dataGroup);
    dfInvoiceNumber->setObjectName("dfInvoiceNumber");
    auto* left = new QFormLayout;
    left->addRow(QStringLiteral("Adószám:"), dfTaxNumber);
    auto* right = new QFormLayout;
    right->addRow(QStringLiteral("Számlaszám:"), dfInvoiceNumber);
    fields->addLayout(left);
    fields->addLayout(right);
    for (QLineEdit* field : {dfTaxNumber, dfInvoiceNumber})
        field->setReadOnly(true);

    pgcXML = new QTabWidget(this);
    pgcXML->setObjectName("pgcXML");
    const QFont font = documentFont();
    for (std::size_t i = 0; i < kInvoiceDocumentCount; ++i) {
        auto* page = new QPlainTextEdit(pgcXML);
        page->setObjectName(kPageNames[i]);
        page->setReadOnly(true);
        page->setLineWrapMode(QPlainTextEdit::NoWrap);
        page->setFont(font);
        // setReadOnly resets the interaction flags to mouse selection, so this call has to follow
        // it for keyboard selection to work as well.
        page->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        pgcXML->addTab(page, qtText(kInvoiceDocumentKinds[i].caption));
        m_pages[i] = page;
    }
    pgcXML->setCurrentIndex(kFirstShownDocument);

    auto* middle = new QVBoxLayout;
    middle->setContentsMargins(8, 0, 8, 0);
    middle->addWidget(dataGroup);
    middle->addWidget(pgcXML, 1);
    layout->addLayout(middle, 1);

    const SaveCloseFooter footer = addSaveCloseFooter(*this, *layout, QStringLiteral("XML fájlok mentése"));
    btnSave = footer.btnSave;
    btnCancel = footer.btnCancel;
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    // Ctrl+A selects the text of the page shown, wherever the focus is: a text field would take
    // the key for itself first, so the fields hand it to the window.
    auto* selectAll = new QShortcut(QKeySequence::SelectAll, this);
    selectAll->setContext(Qt::WindowShortcut);
    connect(selectAll, &QShortcut::activated, this, [this] { selectAllOfShownPage(); });
    for (QWidget* field : std::initializer_list<QWidget*>{dfTaxNumber, dfInvoiceNumber})
        field->installEventFilter(this);
    for (QPlainTextEdit* page : m_pages)
        page->installEventFilter(this);
    resize(820, 600);
}

void TfrmViewXML::LoadInvoiceDocuments(std::int64_t id)
{
    // Stored before the load, so invoiceId() names the requested row even when reading it fails.
    m_id = id;
    // The ui:: prefix is needed because the member function of the same name hides the free one.
    const InvoiceDocuments documents = ui::LoadInvoiceDocuments(m_dm, id);
    for (std::size_t i = 0; i < kInvoiceDocumentCount; ++i)
        m_pages[i]->setPlainText(qtText(documents.texts[i]));
    dfTaxNumber->setText(qtText(documents.taxNumber));
    dfInvoiceNumber->setText(qtText(documents.invoiceNumber));
    // Reported after the widgets are filled, so whatever could be read is already in place when
    // the message comes up.
    if (!documents.error.empty())
        m_port.messageBox(documents.error, store::kApplicationTitle, MessageIcon::Error);
}

bool TfrmViewXML::eventFilter(QObject* watched, QEvent* event)
{
    // The type test must come first, as only a key event may be cast to QKeyEvent. Returning true
    // keeps the key from the watched field, which would otherwise select its own text.
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::SelectAll)) {
        selectAllOfShownPage();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmViewXML::selectAllOfShownPage()
{
    if (auto* page = qobject_cast<QPlainTextEdit*>(pgcXML->currentWidget())) {
        // Focus moves along with the selection, so that a following Ctrl+C copies from the page
        // and not from the field that had the focus.
        page->setFocus();
        page->selectAll();
    }
}

void TfrmViewXML::btnSaveClick()
{
    const std::string name =
        proposedDocumentsArchiveName(utf8Text(dfTaxNumber->text()), utf8Text(dfInvoiceNumber->text()));
    // Plain text joining: no separator is added here between folder and file name.
    const QString proposed = qtText(m_dm.programFolderText()) + qtText(name);
    const QString path =
        m_chooseFile ? m_chooseFile(this, proposed, QStringLiteral("ZIP fájl (*.zip);;Minden fájl (*)"))
                     : QString();
    // Empty when the user cancels, and also when no chooser was supplied; either way nothing is
    // written.
    if (path.isEmpty())
        return;
    std::array<std::string, kInvoiceDocumentCount> texts;
    for (std::size_t i = 0; i < kInvoiceDocumentCount; ++i)
        texts[i] = utf8Text(m_pages[i]->toPlainText());
    const pipeline::ExportResult result = saveInvoiceDocuments(
        m_dm, std::filesystem::path(utf8Text(path)), utf8Text(dfInvoiceNumber->text()), texts);
    // Only a failure is reported; a successful save ends silently.
    if (!result.ok)
        m_port.messageBox(result.error, store::kApplicationTitle, MessageIcon::Error);
}

TfrmViewXML* openInvoiceDocuments(store::TdmMain& dm, UserPort& port, std::int64_t id, QWidget* parent)
{
    auto* viewer = new TfrmViewXML(dm, port, parent);
    // The window deletes itself on closing, so a caller must not use the returned pointer after
    // that.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->LoadInvoiceDocuments(id);
    viewer->show();
    return viewer;
}

} // namespace fiscora::client::ui
