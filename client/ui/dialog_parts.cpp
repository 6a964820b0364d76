#include "client/ui/dialog_parts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

namespace fiscora::client::ui {

SaveCloseFooter addSaveCloseFooter(QDialog& dialog, QBoxLayout& layout, const QString& saveCaption)
{
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 8, 0);
    SaveCloseFooter buttons{.btnSave = new QPushButton(saveCaption, &dialog),
                            .btnCancel = new QPushButton(QStringLiteral("Kilépés"), &dialog)};
    buttons.btnSave->setObjectName("btnSave");
    buttons.btnCancel->setObjectName("btnCancel");
    for (QPushButton* button : {buttons.btnSave, buttons.btnCancel})
        button->setAutoDefault(false);
    footer->addWidget(buttons.btnSave);
    footer->addStretch(1);
    footer->addWidget(buttons.btnCancel);
    layout.addLayout(footer);
    QObject::connect(buttons.btnCancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    return buttons;
}

QWidget* makeDialogHeader(QWidget* parent, const QString& title)
{
    auto* header = new QWidget(parent);
    header->setObjectName("pnlHeader");
    paintBackground(header, Qt::white);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* picture = new QLabel(header);
    picture->setObjectName("imgHeader");
    picture->setPixmap(header->style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(48, 48));
    auto* caption = new QLabel(title, header);
    caption->setObjectName("lblHeader");
    QFont font = caption->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    caption->setFont(font);
    layout->addWidget(picture);
    layout->addWidget(caption, 1);
    return header;
}

void paintBackground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

FolderChooser systemFolderChooser()
{
    return [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("Számlák útvonala"), start);
    };
}

SaveFileChooser systemSaveFileChooser()
{
    return [](QWidget* parent, const QString& proposedPath, const QString& filter) {
        QFileDialog dialog(parent, QStringLiteral("Mentés"), proposedPath, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("zip"));
        dialog.selectFile(proposedPath);
        // Overwriting an existing file is confirmed by the dialog itself (its default).
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().constFirst()
                   : QString();
    };
}

} // namespace fiscora::client::ui
