#include "common/uikit/file_choosers.h"

#include <QAbstractFileIconProvider>
#include <QFileInfo>

namespace fiscora::uikit {
namespace {

class NameOnlyIconProvider : public QAbstractFileIconProvider
{
public:
    QIcon icon(IconType type) const override { return QAbstractFileIconProvider::icon(type); }

    QIcon icon(const QFileInfo& info) const override
    {
        // isDir() and isSymLink() come from the listing's stat, not from the file's content.
        return icon(info.isDir() ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QStringLiteral("Mappa");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("Fájl") : suffix.toUpper() + QStringLiteral(" fájl");
    }
};

} // namespace

std::unique_ptr<QAbstractFileIconProvider> makeNameOnlyIconProvider()
{
    return std::make_unique<NameOnlyIconProvider>();
}

ListingFileDialog::ListingFileDialog(QWidget* parent,
                                     const QString& caption,
                                     const QString& directory,
                                     const QString& filter)
    // The dialog starts listing its first folder while it is built, with Qt's own icon provider:
    // it starts at the file system's root, which holds no store, and moves to the asked folder
    // once the name-only provider is in place.
    : QFileDialog(parent, caption, QStringLiteral("/"), filter)
{
    setOptions(options() | QFileDialog::DontUseNativeDialog | QFileDialog::DontUseCustomDirectoryIcons);
    setIconProvider(provider.get());
    if (directory.isEmpty())
        return;
    const QFileInfo start(directory);
    if (start.isDir()) {
        setDirectory(directory);
        return;
    }
    setDirectory(start.absolutePath());
    selectFile(start.fileName());
}

QString chooseExistingFolder(QWidget* parent, const QString& caption, const QString& start)
{
    ListingFileDialog dialog(parent, caption, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace fiscora::uikit
