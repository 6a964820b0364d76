#pragma once

// The windows that the main window and its tray menu open, one function per window. The main
// window writes the log rows and keeps its menu entries enabled or disabled around these calls;
// a function only builds and shows its window. Modal windows return when they are closed; the XML
// viewer is shown without waiting and belongs to `owner`.
//
// Each window lives in its own file; these functions only build, show and, for the modal ones,
// wait for it.

#include <cstdint>

#include <QString>

class QWidget;

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui::dialogs {

/// The settings dialog, modal. True when the user confirmed it with OK.
bool openSettings(QWidget* owner, store::TdmMain& dm);

/// The communication test, modal.
void openCommunicationTest(QWidget* owner, store::TdmMain& dm);

/// The log viewer, modal.
void openLogViewer(QWidget* owner, store::TdmMain& dm);

/// The About box, modal; `fileVersion` is the program's file version.
void openAbout(QWidget* owner, store::TdmMain& dm, const QString& fileVersion);

/// The XML viewer of one invoice, shown without waiting; it is destroyed when it is closed or
/// with its owner.
void openXmlViewer(QWidget* owner, store::TdmMain& dm, std::int64_t invoiceId);

} // namespace fiscora::client::ui::dialogs
