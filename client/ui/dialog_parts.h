#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QColor>
#include <QString>
#include <QStyle>

class QBoxLayout;
class QDialog;
class QPushButton;
class QWidget;

namespace fiscora::client::ui {

inline QString qtText(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8Text(const QString& text)
{
    return text.toStdString();
}

/// How a dialog's header looks: its own picture, so that the dialogs can be told apart at a
/// glance, the picture's size in pixels and whether the title is centred.
struct DialogHeaderLook
{
    QStyle::StandardPixmap picture = QStyle::SP_FileDialogDetailedView;
    int pictureSize = 48;
    bool centred = false;
};

/// The white header of the client's dialogs: a picture and the title in a large font.
QWidget* makeDialogHeader(QWidget* parent, const QString& title, const DialogHeaderLook& look = {});

/// The footer of the viewer dialogs: the save button on the left, "Kilépés" on the right, which
/// closes the dialog. Neither button is a default button, so Enter in a grid or text does not
/// press one. The caller connects the save button.
struct SaveCloseFooter
{
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
};

SaveCloseFooter addSaveCloseFooter(QDialog& dialog, QBoxLayout& layout, const QString& saveCaption);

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
