/*
 * Supplies the pieces the client's dialogs share: a header, a footer with two buttons, a
 * background colour and the system's file and folder choosers. Widgets are created with a Qt
 * parent, which destroys them, so callers get plain pointers that they must not delete. The
 * choosers are returned as function objects, so a dialog can be given another one in their place.
 */
#include "client/ui/dialog_parts.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include "common/uikit/file_choosers.h"

namespace fiscora::client::ui {

// The buttons belong to the dialog and the returned pointers are valid as long as it lives. Only
// the cancel button is connected here.
SaveCloseFooter addSaveCloseFooter(QDialog& dialog, QBoxLayout& layout, const QString& saveCaption)
{
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 8, 0);
    SaveCloseFooter buttons{.btnSave = new QPushButton(saveCaption, &dialog),
                            .btnCancel = new QPushButton(QStringLiteral("Kilépés"), &dialog)};
    buttons.btnSave->setObjectName("btnSave");
    buttons.btnCancel->setObjectName("btnCancel");
    // Push buttons in a QDialog are auto-default unless this is switched off.
    for (QPushButton* button : {buttons.btnSave, buttons.btnCancel})
        button->setAutoDefault(false);
    footer->addWidget(buttons.btnSave);
    footer->addStretch(1);
    footer->addWidget(buttons.btnCancel);
    layout.addLayout(footer);
    QObject::connect(buttons.btnCancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    return buttons;
}

QWidget* makeDialogHeader(QWidget* parent, const QString& title, const DialogHeaderLook& look)
{
    auto* header = new QWidget(parent);
    header->setObjectName("pnlHeader");
    paintBackground(header, Qt::white);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* picture = new QLabel(header);
    picture->setObjectName("imgHeader");
    picture->setPixmap(
        header->style()->standardIcon(look.picture).pixmap(look.pictureSize, look.pictureSize));
    picture->setFixedSize(look.pictureSize, look.pictureSize); // a smaller picture is centred in it
    picture->setAlignment(Qt::AlignCenter);
    auto* caption = new QLabel(title, header);
    caption->setObjectName("lblHeader");
    // Both branches enlarge the font by 1.6: 10 points become 16, and 15 pixels become 24. Qt
    // gives a point size of -1 when the size was set in pixels. The pixel branch multiplies first,
    // as the integer division 8 / 5 alone would give 1.
    QFont font = caption->font();
    // The programs' font is set in pixels, a system font in points.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.6);
    else
        font.setPixelSize(font.pixelSize() * 8 / 5);
    font.setBold(true);
    caption->setFont(font);
    layout->addWidget(picture);
    if (look.centred) {
        caption->setAlignment(Qt::AlignCenter);
        layout->addWidget(caption, 1);
        // The same width on the right as the picture takes on the left keeps the title centred
        // on the window, not on what remains beside the picture.
        layout->addSpacing(look.pictureSize);
    } else {
        layout->addWidget(caption, 1);
    }
    return header;
}

void paintBackground(QWidget* widget, const QColor& color)
{
    // Changes a copy of the widget's palette, so its other colours are kept. Line edits paint with
    // Base, plain widgets such as the header with Window.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without this a plain widget does not paint its own background and the parent's shows
    // through.
    widget->setAutoFillBackground(true);
}

FolderChooser systemFolderChooser()
{
    return [](QWidget* parent, const QString& start) {
        return uikit::chooseExistingFolder(parent, QStringLiteral("Számlák útvonala"), start);
    };
}

SaveFileChooser systemSaveFileChooser()
{
    return [](QWidget* parent, const QString& proposedPath, const QString& filter) {
        uikit::ListingFileDialog dialog(parent, QStringLiteral("Mentés"), proposedPath, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Added when the user types a name without an extension: "invoices" becomes
        // "invoices.zip".
        dialog.setDefaultSuffix(QStringLiteral("zip"));
        dialog.selectFile(proposedPath);
        // Overwriting an existing file is confirmed by the dialog itself (its default).
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().constFirst()
                   : QString();
    };
}

} // namespace fiscora::client::ui
