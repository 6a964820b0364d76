#pragma once

class QCoreApplication;

namespace fiscora::uikit {

/// Puts Qt's own Hungarian texts (the buttons of message boxes, the file and folder choosers, the
/// context menus of text fields) into the application. The translation is built into the program;
/// Qt's translation folder is the fall-back. False when neither could be loaded: Qt then speaks
/// English.
bool installHungarianQtTexts(QCoreApplication& application);

} // namespace fiscora::uikit
