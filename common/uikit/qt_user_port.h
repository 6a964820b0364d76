#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <QObject>
#include <QString>

#include "common/user_port.h"

class QWidget;

namespace fiscora::uikit {

/// Text of the system's own messages for Qt: UTF-8 with CR LF line ends becomes a QString with
/// plain line feeds.
QString messageText(std::string_view text);

/// The user port of the desktop programs. Message boxes are real modal Qt message boxes; balloons,
/// the readiness notice and the end request are handed to the program's main window through
/// hooks. Calls from other threads than the GUI thread never block: their message boxes are shown
/// later on the GUI thread and the caller gets the default answer at once.
class QtUserPort : public QObject, public UserPort
{
    Q_OBJECT

public:
    using BalloonHook =
        std::function<void(const QString& title, const QString& text, BalloonKind kind, int seconds)>;

    explicit QtUserPort(QObject* parent = nullptr);

    MessageAnswer messageBox(std::string_view text,
                             std::string_view caption,
                             MessageIcon icon,
                             MessageButtons buttons,
                             MessageAnswer defaultAnswer) override;
    void balloon(std::string_view title, std::string_view text, BalloonKind kind, int seconds) override;
    void processEvents() override;
    void requestTermination() override;
    void readinessNotice(bool ready) override;

    /// The window the message boxes belong to (none: the boxes have no parent).
    void setDialogParent(QWidget* parent) { m_dialogParent = parent; }

    /// Where balloons go; without a hook a balloon is dropped.
    void setBalloonHook(BalloonHook hook) { m_balloonHook = std::move(hook); }

    /// Runs on the GUI thread after the readiness was checked.
    void setReadinessHook(std::function<void(bool)> hook) { m_readinessHook = std::move(hook); }

    /// Runs on the GUI thread on every end request.
    void setTerminationHook(std::function<void()> hook) { m_terminationHook = std::move(hook); }

    /// Runs on every "let pending events run", after the Qt events (the program serves its control
    /// channel there).
    void setEventHook(std::function<void()> hook) { m_eventHook = std::move(hook); }

    bool terminationRequested() const { return m_terminationRequested.load(); }

    /// Shows a modal box on the GUI thread (what `messageBox` does there).
    MessageAnswer showMessageBox(const QString& text,
                                 const QString& caption,
                                 MessageIcon icon,
                                 MessageButtons buttons,
                                 MessageAnswer defaultAnswer);

private:
    bool onGuiThread() const;

    QWidget* m_dialogParent = nullptr;
    BalloonHook m_balloonHook;
    std::function<void(bool)> m_readinessHook;
    std::function<void()> m_terminationHook;
    std::function<void()> m_eventHook;
    std::atomic<bool> m_terminationRequested{false};
};

} // namespace fiscora::uikit
