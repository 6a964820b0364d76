/*
 * Shows the event log in a read-only table and lets the user save it as an archive. The
 * constructor builds the widgets and then calls FormCreate, which opens the model and fits the
 * columns. Rows reach the table through LogListModel, while saving goes from the store straight to
 * the export and does not use the table's rows. The dialog keeps a reference to the store, which
 * must outlive it.
 */
#include "client/ui/view_log_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "client/pipeline/exports.h"
#include "client/store/tdm_main.h"
#include "client/ui/log_list_model.h"
#include "common/date_time.h"

namespace fiscora::client::ui {

TfrmViewLog::TfrmViewLog(store::TdmMain& dm, QWidget* parent, SaveFileChooser chooseFile)
    : QDialog(parent)
    , m_dm(dm)
    , m_chooseFile(std::move(chooseFile))
{
    setObjectName("frmViewLog");
    setWindowTitle(QStringLiteral("Fiscora - Napló megtekintése"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(makeDialogHeader(
        this, QStringLiteral("Napló megtekintése"), {.picture = QStyle::SP_FileDialogListView}));

    // The dialog is the model's parent, so Qt deletes the model along with it.
    m_model = new LogListModel(m_dm, this);
    dbgLog = new QTableView(this);
    dbgLog->setObjectName("dbgLog");
    dbgLog->setModel(m_model);
    dbgLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgLog->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgLog->setWordWrap(false);
    dbgLog->verticalHeader()->hide();
    // Every row has the same height, so the grid never measures rows it does not show.
    dbgLog->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // With a font height of 16 pixels each row is 22 pixels high.
    dbgLog->verticalHeader()->setDefaultSectionSize(dbgLog->fontMetrics().height() + 6);
    dbgLog->horizontalHeader()->setStretchLastSection(true);
    // Column widths are fitted to the first screen of rows, not to the whole log.
    dbgLog->horizontalHeader()->setResizeContentsPrecision(LogListModel::kPageSize);
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(8, 0, 8, 0);
    middle->addWidget(dbgLog);
    layout->addLayout(middle, 1);

    const SaveCloseFooter footer = addSaveCloseFooter(*this, *layout, QStringLiteral("Napló mentése"));
    btnSave = footer.btnSave;
    btnCancel = footer.btnCancel;
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });

    // Has to come after the widgets are set up: it uses m_model and dbgLog, and the column fitting
    // depends on the precision set above.
    FormCreate();
    resize(900, 560);
}

void TfrmViewLog::FormCreate()
{
    try {
        m_model->open();
    } catch (const std::exception&) {
        // an unreadable log leaves the grid empty
    }
    // Stands outside the try block so that the columns are also fitted, to their headers, when
    // opening fails.
    dbgLog->resizeColumnsToContents();
}

void TfrmViewLog::btnSaveClick()
{
    // The two texts are joined as they are, so the folder text must bring its own trailing
    // separator.
    const QString proposed =
        qtText(m_dm.programFolderText()) + qtText(pipeline::defaultLogArchiveFileName(nowUtc()));
    // Without a chooser the path stays empty, which ends the save just as cancelling does.
    const QString path =
        m_chooseFile ? m_chooseFile(this, proposed, QStringLiteral("ZIP fájlok (*.zip);;Összes fájl (*)"))
                     : QString();
    if (path.isEmpty())
        return;
    pipeline::SaveLogArchive(m_dm, std::filesystem::path(utf8Text(path))); // failures are shown by the export
}

// Accepting, rejecting and closing the window all end up here in QDialog, so the close entry is
// logged in one place; m_closed keeps a repeated call from logging it twice.
void TfrmViewLog::done(int result)
{
    if (!m_closed) {
        m_closed = true;
        m_dm.WriteLog("VIEW_LOG", "CLOSE", "Close form");
    }
    QDialog::done(result);
}

} // namespace fiscora::client::ui
