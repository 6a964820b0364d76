/*
 * Serves a timed tick, a control descriptor and the end signals on the calling thread, so the
 * callbacks never overlap and a slow one holds up the others.
 */
#include "common/headless_loop.h"

#include <cerrno>

#include <poll.h>

#include "common/end_signals.h"

namespace fiscora {

void runHeadlessLoop(const HeadlessLoop& loop)
{
    const UniqueFd signals = openEndSignalDescriptor();
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + loop.firstTick;
    while (!loop.endRequested()) {
        // Rounded up: a tick never runs before it is due, and a wait shorter than a millisecond
        // still serves the channel and the signals.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now());
        if (wait.count() > 0) {
            // poll ignores a negative descriptor, so a controlFd of -1 needs no special case.
            pollfd fds[2] = {{loop.controlFd, POLLIN, 0}, {signals.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) && takeEndSignals(signals.get()))
                loop.endSignalled();
            // Asked again because endSignalled may just have requested the end; the control
            // message then stays unread.
            if ((fds[0].revents & POLLIN) && !loop.endRequested())
                loop.controlReady();
            continue;
        }
        if (loop.rhythm == HeadlessLoop::Rhythm::AfterTick) {
            const auto pause = loop.tick();
            nextTick = Clock::now() + pause;
        } else {
            nextTick += loop.period;
            // With a period of 100 ms, a tick due at 0 but started at 250 is followed by one at
            // 350, not by those missed.
            if (nextTick < Clock::now())
                nextTick = Clock::now() + loop.period;
            loop.tick();
        }
    }
}

} // namespace fiscora
