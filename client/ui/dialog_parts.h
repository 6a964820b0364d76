#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QColor>
#include <QString>

class QWidget;
class QHBoxLayout;

namespace fiscora::client::ui {

inline QString qtText(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8Text(const QString& text)
{
    return text.toStdString();
}

/// The white header of the client's dialogs: a picture and the title in a large font.
QWidget* makeDialogHeader(QWidget* parent, const QString& title);

/// Paints a line edit's background.
void paintBackground(QWidget* widget, const QColor& color);

/// Asks for a folder, starting at `start`; an empty text when the user cancels. Tests replace it.
using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;

/// Asks for the file to save into, proposing `proposedPath`; an empty text when the user cancels.
/// `filter` is a Qt name filter list ("ZIP fájl (*.zip);;Minden fájl (*)"). Tests replace it.
using SaveFileChooser =
    std::function<QString(QWidget* parent, const QString& proposedPath, const QString& filter)>;

/// The desktop's own choosers.
FolderChooser systemFolderChooser();
SaveFileChooser systemSaveFileChooser();

} // namespace fiscora::client::ui
