#pragma once

namespace fiscora::client::ui {

/// The desktop program: start-up with message boxes, the main window and its tray icon, then the
/// event loop until the program ends. Returns the process's exit code.
int runDesktop(int argc, char** argv);

} // namespace fiscora::client::ui
