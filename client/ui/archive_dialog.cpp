/*
 * Asks the user where to save a ZIP archive and returns the chosen path; it creates no file
 * itself.
 */
#include "client/ui/archive_dialog.h"

#include <QDir>

#include "common/uikit/file_choosers.h"

namespace fiscora::client::ui {

std::optional<std::filesystem::path>
chooseArchivePath(QWidget* owner, const std::string& defaultName, const std::string& startFolder)
{
    uikit::ListingFileDialog dialog(owner, QStringLiteral("Mentés"));
    dialog.setObjectName(QStringLiteral("dlgSaveArchive"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("ZIP fájlok (*.zip)"), QStringLiteral("Összes fájl (*)")});
    // "export" becomes "export.zip", while "export.bak" keeps its own extension.
    dialog.setDefaultSuffix(QStringLiteral("zip"));
    if (!startFolder.empty())
        dialog.setDirectory(QString::fromStdString(startFolder));
    // Comes after the folder is set, so that a bare default name is placed in that folder.
    dialog.selectFile(QString::fromStdString(defaultName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

} // namespace fiscora::client::ui
