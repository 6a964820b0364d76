#pragma once

#include <chrono>
#include <functional>

namespace fiscora {

/// The event loop of a program running without a window: it waits for the next tick, for a
/// control message on the program's channel and for an end signal (SIGTERM, SIGINT, blocked
/// beforehand with `blockEndSignals`), whichever comes first, and runs what each asks for. The
/// core owns no timer: the tick says when it wants to run next.
struct HeadlessLoop
{
    /// How the next tick is timed.
    enum class Rhythm
    {
        /// The interval the tick returns, counted from the tick's end: a pause between ticks.
        AfterTick,
        /// Every `period`, counted from when the tick was due. A long tick does not make ticks
        /// pile up: when the next one is already late at the start of a tick, the rhythm starts
        /// again from now.
        FixedRate,
    };

    int controlFd = -1; // the control channel's descriptor; -1 for none
    std::chrono::milliseconds firstTick{};
    Rhythm rhythm = Rhythm::AfterTick;
    std::chrono::milliseconds period{};              // FixedRate only
    std::function<std::chrono::milliseconds()> tick; // runs one tick; AfterTick: the pause after it
    std::function<void()> controlReady;              // the channel has something to read
    std::function<void()> endSignalled;              // an end signal arrived
    std::function<bool()> endRequested;              // checked before every wait
};

/// Runs the loop until `endRequested` says so, or the wait itself fails.
void runHeadlessLoop(const HeadlessLoop& loop);

} // namespace fiscora
