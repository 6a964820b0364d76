/*
 * Carries small messages between processes of one user over Unix domain sockets. A sender
 * connects, writes a fixed header and the data, then either reads an eight-byte result from the
 * same connection or closes it. On the server one epoll set watches the listening socket and the
 * accepted connections; dispatchPending accepts, collects bytes and calls the handler on its
 * caller's thread, so messages wait until the program calls it. Sockets and lock files live in one
 * private folder, which is checked again whenever a path is built.
 */
#include "common/control_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMagic = 0x31435346; // "FSC1"
// Applied at both ends: a sender refuses larger data, and the receiver drops the connection once
// the header announces more, before reading that data.
constexpr std::uint32_t kMaxData = 1u << 20;

#pragma pack(push, 1)

// Sent as it lies in memory, in the machine's byte order, since both ends run on one host. Packed
// it takes 36 bytes (4 + 4 + 8 + 8 + 8 + 4); changing a field breaks the exchange with programs
// built with the old layout.
struct WireHeader
{
    std::uint32_t magic;
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
    std::uint64_t copyDataId;
    std::uint32_t length;
};

#pragma pack(pop)

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void ensurePrivateFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error(user_text::fileFailure(user_text::kCannotCreate, folder, ec.message()));

    struct stat info
    {};

    // lstat does not follow a symbolic link, so a link at this path fails the directory test
    // below.
    if (::lstat(folder.c_str(), &info) != 0)
        throw systemError(user_text::fileFailure(user_text::kCannotRead, folder));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw std::runtime_error(user_text::fileFailure(user_text::kNotOwnFolder, folder));
    // 077 selects the rights of group and others: a mode of 0755 leaves 055, so the folder is
    // narrowed to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw systemError(user_text::fileFailure(user_text::kCannotRestrictAccess, folder));
}

