#include <csignal>
#include <ctime>

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "common/end_signals.h"
#include "common/headless_loop.h"
#include "common/unique_fd.h"

namespace fiscora {
namespace {

using namespace std::chrono_literals;

// The end signals blocked for this thread while the loop runs, as both programs block them;
// anything still pending is taken before the old mask comes back.
class BlockedEndSignals
{
public:
    BlockedEndSignals()
    {
        sigemptyset(&m_ends);
        sigaddset(&m_ends, SIGTERM);
        sigaddset(&m_ends, SIGINT);
        pthread_sigmask(SIG_BLOCK, &m_ends, &m_old);
    }

    ~BlockedEndSignals()
    {
        const timespec none{};
        while (sigtimedwait(&m_ends, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

    BlockedEndSignals(const BlockedEndSignals&) = delete;
    BlockedEndSignals& operator=(const BlockedEndSignals&) = delete;

private:
    sigset_t m_ends{};
    sigset_t m_old{};
};

struct Counts
{
    int ticks = 0;
    int controls = 0;
    int endSignals = 0;
    bool ended = false;
};

HeadlessLoop countingLoop(Counts& counts, int controlFd, HeadlessLoop::Rhythm rhythm)
{
    HeadlessLoop loop;
    loop.controlFd = controlFd;
    loop.firstTick = 1ms;
    loop.rhythm = rhythm;
    loop.period = 1ms;
    loop.controlReady = [&counts, controlFd] {
        char byte = 0;
        if (::read(controlFd, &byte, 1) == 1)
            ++counts.controls;
    };
    loop.endSignalled = [&counts] {
        ++counts.endSignals;
        counts.ended = true;
    };
    loop.endRequested = [&counts] {
        return counts.ended;
    };
    return loop;
}

TEST(HeadlessLoop, ServesTheChannelTicksAndEndsOnAnEndSignal)
{
    for (const auto rhythm : {HeadlessLoop::Rhythm::AfterTick, HeadlessLoop::Rhythm::FixedRate}) {
        SCOPED_TRACE(rhythm == HeadlessLoop::Rhythm::AfterTick ? "after tick" : "fixed rate");
        const BlockedEndSignals blocked;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const UniqueFd readEnd(fds[0]);
        const UniqueFd writeEnd(fds[1]);
        ASSERT_EQ(::write(writeEnd.get(), "m", 1), 1); // a control message waits before the start

        Counts counts;
        HeadlessLoop loop = countingLoop(counts, readEnd.get(), rhythm);
        loop.tick = [&counts] {
            if (++counts.ticks == 3)
                pthread_kill(pthread_self(), SIGTERM); // stays pending: it is blocked
            return 1ms;
        };
        runHeadlessLoop(loop);
        // A late thread may run one more tick before the wait sees the signal; never fewer.
        EXPECT_GE(counts.ticks, 3);
        EXPECT_EQ(counts.endSignals, 1);
        EXPECT_EQ(counts.controls, 1);
    }
}

TEST(HeadlessLoop, AnEndRequestedByATickEndsTheLoopWithoutASignal)
{
    Counts counts;
    HeadlessLoop loop = countingLoop(counts, -1, HeadlessLoop::Rhythm::AfterTick);
    loop.tick = [&counts] {
        counts.ended = ++counts.ticks == 2;
        return 1ms;
    };
    runHeadlessLoop(loop);
    EXPECT_EQ(counts.ticks, 2);
    EXPECT_EQ(counts.endSignals, 0);
}

} // namespace
} // namespace fiscora
