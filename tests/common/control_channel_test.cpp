#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/control_channel.h"
#include "tests/support/temp_dir.h"

namespace fiscora {
namespace {

using namespace std::chrono_literals;

class ControlChannelTest : public ::testing::Test
{
protected:
    void SetUp() override { ::setenv("FISCORA_RUNTIME_DIR", (m_dir / "run").c_str(), 1); }

    void TearDown() override { ::unsetenv("FISCORA_RUNTIME_DIR"); }

    test::TempDir m_dir;
};

TEST_F(ControlChannelTest, SentMessagesAreHandledOnTheDispatchingThreadAndAnswered)
{
    std::vector<ControlMessage> received;
    std::thread::id handlerThread;
    ControlChannelServer server("TfrmFiscora", [&](const ControlMessage& m) {
        received.push_back(m);
        handlerThread = std::this_thread::get_id();
        return m.message == control::kCopyData ? 0u : 7u;
    });
    struct stat info{};
    ASSERT_EQ(::stat(controlFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(controlWindowExists("tfrmfiscora")); // the class compares without regard to case

    std::atomic<bool> done{false};
    std::optional<std::uint64_t> answer;
    std::thread sender([&] {
        answer = sendControlMessage(control::kClientWindowClass, {control::kClearSettingsCache, 1, 2, 0, {}});
        ControlMessage copy{control::kCopyData, 0, 0, control::kCopyDataDropFolder, "/srv/számlák"};
        sendControlMessage(control::kClientWindowClass, copy);
        done = true;
    });
    while (!done)
        server.dispatchPending(50ms);
    sender.join();

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(answer, 7u);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(received[0].message, control::kClearSettingsCache);
    EXPECT_EQ(received[0].wParam, 1u);
    EXPECT_EQ(received[0].lParam, 2u);
    EXPECT_EQ(received[1].copyDataId, 1129u);
    EXPECT_EQ(received[1].data, "/srv/számlák");
}

TEST_F(ControlChannelTest, PostedMessagesWaitUntilDispatched)
{
    int handled = 0;
    ControlChannelServer server("TfrmFiscora", [&](const ControlMessage&) {
        ++handled;
        return 0u;
    });
    EXPECT_TRUE(postControlMessage("TfrmFiscora", {control::kTerminate, 0, 0, 0, {}}));
    EXPECT_TRUE(postControlMessage("TfrmFiscora", {control::kReloadSoftwareId, 0, 0, 0, {}}));
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(server.dispatchPending(100ms), 2);
    EXPECT_EQ(handled, 2);
}

TEST_F(ControlChannelTest, NoReceiverMeansNoDelivery)
{
    EXPECT_FALSE(controlWindowExists("TfrmFiscora"));
    EXPECT_FALSE(postControlMessage("TfrmFiscora", {control::kTerminate, 0, 0, 0, {}}));
    EXPECT_FALSE(sendControlMessage("TfrmFiscora", {control::kTerminate, 0, 0, 0, {}}, 100ms).has_value());
}

TEST_F(ControlChannelTest, ASecondReceiverIsRefusedAndAStaleSocketReplaced)
{
    {
        ControlChannelServer first("TfrmFiscora", {});
        EXPECT_THROW(ControlChannelServer("TfrmFiscora", {}), std::runtime_error);
    }
    // A socket file left by a process that ended without removing it.
    const pid_t child = ::fork();
    if (child == 0) {
        ControlChannelServer leaked("TfrmFiscora", {});
        ::_exit(0); // no destructor: the socket file stays
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(controlSocketPath("TfrmFiscora")));
    EXPECT_NO_THROW(ControlChannelServer("TfrmFiscora", {}));
}

TEST_F(ControlChannelTest, AnotherUserCannotDeliver)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    int handled = 0;
    ControlChannelServer server("TfrmFiscora", [&](const ControlMessage&) {
        ++handled;
        return 0u;
    });
    const std::string socket = server.path().string();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // Neither the folder nor, through it, the socket may be reached by another user.
        try {
            ::_exit(postControlMessage("TfrmFiscora", {control::kTerminate, 0, 0, 0, {}}) ? 1 : 0);
        } catch (const std::exception&) {
            ::_exit(0);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server.dispatchPending(50ms), 0);
    EXPECT_EQ(handled, 0);
}

TEST_F(ControlChannelTest, SingleInstanceLockIsExclusiveUntilReleased)
{
    auto first = SingleInstanceLock::tryAcquire("2455E6B5-EE78-415D-92F1-D4FC839DC39F");
    ASSERT_TRUE(first.has_value());
    // flock locks belong to the open file description: a second open in this process conflicts too.
    EXPECT_FALSE(SingleInstanceLock::tryAcquire("2455E6B5-EE78-415D-92F1-D4FC839DC39F").has_value());
    first.reset();
    EXPECT_TRUE(SingleInstanceLock::tryAcquire("2455E6B5-EE78-415D-92F1-D4FC839DC39F").has_value());
}

TEST_F(ControlChannelTest, AFolderOthersCanEnterIsMadePrivate)
{
    std::filesystem::create_directories(m_dir / "run");
    ::chmod((m_dir / "run").c_str(), 0777);
    controlFolder();
    struct stat info{};
    ASSERT_EQ(::stat((m_dir / "run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
} // namespace fiscora
