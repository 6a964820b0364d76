/*
 * Writes the program's messages to a stream for runs without a desktop. Message boxes and balloons
 * pick a mark, flatten their texts and write under one lock. Termination and readiness calls only
 * store atomic flags, which the port's owner has to poll, and event processing runs the hook if
 * one is set.
 */
#include "common/console_user_port.h"

#include <iostream>
#include <mutex>

#include "common/user_texts.h"

namespace fiscora {
namespace {

std::string_view iconName(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return user_text::kMarkInformation;
    case MessageIcon::Warning:
        return user_text::kMarkWarning;
    case MessageIcon::Error:
        return user_text::kMarkError;
    case MessageIcon::Question:
        return user_text::kMarkQuestion;
    case MessageIcon::None:
        break;
    }
    // Also reached by a value outside the enumeration.
    return user_text::kMarkMessage;
}

std::string_view balloonName(BalloonKind kind)
{
    switch (kind) {
    case BalloonKind::Info:
        return user_text::kMarkInformation;
    case BalloonKind::Warning:
        return user_text::kMarkWarning;
    case BalloonKind::Error:
        return user_text::kMarkError;
    case BalloonKind::None:
        break;
    }
    return user_text::kMarkMessage;
}

// Multi-line texts become one line, so that each message is one line of the output.
std::string oneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the LF of a CR LF pair becomes a separator, so "a\r\nb" gives "a | b"; a lone CR
        // gives one too.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += (text[i] == '\r' || text[i] == '\n') ? std::string(" | ") : std::string(1, text[i]);
    }
    return out;
}

std::mutex& outputMutex()
{
    // One mutex for the whole process, not one per port, because several ports may write to the
    // same stream.
    static std::mutex mutex;
    return mutex;
}

} // namespace

ConsoleUserPort::ConsoleUserPort(std::ostream& out)
    : m_out(out)
{}

ConsoleUserPort::ConsoleUserPort()
    : ConsoleUserPort(std::cerr)
{}

MessageAnswer ConsoleUserPort::messageBox(std::string_view text,
                                          std::string_view caption,
                                          MessageIcon icon,
                                          MessageButtons /*buttons*/,
                                          MessageAnswer defaultAnswer)
{
    const std::lock_guard lock(outputMutex());
    m_out << "[" << iconName(icon) << "] " << oneLine(caption) << ": " << oneLine(text) << std::endl;
    return defaultAnswer;
}

void ConsoleUserPort::balloon(std::string_view title,
                              std::string_view text,
                              BalloonKind kind,
                              int /*seconds*/)
{
    const std::lock_guard lock(outputMutex());
    m_out << "[" << user_text::kMarkBalloon << " " << balloonName(kind) << "] " << oneLine(title) << ": "
          << oneLine(text) << std::endl;
}

void ConsoleUserPort::processEvents()
{
    // Runs on the caller's thread without the output lock, so the hook may itself show messages.
    if (m_eventHook)
        m_eventHook();
}

void ConsoleUserPort::requestTermination()
{
    // Nothing ends here; the program has to ask for the flag, which is not cleared again.
    m_terminationRequested = true;
}

void ConsoleUserPort::readinessNotice(bool ready)
{
    m_ready = ready;
}

} // namespace fiscora
