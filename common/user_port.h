#pragma once

#include <string_view>

namespace fiscora {

enum class MessageIcon
{
    None,
    Information,
    Warning,
    Error,
    Question
};

enum class MessageButtons
{
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel
};

enum class MessageAnswer
{
    Ok,
    Cancel,
    Yes,
    No
};

enum class BalloonKind
{
    None,
    Info,
    Warning,
    Error
};

/// The only way the GUI-free core reaches the person in front of the screen. The Qt programs
/// implement it with real message boxes and tray balloons; headless runs and tests use
/// `ConsoleUserPort`, which never blocks. Texts are the system's final user texts (UTF-8).
class UserPort
{
public:
    virtual ~UserPort() = default;

    /// A modal message box; returns the button chosen (a port that cannot ask returns
    /// `defaultAnswer`).
    virtual MessageAnswer messageBox(std::string_view text,
                                     std::string_view caption,
                                     MessageIcon icon,
                                     MessageButtons buttons = MessageButtons::Ok,
                                     MessageAnswer defaultAnswer = MessageAnswer::Ok) = 0;

    /// A tray balloon shown for the given number of seconds.
    virtual void balloon(std::string_view title, std::string_view text, BalloonKind kind, int seconds) = 0;

    /// Lets pending window events and control messages run (between rows of a pass, while an
    /// exchange waits). May re-enter handlers of the program.
    virtual void processEvents() = 0;

    /// Asks the program to end once the current work is over.
    virtual void requestTermination() = 0;

    /// The readiness of the client changed or was re-checked (the status strip repaints).
    virtual void readinessNotice(bool ready) = 0;
};

} // namespace fiscora
