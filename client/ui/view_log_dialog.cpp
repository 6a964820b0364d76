#include "client/ui/view_log_dialog.h"

#include <algorithm>

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>

#include "client/pipeline/exports.h"
#include "client/store/event_log.h"
#include "client/store/tdm_main.h"
#include "common/date_time.h"

namespace fiscora::client::ui {
namespace {

QString orDash(const std::string& text)
{
    return text.empty() ? QStringLiteral("-") : qtText(text);
}

} // namespace

QString regionalLogTime(const std::string& storedUtc)
{
    const auto time = parseStoreTimestamp(storedUtc);
    if (!time)
        return orDash(storedUtc);
    const auto milliseconds = time->time_since_epoch().count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).toLocalTime();
    const QLocale locale = QLocale::system();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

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
    layout->addWidget(makeDialogHeader(this, QStringLiteral("Napló megtekintése")));

    dbgLog = new QTableWidget(this);
    dbgLog->setObjectName("dbgLog");
    dbgLog->setColumnCount(5);
    dbgLog->setHorizontalHeaderLabels({QStringLiteral("Sorszám"),
                                       QStringLiteral("Időpont"),
                                       QStringLiteral("Modul neve"),
                                       QStringLiteral("Funkció neve"),
                                       QStringLiteral("Leírás")});
    dbgLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgLog->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgLog->verticalHeader()->hide();
    dbgLog->horizontalHeader()->setStretchLastSection(true);
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(8, 0, 8, 0);
    middle->addWidget(dbgLog);
    layout->addLayout(middle, 1);

    const SaveCloseFooter footer = addSaveCloseFooter(*this, *layout, QStringLiteral("Napló mentése"));
    btnSave = footer.btnSave;
    btnCancel = footer.btnCancel;
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });

    FormCreate();
    resize(900, 560);
}

void TfrmViewLog::FormCreate()
{
    std::vector<store::LogEntry> entries;
    try {
        const auto guard = m_dm.lock();
        entries = store::readLogEntries(m_dm.db());
    } catch (const std::exception&) {
        entries.clear(); // an unreadable log leaves the grid empty
    }
    std::reverse(entries.begin(), entries.end());
    dbgLog->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const store::LogEntry& entry = entries[static_cast<std::size_t>(row)];
        const QString cells[] = {QString::number(entry.id),
                                 regionalLogTime(entry.timestamp),
                                 orDash(entry.module),
                                 orDash(entry.function),
                                 orDash(entry.description)};
        for (int column = 0; column < 5; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (!entry.matches) {
                // Selected rows keep the selection colours; the view paints those over these.
                item->setBackground(kTamperedRowBackground);
                item->setForeground(kTamperedRowText);
            }
            dbgLog->setItem(row, column, item);
        }
    }
    dbgLog->resizeColumnsToContents();
}

void TfrmViewLog::btnSaveClick()
{
    const QString proposed =
        qtText(m_dm.programFolderText()) + qtText(pipeline::defaultLogArchiveFileName(nowUtc()));
    const QString path =
        m_chooseFile ? m_chooseFile(this, proposed, QStringLiteral("ZIP fájlok (*.zip);;Összes fájl (*)"))
                     : QString();
    if (path.isEmpty())
        return;
    pipeline::SaveLogArchive(m_dm, std::filesystem::path(utf8Text(path))); // failures are shown by the export
}

void TfrmViewLog::done(int result)
{
    if (!m_closed) {
        m_closed = true;
        m_dm.WriteLog("VIEW_LOG", "CLOSE", "Close form");
    }
    QDialog::done(result);
}

} // namespace fiscora::client::ui
