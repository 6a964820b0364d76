/*
 * Declares a user port that a test can script and question afterwards. The test queues answers or
 * sets a hook, lets the code under test call the overridden methods, and then reads the records
 * through the const getters. Both sides share the members below, which a mutex guards in the
 * recording and reading methods.
 */
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/user_port.h"

namespace fiscora::test {

/// A user port for tests: records every message box and balloon, answers questions from a
/// scripted queue (else with the default answer) and runs an optional hook on processEvents.
class RecordingUserPort : public UserPort
{
public:
    // Owns its strings, because messageBox receives only views that may not outlive the call.
    struct Message
    {
        std::string text;
        std::string caption;
        MessageIcon icon;
        MessageButtons buttons;
    };

    struct Balloon
    {
        std::string title;
        std::string text;
        BalloonKind kind;
        int seconds;
    };

    MessageAnswer messageBox(std::string_view text,
                             std::string_view caption,
                             MessageIcon icon,
                             MessageButtons buttons,
                             MessageAnswer defaultAnswer) override;
    void balloon(std::string_view title, std::string_view text, BalloonKind kind, int seconds) override;
    void processEvents() override;
    void requestTermination() override;
    void readinessNotice(bool ready) override;

    // Answers are handed out in the order queued, one for each message box.
    void queueAnswer(MessageAnswer answer);

    void setEventHook(std::function<void()> hook) { m_hook = std::move(hook); }

    std::vector<Message> messages() const;
    std::vector<Balloon> balloons() const;
    int processEventsCalls() const;
    bool terminationRequested() const;
    std::vector<bool> readinessNotices() const;
    void clear();

private:
    // Mutable, so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::vector<Balloon> m_balloons;
    std::deque<MessageAnswer> m_answers;
    std::vector<bool> m_readiness;
    std::function<void()> m_hook;
    int m_processEventsCalls = 0;
    bool m_terminationRequested = false;
};

} // namespace fiscora::test
