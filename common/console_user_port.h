#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>

#include "common/user_port.h"

namespace fiscora {

/// The user port of headless runs: message boxes and balloons are written as single lines to a
/// stream (standard error by default), questions take their default answer, nothing blocks.
/// A hook may be set to run on `processEvents` (the headless runner serves its control channel
/// there).
class ConsoleUserPort : public UserPort
{
public:
    explicit ConsoleUserPort(std::ostream& out);
    ConsoleUserPort();

    MessageAnswer messageBox(std::string_view text,
                             std::string_view caption,
                             MessageIcon icon,
                             MessageButtons buttons,
                             MessageAnswer defaultAnswer) override;
    void balloon(std::string_view title, std::string_view text, BalloonKind kind, int seconds) override;
    void processEvents() override;
    void requestTermination() override;
    void readinessNotice(bool ready) override;

    void setEventHook(std::function<void()> hook) { m_eventHook = std::move(hook); }

    bool terminationRequested() const { return m_terminationRequested.load(); }

    bool lastReadiness() const { return m_ready.load(); }

private:
    std::ostream& m_out;
    std::function<void()> m_eventHook;
    std::atomic<bool> m_terminationRequested{false};
    std::atomic<bool> m_ready{false};
};

} // namespace fiscora
