#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <grp.h>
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
        answer = sendControlMessage(control::kClientWindowClass,
                                    {.message = control::kClearSettingsCache, .wParam = 1, .lParam = 2});
        ControlMessage copy{.message = control::kCopyData,
                            .copyDataId = control::kCopyDataDropFolder,
                            .data = "/srv/számlák"};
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
    EXPECT_TRUE(postControlMessage("TfrmFiscora", {.message = control::kTerminate}));
    EXPECT_TRUE(postControlMessage("TfrmFiscora", {.message = control::kReloadSoftwareId}));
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
    const ControlMessage slowMessage{
        .message = control::kShowMainWindow, .wParam = 3, .lParam = 4, .data = "lassú"};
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
            sendControlMessage(control::kClientWindowClass, {.message = control::kClearSettingsCache}, 30s);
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
    EXPECT_FALSE(postControlMessage("TfrmFiscora", {.message = control::kTerminate}));
    EXPECT_FALSE(sendControlMessage("TfrmFiscora", {.message = control::kTerminate}, 100ms).has_value());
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

// Another user, for real: a forked child that drops to uid and gid 65534 (nobody). Needs root,
// as the tests have in CI; anywhere else these tests are skipped, and ./scripts/test fails on a
// skipped *OtherUser* test, so that an unexercised check never reads as passed.
constexpr uid_t kOtherUser = 65534;

// Runs `body` in a child as the other user and returns its exit status (-1 when it did not exit
// normally); `whileWaiting` runs in this process until the child has ended.
int runAsOtherUser(const std::function<int()>& body, const std::function<void()>& whileWaiting = {})
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(100);
        int code = 101;
        try {
            code = body();
        } catch (...) {
            code = 102;
        }
        ::_exit(code);
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, whileWaiting ? WNOHANG : 0);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (whileWaiting)
            whileWaiting();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ControlChannelOtherUser : public ControlChannelTest
{
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        ControlChannelTest::SetUp();
        // The other user may pass through the test's own folder (as through /tmp), no more.
        ::chmod(m_dir.path().c_str(), 0711);
    }
};

// The outcome of a raw connection to `socket` that sends one whole message.
enum RawSendOutcome : int
{
    kConnectRefused = 10,
    kClosedUnanswered = 11,
    kAnswered = 12,
    kNoOutcome = 13,
};

int rawSendOnce(const std::string& socket)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return kConnectRefused;
    // The wire form: magic "FSC1", message, wParam, lParam, dwData, data length; no data.
    std::string wire(36, '\0');
    const std::uint32_t magic = 0x31435346;
    const std::uint32_t message = control::kTerminate;
    std::memcpy(wire.data(), &magic, 4);
    std::memcpy(wire.data() + 4, &message, 4);
    if (::send(fd.get(), wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
        return kClosedUnanswered;
    pollfd entry{fd.get(), POLLIN, 0};
    if (::poll(&entry, 1, 10000) <= 0)
        return kNoOutcome;
    std::uint64_t reply = 0;
    return ::recv(fd.get(), &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply)
               ? kAnswered
               : kClosedUnanswered;
}

TEST_F(ControlChannelOtherUser, ThePrivateFolderKeepsAnotherUserFromTheSocket)
{
    int handled = 0;
    ControlChannelServer server("TfrmFiscora", [&](const ControlMessage&) {
        ++handled;
        return 0u;
    });
    const std::string socket = server.path().string();
    EXPECT_EQ(runAsOtherUser([&] { return rawSendOnce(socket); }), kConnectRefused);
    EXPECT_EQ(server.dispatchPending(50ms), 0);
    EXPECT_EQ(handled, 0);
}

// Should the folder and the socket ever be opened to others, the server still refuses a peer of
// another user: the connection is closed unanswered and nothing is handled.
TEST_F(ControlChannelOtherUser, AnotherUserReachingTheSocketIsClosedUnanswered)
{
    int handled = 0;
    ControlChannelServer server("TfrmFiscora", [&](const ControlMessage&) {
        ++handled;
        return 0u;
    });
    const std::string socket = server.path().string();
    ASSERT_EQ(::chmod(controlFolder().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    const int outcome =
        runAsOtherUser([&] { return rawSendOnce(socket); }, [&] { server.dispatchPending(20ms); });
    EXPECT_EQ(outcome, kClosedUnanswered);
    EXPECT_EQ(handled, 0);
}

// Listens on `socket` in a folder of its own and waits a little for a connection: 20 when one
// came, 21 when none did.
int listenInNewFolder(const std::filesystem::path& socket)
{
    if (::mkdir(socket.parent_path().c_str(), 0700) != 0)
        return 1;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd.get(), 4) != 0)
        return 2;
    pollfd entry{fd.get(), POLLIN, 0};
    return ::poll(&entry, 1, 2000) > 0 ? 20 : 21;
}

// A folder another user made first (as anyone may under /tmp), with a receiver of theirs in it,
// is never used: the server refuses to listen there and a sender never connects to it.
TEST_F(ControlChannelOtherUser, AFolderOfAnotherUserIsRefused)
{
    // A folder everybody may write in, as /tmp.
    const auto shared = m_dir / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ::setenv("FISCORA_RUNTIME_DIR", (shared / "run").c_str(), 1);
    const auto socket = shared / "run" / "tfrmfiscora.sock";
    bool checked = false;
    const int outcome = runAsOtherUser(
        [&] { return listenInNewFolder(socket); },
        [&] {
            std::this_thread::sleep_for(10ms);
            if (checked || !std::filesystem::exists(socket))
                return;
            checked = true;
            EXPECT_THROW(controlFolder(), std::runtime_error);
            EXPECT_THROW(ControlChannelServer("TfrmFiscora", {}), std::runtime_error);
            bool sent = false;
            try {
                sent = postControlMessage(
                    "TfrmFiscora", {.message = control::kCopyData, .copyDataId = 1129, .data = "/srv"});
            } catch (const std::runtime_error&) {
            }
            EXPECT_FALSE(sent);
        });
    EXPECT_TRUE(checked);
    EXPECT_EQ(outcome, 21) << "the other user's receiver was reached";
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