sockaddr_un socketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero byte must fit as well, so a text exactly as long as sun_path is
    // refused.
    if (text.size() >= sizeof address.sun_path)
        throw std::runtime_error(user_text::failureText(user_text::kChannelPathTooLong, text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

UniqueFd connectTo(const std::filesystem::path& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return {};
    // A path that is too long throws, while a failed connect only gives an invalid descriptor,
    // which callers take as nobody listening.
    const sockaddr_un address = socketAddress(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// Waits until the descriptor is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Computed anew each round, so an interrupted poll does not lengthen the wait. Less than
        // one millisecond rounds down to 0 and counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// The deadline covers the whole read, not each piece. False also means that the peer closed before
// sending all the bytes.
bool readExactly(int fd, void* buffer, std::size_t size, Clock::time_point deadline)
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::recv(fd, out, size, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (got > 0) {
            out += got;
            size -= static_cast<std::size_t>(got);
        }
    }
    return true;
}

bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a vanished peer an error return; without it SIGPIPE could end the
        // process. A partial send is continued in the next round.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string encode(const ControlMessage& message)
{
    const WireHeader header{kMagic,
                            message.message,
                            message.wParam,
                            message.lParam,
                            message.copyDataId,
                            static_cast<std::uint32_t>(message.data.size())};
    std::string wire(reinterpret_cast<const char*>(&header), sizeof header);
    wire += message.data;
    return wire;
}

// Compares the user the kernel recorded for the peer; a failed query counts as a different user.
bool sameUser(int connection)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// The returned connection stays open so that the caller can read the answer. An invalid one means
// too much data, no receiver or a failed write, with no distinction between them.
UniqueFd sendMessage(std::string_view windowClass, const ControlMessage& message)
{
    if (message.data.size() > kMaxData)
        return {};
    UniqueFd fd = connectTo(controlSocketPath(windowClass));
    if (fd.valid() && !sendAll(fd.get(), encode(message)))
        fd.reset();
    return fd;
}

} // namespace

std::filesystem::path controlFolder()
{
    std::filesystem::path folder;
    // A variable set to an empty text counts as not set.
    if (const char* dir = std::getenv("FISCORA_RUNTIME_DIR"); dir != nullptr && *dir != '\0')
        folder = dir;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        folder = std::filesystem::path(runtime) / "fiscora";
    else
        folder = "/tmp/fiscora-" + std::to_string(::getuid());
    ensurePrivateFolder(folder);
    return folder;
}

std::filesystem::path controlSocketPath(std::string_view windowClass)
{
    return controlFolder() / (asciiLower(windowClass) + ".sock");
}

ControlChannelServer::ControlChannelServer(std::string_view windowClass, Handler handler)
    : m_path(controlSocketPath(windowClass))
    , m_handler(std::move(handler))
{
    // A successful connect proves that a live process listens. Otherwise any file at the path is a
    // leftover and has to go, because bind fails on an existing path.
    if (connectTo(m_path).valid())
        throw std::runtime_error(user_text::failureText(user_text::kChannelTaken, windowClass));
    ::unlink(m_path.c_str());
    m_listen.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_listen.valid())
        throw systemError(std::string(user_text::kCannotCreateChannel));
    const sockaddr_un address = socketAddress(m_path);
    // bind creates the socket file, and this mask leaves it with mode 0600. The mask belongs to
    // the whole process, so it is put back right after the call.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(m_listen.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(oldMask);
    if (bound != 0 || ::listen(m_listen.get(), 16) != 0)
        throw systemError(user_text::fileFailure(user_text::kCannotListenOnChannel, m_path));
    m_events.reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = m_listen.get();
    if (!m_events.valid() || ::epoll_ctl(m_events.get(), EPOLL_CTL_ADD, m_listen.get(), &watch) != 0)
        throw systemError(std::string(user_text::kCannotWatchChannel));
}

ControlChannelServer::~ControlChannelServer()
{
    m_connections.clear();
    m_listen.reset();
    ::unlink(m_path.c_str());
}

int ControlChannelServer::dispatchPending(std::chrono::milliseconds wait)
{
    const auto until = Clock::now() + wait;
    int handled = 0;
    for (;;) {
        // Serving after each accept lets messages that have already arrived leave the list, so a
        // burst of them does not push out waiting connections.
        while (acceptOne())
            handled += serveKeptConnections();
        handled += serveKeptConnections();
        // One handled message ends the wait, but a wake-up by an incomplete message does not. With
        // a wait of 0 there is a single round.
        if (handled > 0 || Clock::now() >= until)
            return handled;
        waitFor(m_events.get(), POLLIN, until);
    }
}

bool ControlChannelServer::acceptOne()
{
    UniqueFd connection;
    for (;;) {
        connection.reset(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // An interrupted call, or a peer that gave up while queued, says nothing about the next in
        // line, so accept is tried again.
        if (connection.valid() || (errno != EINTR && errno != ECONNABORTED))
            break;
    }
    if (!connection.valid())
        return false; // EAGAIN: nobody else waits
    // True tells the caller to go on accepting, even though this connection was not kept.
    if (!sameUser(connection.get()))
        return true; // closed unanswered
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = connection.get();
    if (::epoll_ctl(m_events.get(), EPOLL_CTL_ADD, connection.get(), &watch) != 0)
        return true;
    if (m_connections.size() >= kMaxPendingConnections)
        m_connections.erase(m_connections.begin()); // the oldest silent one makes room
    m_connections.push_back({std::move(connection), {}, Clock::now() + kPendingDeadline});
    return true;
}

int ControlChannelServer::serveKeptConnections()
{
    int handled = 0;
    const auto now = Clock::now();
    std::size_t i = 0;
    // The size is read each round because a handler may change the list. Erasing moves the next
    // connection to position i, so i advances only past those still waiting.
    while (i < m_connections.size()) {
        ReadState state = readAvailable(m_connections[i]);
        // Checked after reading, so a message that is complete by now is still delivered past its
        // deadline.
        if (state == ReadState::Waiting && now >= m_connections[i].deadline)
            state = ReadState::Broken;
        if (state == ReadState::Waiting) {
            ++i;
            continue;
        }
        // Taken out before the handler runs: it may let events run and come back here.
        Connection done = std::move(m_connections[i]);
        m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
        if (state == ReadState::Complete && deliver(done))
            ++handled;
    }
    return handled;
}

ControlChannelServer::ReadState ControlChannelServer::readAvailable(Connection& connection) const
{
    for (;;) {
        // The size is known in two steps: first the header, then the length it names. With 5000
        // bytes of data the reads ask for 36, then 4096, then 904 bytes, never for more than this
        // message.
        std::size_t wanted = sizeof(WireHeader);
        if (connection.received.size() >= sizeof(WireHeader)) {
            WireHeader header{};
            std::memcpy(&header, connection.received.data(), sizeof header);
            if (header.magic != kMagic || header.length > kMaxData)
                return ReadState::Broken;
            wanted += header.length;
        }
        if (connection.received.size() >= wanted)
            return ReadState::Complete;
        char buffer[4096];
        const std::size_t size = std::min(sizeof buffer, wanted - connection.received.size());
        const ssize_t got = ::recv(connection.fd.get(), buffer, size, MSG_DONTWAIT);
        if (got > 0) {
            connection.received.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadState::Waiting;
        return ReadState::Broken; // ended or failed before the message was complete
    }
}

bool ControlChannelServer::deliver(Connection& connection)
{
    WireHeader header{};
    std::memcpy(&header, connection.received.data(), sizeof header);
    ControlMessage message{header.message, header.wParam, header.lParam, header.copyDataId, {}};
    message.data = connection.received.substr(sizeof header, header.length);
    // Without a handler the answer is 0. The sender's connection stays open during the call, as
    // the result goes back over it.
    const std::uint64_t result = m_handler ? m_handler(message) : 0;
    // Eight bytes fit a fresh socket's buffer; a posted message's sender has gone already and the
    // answer then goes nowhere.
    static_cast<void>(::send(connection.fd.get(), &result, sizeof result, MSG_NOSIGNAL | MSG_DONTWAIT));
    return true;
}

std::optional<std::uint64_t> sendControlMessage(std::string_view windowClass,
                                                const ControlMessage& message,
                                                std::chrono::milliseconds timeout)
{
    const UniqueFd fd = sendMessage(windowClass, message);
    std::uint64_t result = 0;
    // The timeout starts once the message is sent. Running out does not withdraw the message,
    // which may still be handled later. Called on the thread that dispatches for this same window
    // class, it would block until the timeout.
    if (!fd.valid() || !readExactly(fd.get(), &result, sizeof result, Clock::now() + timeout))
        return std::nullopt;
    return result;
}

bool postControlMessage(std::string_view windowClass, const ControlMessage& message)
{
    // The connection closes at the end of this statement, but the bytes already sent stay readable
    // for the receiver. True means handed over, not handled.
    return sendMessage(windowClass, message).valid();
}

bool controlWindowExists(std::string_view windowClass)
{
    return connectTo(controlSocketPath(windowClass)).valid();
}

std::optional<SingleInstanceLock> SingleInstanceLock::tryAcquire(std::string_view name)
{
    // The name is used as given, so unlike socket names it depends on letter case.
    const auto path = controlFolder() / (std::string(name) + ".lock");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid())
        throw systemError(user_text::fileFailure(user_text::kCannotOpen, path));
    // The lock belongs to the open descriptor and ends when that is closed, also when the process
    // dies. The file itself remains, so its presence does not mean that the lock is held.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    return SingleInstanceLock(std::move(fd));
}

} // namespace fiscora
