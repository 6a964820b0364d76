#pragma once

#include <memory>

#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QString>

class QWidget;

namespace fiscora::uikit {

/// An icon provider that tells a file's kind from its name alone. The file dialog's own provider
/// reads the first bytes of files it cannot tell by name (a store's "-wal" and "-shm" files among
/// them); every open and close of a database file in this process drops the process's locks on
/// it, and another program then takes the store for unused.
std::unique_ptr<QAbstractFileIconProvider> makeNameOnlyIconProvider();

namespace detail {
struct IconProviderHolder
{
    std::unique_ptr<QAbstractFileIconProvider> provider = makeNameOnlyIconProvider();
};
} // namespace detail

/// The file dialog of both programs: Qt's own dialog (never the desktop's, which may make
/// thumbnails or look into files), listing names without opening a file. The icon provider lives
/// as long as the dialog and is destroyed after it.
class ListingFileDialog : private detail::IconProviderHolder, public QFileDialog
{
public:
    explicit ListingFileDialog(QWidget* parent,
                               const QString& caption = {},
                               const QString& directory = {},
                               const QString& filter = {});
};

/// Asks for an existing folder, starting at `start`; an empty text when the user cancels.
QString chooseExistingFolder(QWidget* parent, const QString& caption, const QString& start);

} // namespace fiscora::uikit
