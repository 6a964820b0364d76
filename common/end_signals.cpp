/*
 * Turns SIGTERM and SIGINT into data read from a descriptor. Blocking must come first, because an
 * unblocked signal takes its normal action instead of waiting to be read.
 */
#include "common/end_signals.h"

#include <csignal>

#include <sys/signalfd.h>

namespace fiscora {
namespace {

sigset_t endSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void blockEndSignals()
{
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

UniqueFd openEndSignalDescriptor()
{
    const sigset_t set = endSignals();
    return UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

bool takeEndSignals(int descriptor)
{
    bool taken = false;
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the loop stops once nothing is pending.
    while (::read(descriptor, &info, sizeof info) == sizeof info)
        taken = true;
    return taken;
}

} // namespace fiscora
