/*
 * Starts the probe through startDetached from a caller with unusual signal and descriptor state,
 * then reads the probe's report to see what it began with. A second test checks that a start that
 * cannot succeed returns its error to the caller. The report arrives by rename, so once the file
 * exists it is complete.
 */
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/detached_start.h"
#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace fiscora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProbe = FISCORA_BINARY_DIR "/tests/bin/common_detached_probe";

// The probe is not our child: its report file is the only sign that it ran.
std::string waitForReport(const fs::path& file)
{
    // Up to 1000 waits of 10 ms, so a missing report costs about ten seconds.
    for (int i = 0; i < 1000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(10ms);
    // The fallback holds none of the expected lines, so the test fails with this text in its
    // trace.
    return fs::exists(file) ? test::readFile(file) : std::string("no report");
}

// What the caller sets up the way both programs run: end signals blocked, a handled and an
// ignored signal, a descriptor open without close-on-exec. All undone afterwards.
class CallerState
{
public:
    CallerState()
    {
        sigset_t ends;
        sigemptyset(&ends);
        sigaddset(&ends, SIGTERM);
        sigaddset(&ends, SIGINT);
        // A blocked set survives exec. SIGINT is 2 and SIGTERM 15, so an inherited mask would show
        // bits 1 and 14, 4002 in hex, in SigBlk.
        pthread_sigmask(SIG_BLOCK, &ends, &m_mask);
        struct sigaction handled = {};
        handled.sa_handler = [](int) {
        };
        sigaction(SIGUSR1, &handled, &m_usr1);
        struct sigaction ignored = {};
        // An ignored signal stays ignored across exec, whereas a handler falls back to the
        // default, so this one has to be reset explicitly.
        ignored.sa_handler = SIG_IGN;
        sigaction(SIGUSR2, &ignored, &m_usr2);
        // /dev/zero is a target the report can be searched for.
        m_inherited.reset(::open("/dev/zero", O_RDONLY)); // no O_CLOEXEC on purpose
    }

    ~CallerState()
    {
        sigaction(SIGUSR2, &m_usr2, nullptr);
        sigaction(SIGUSR1, &m_usr1, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

    // A copy would put the saved state back twice.
    CallerState(const CallerState&) = delete;
    CallerState& operator=(const CallerState&) = delete;

private:
    sigset_t m_mask{};
    struct sigaction m_usr1 = {};
    struct sigaction m_usr2 = {};
    UniqueFd m_inherited;
};

TEST(DetachedStart, ChildStartsWithNoBlockedOrHandledSignalAndOnlyTheStandardDescriptors)
{
    test::TempDir folder;
    const fs::path report = folder / "report.txt";
    {
        const CallerState caller;
        // An error code without an error converts to false.
        ASSERT_FALSE(startDetached(kProbe, {report.string(), "second argument"}, folder.path()));
    }
    const std::string text = waitForReport(report);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("SigBlk:\t0000000000000000\n"), std::string::npos);
    EXPECT_NE(text.find("SigIgn:\t0000000000000000\n"), std::string::npos);
    EXPECT_NE(text.find("SigCgt:\t0000000000000000\n"), std::string::npos);
    EXPECT_NE(text.find("fd 0 -> /dev/null\n"), std::string::npos);
    EXPECT_EQ(text.find("/dev/zero"), std::string::npos);
    // Only 0, 1 and 2: no "fd 3" or higher.
    for (const char* extra : {"fd 3 ", "fd 4 ", "fd 5 ", "fd 6 ", "fd 7 ", "fd 8 ", "fd 9 "})
        EXPECT_EQ(text.find(extra), std::string::npos) << extra;
    // Canonical, because the probe reports its folder with symbolic links resolved.
    EXPECT_NE(text.find("cwd " + fs::canonical(folder.path()).string() + "\n"), std::string::npos);
    // A session of its own, and not our child.
    EXPECT_EQ(text.find("session " + std::to_string(::getsid(0)) + "\n"), std::string::npos);
    // Without this line the search above would also pass on a report that lacks the session
    // altogether.
    EXPECT_NE(text.find("session "), std::string::npos);
    EXPECT_EQ(text.find("parent " + std::to_string(::getpid()) + "\n"), std::string::npos);
    EXPECT_NE(text.find("parent "), std::string::npos);
    // The report path and "second argument" make two; splitting at the blank would give three.
    EXPECT_NE(text.find("args 2\n"), std::string::npos);
}

TEST(DetachedStart, FailuresOfTheStartReachTheCaller)
{
    test::TempDir folder;
    const fs::path notExecutable = folder / "plain.txt";
    test::writeFile(notExecutable, "#!/bin/sh\n");
    ::chmod(notExecutable.c_str(), 0600);

    struct Case
    {
        const char* name;
        fs::path program;
        fs::path workFolder;
        std::errc expected;
    };

    const Case cases[] = {
        {"missing program", folder / "no-such-program", {}, std::errc::no_such_file_or_directory},
        {"not executable", notExecutable, {}, std::errc::permission_denied},
        {"missing work folder", kProbe, folder / "no-such-folder", std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(startDetached(c.program, {(folder / "unused").string()}, c.workFolder),
                  std::make_error_code(c.expected));
    }
    // Only the probe would create this file, so its absence shows that the case with the missing
    // work folder did not run it.
    EXPECT_FALSE(fs::exists(folder / "unused"));
}

} // namespace
} // namespace fiscora
