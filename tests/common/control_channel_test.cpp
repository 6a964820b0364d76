#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

    struct stat info
    {};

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

// A raw connection to the client's socket that sends `bytes` and then stays open.
UniqueFd connectAndSend(const std::string& bytes)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = controlSocketPath(control::kClientWindowClass).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (!bytes.empty()) {
        EXPECT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    return fd;
}

// True while the server has neither answered nor closed the connection.
bool stillWaiting(const UniqueFd& fd)
{
    pollfd entry{fd.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

TEST_F(ControlChannelTest, SilentAndSlowPeersDoNotHoldUpOtherSenders)
{
    std::vector<ControlMessage> received;
    ControlChannelServer server("TfrmFiscora", [&](const ControlMessage& m) {
        received.push_back(m);
        return 5u;
    });
    // Silent peers, more than are kept aside, and one that has sent half a message.
    std::vector<UniqueFd> silent;
    for (std::size_t i = 0; i < ControlChannelServer::kMaxPendingConnections + 8; ++i) {
        silent.push_back(connectAndSend({}));
        server.dispatchPending();
    }
    const ControlMessage slowMessage{control::kShowMainWindow, 3, 4, 0, "lassú"};
    std::string wire(32, '\0');
    {
        // The wire form: a packed header (magic "FSC1", message, wParam, lParam, dwData, data
        // length) and the data.
        const std::uint32_t magic = 0x31435346;
        const std::uint32_t length = 6;
        std::memcpy(wire.data(), &magic, 4);
        std::memcpy(wire.data() + 4, &slowMessage.message, 4);
        std::memcpy(wire.data() + 8, &slowMessage.wParam, 8);
        std::memcpy(wire.data() + 16, &slowMessage.lParam, 8);
        std::memcpy(wire.data() + 24, &slowMessage.copyDataId, 8);
        wire.append(reinterpret_cast<const char*>(&length), 4);
        wire += slowMessage.data;
    }
    const UniqueFd slow = connectAndSend(wire.substr(0, 10));
    server.dispatchPending();

    std::atomic<bool> done{false};
    std::optional<std::uint64_t> answer;
    std::thread sender([&] {
        answer =
            sendControlMessage(control::kClientWindowClass, {control::kClearSettingsCache, 0, 0, 0, {}}, 30s);
        done = true;
    });
    while (!done)
        server.dispatchPending(50ms);
    sender.join();
    EXPECT_EQ(answer, 5u);
    // Answered while the peers that joined last are still connected and unanswered: nobody
    // waited for them.
    for (std::size_t i = silent.size() - 8; i < silent.size(); ++i)
        EXPECT_TRUE(stillWaiting(silent[i])) << i;
    ASSERT_TRUE(stillWaiting(slow));

    // The slow peer's rest completes its message.
    ASSERT_EQ(::send(slow.get(), wire.data() + 10, wire.size() - 10, MSG_NOSIGNAL),
              static_cast<ssize_t>(wire.size() - 10));
    EXPECT_EQ(server.dispatchPending(5s), 1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].message, control::kShowMainWindow);
    EXPECT_EQ(received[1].wParam, 3u);
    EXPECT_EQ(received[1].data, "lassú");
    std::uint64_t reply = 0;
    EXPECT_EQ(::recv(slow.get(), &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply, 5u);
    // The oldest silent peers made room for the newer ones: closed unanswered.
    EXPECT_FALSE(stillWaiting(silent[0]));
    char byte = 0;
    EXPECT_EQ(::recv(silent[0].get(), &byte, 1, 0), 0);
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

    struct stat info
    {};

    ASSERT_EQ(::stat((m_dir / "run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
} // namespace fiscora
