/*
 * Stands in for the user: calls from the code under test are noted down under one mutex, and the
 * test reads them back as copies. Message boxes return at once, with the next scripted answer or
 * the default. The event hook is the one piece of foreign code run here, and it runs outside the
 * mutex.
 */
#include "tests/support/recording_user_port.h"

namespace fiscora::test {

MessageAnswer RecordingUserPort::messageBox(std::string_view text,
                                            std::string_view caption,
                                            MessageIcon icon,
                                            MessageButtons buttons,
                                            MessageAnswer defaultAnswer)
{
    const std::lock_guard lock(m_mutex);
    m_messages.push_back({std::string(text), std::string(caption), icon, buttons});
    // The message is recorded in either case; an empty queue is not an error.
    if (m_answers.empty())
        return defaultAnswer;
    const MessageAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void RecordingUserPort::balloon(std::string_view title, std::string_view text, BalloonKind kind, int seconds)
{
    const std::lock_guard lock(m_mutex);
    m_balloons.push_back({std::string(title), std::string(text), kind, seconds});
}

void RecordingUserPort::processEvents()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_mutex);
        ++m_processEventsCalls;
        // Copied under the lock and called after it is released. The mutex is not recursive, so a
        // hook that calls back into this port, say to read the messages, would otherwise lock it
        // twice.
        hook = m_hook;
    }
    if (hook)
        hook();
}

void RecordingUserPort::requestTermination()
{
    const std::lock_guard lock(m_mutex);
    m_terminationRequested = true;
}

void RecordingUserPort::readinessNotice(bool ready)
{
    const std::lock_guard lock(m_mutex);
    m_readiness.push_back(ready);
}

void RecordingUserPort::queueAnswer(MessageAnswer answer)
{
    const std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

// Returns a copy, so the caller can go through it while other threads add messages.
std::vector<RecordingUserPort::Message> RecordingUserPort::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<RecordingUserPort::Balloon> RecordingUserPort::balloons() const
{
    const std::lock_guard lock(m_mutex);
    return m_balloons;
}

int RecordingUserPort::processEventsCalls() const
{
    const std::lock_guard lock(m_mutex);
    return m_processEventsCalls;
}

bool RecordingUserPort::terminationRequested() const
{
    const std::lock_guard lock(m_mutex);
    return m_terminationRequested;
}

std::vector<bool> RecordingUserPort::readinessNotices() const
{
    const std::lock_guard lock(m_mutex);
    return m_readiness;
}

// Resets what was recorded. Queued answers and the hook are the test's script and stay in force.
void RecordingUserPort::clear()
{
    const std::lock_guard lock(m_mutex);
    m_messages.clear();
    m_balloons.clear();
    m_readiness.clear();
    m_processEventsCalls = 0;
    m_terminationRequested = false;
}

} // namespace fiscora::test
