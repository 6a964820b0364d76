/*
 * Builds the modal about box: a header, two groups of text lines and a close button. The lines
 * come ready-made from the about_info functions, and this code just turns them into labels.
 * Everything is read once in the constructor, so an open dialog does not follow later changes of
 * the software identity.
 */
#include "client/ui/about_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/store/tdm_main.h"
#include "client/ui/about_info.h"
#include "client/ui/dialog_parts.h"

namespace fiscora::client::ui {
namespace {

// Makes a titled box with one label per line, in array order. The box belongs to `parent` and the
// labels to the box, so Qt deletes them with the dialog.
QGroupBox*
lineGroup(QWidget* parent, const char* name, const QString& title, const std::array<std::string, 5>& lines)
{
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(name);
    auto* layout = new QVBoxLayout(group);
    for (const auto& line : lines) {
        auto* label = new QLabel(qtText(line), group);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    return group;
}

} // namespace

TfrmAbout::TfrmAbout(store::TdmMain& dm, QWidget* parent, const QString& fileVersion)
    : QDialog(parent)
{
    ProgramVersionInfo version = programVersionInfo();
    // An empty argument keeps the version recorded by the build.
    if (!fileVersion.isEmpty())
        version.fileVersion = utf8Text(fileVersion);
    setObjectName("frmAbout");
    setWindowTitle(qtText(store::kApplicationTitle));
    // No window buttons: the dialog closes with "Bezár" or Esc.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(
        makeDialogHeader(this, QStringLiteral("Névjegy"), {.picture = QStyle::SP_MessageBoxInformation}));
    // Created without a parent; addLayout below hands it to the dialog's main layout.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(lineGroup(this, "grpSoftware", QStringLiteral(" Szoftver "), aboutProgramLines(version)));
    body->addWidget(lineGroup(this,
                              "grpInvoicingProgram",
                              QStringLiteral(" Számlázó program "),
                              aboutInvoicingProgramLines(dm.softwareIdentity())));
    // Stretch 1 gives spare height to the groups, so the footer stays at the bottom.
    layout->addLayout(body, 1);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 8, 0);
    auto* close = new QPushButton(QStringLiteral("Bezár"), this);
    close->setObjectName("btnClose");
    close->setDefault(true);
    footer->addStretch(1);
    footer->addWidget(close);
    layout->addLayout(footer);
    // With `this` as context object, the connection ends when the dialog is destroyed.
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    setMinimumWidth(420);
}

} // namespace fiscora::client::ui
