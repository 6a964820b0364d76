#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace fiscora {

/// Numbers of the control messages the client's main window accepts. The programs of the system
/// and the invoicing program send them over a local channel that carries the same six messages
/// as the desktop's window messages did.
namespace control {
inline constexpr std::uint32_t kUser = 1024;
inline constexpr std::uint32_t kReadinessNotice = kUser + 100;    // 1124, wParam 1 = ready
inline constexpr std::uint32_t kClearSettingsCache = kUser + 101; // 1125
inline constexpr std::uint32_t kReloadSoftwareId = kUser + 102;   // 1126
inline constexpr std::uint32_t kTerminate = kUser + 103;          // 1127
inline constexpr std::uint32_t kShowMainWindow = kUser + 104;     // 1128
inline constexpr std::uint32_t kCopyData = 74;                    // carries dwData and bytes
inline constexpr std::uint64_t kCopyDataDropFolder = kUser + 105; // 1129, dwData of the drop-folder path

inline constexpr std::string_view kClientWindowClass = "TfrmFiscora";
inline constexpr std::string_view kServerWindowClass = "TfrmFiscoraServer";
} // namespace control

/// One control message. For kCopyData, `copyDataId` is the record's dwData and `data` its bytes
/// (without the terminating zero byte).
struct ControlMessage
{
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;
    std::uint64_t copyDataId = 0;
    std::string data{};
};

/// The per-user folder of the channel's sockets and lock files (mode 0700):
/// $FISCORA_RUNTIME_DIR, else $XDG_RUNTIME_DIR/fiscora, else /tmp/fiscora-<uid>. Created on demand;
/// a folder that another user owns or others can enter is refused (std::runtime_error).
std::filesystem::path controlFolder();

/// The socket of a window class; window classes compare without regard to letter case.
std::filesystem::path controlSocketPath(std::string_view windowClass);

/// The receiving end: a Unix domain socket named after the window class. Only processes of the
/// same user may connect; connections of other users are closed unanswered. Messages are read
/// and handled on the thread that calls `dispatchPending`, so that they run exactly where the
/// program lets its events run. Reading never waits for a peer: a connection whose message is
/// not complete yet is kept aside (at most `kMaxPendingConnections`, the oldest dropped first)
/// and read further when it sends more, until `kPendingDeadline` after it was accepted.
class ControlChannelServer
{
public:
    using Handler = std::function<std::uint64_t(const ControlMessage&)>;

    /// Binds the socket. Throws std::runtime_error when another live process already listens on
    /// it or the socket cannot be made. A stale socket file of an ended process is replaced.
    ControlChannelServer(std::string_view windowClass, Handler handler);
    ~ControlChannelServer();
    ControlChannelServer(const ControlChannelServer&) = delete;
    ControlChannelServer& operator=(const ControlChannelServer&) = delete;

    static constexpr std::size_t kMaxPendingConnections = 64;
    static constexpr std::chrono::seconds kPendingDeadline{5};

    /// A descriptor for event loops to watch: readable when a sender connects or a connection
    /// kept aside sends more.
    int fd() const { return m_events.get(); }

    /// Accepts every connection waiting now and handles each complete message, waiting at most
    /// `wait` for the first. Returns the number of messages handled.
    int dispatchPending(std::chrono::milliseconds wait = std::chrono::milliseconds{0});

    const std::filesystem::path& path() const { return m_path; }

private:
    struct Connection
    {
        UniqueFd fd;
        std::string received;
        std::chrono::steady_clock::time_point deadline;
    };

    enum class ReadState
    {
        Waiting,
        Complete,
        Broken
    };

    bool acceptOne();
    int serveKeptConnections();
    ReadState readAvailable(Connection& connection) const;
    bool deliver(Connection& connection);

    std::filesystem::path m_path;
    Handler m_handler;
    UniqueFd m_listen;
    UniqueFd m_events; // epoll set of the listening socket and the connections kept aside
    std::vector<Connection> m_connections;
};

/// Sends a message and waits until the receiver has handled it; the handler's result, or nullopt
/// when no receiver listens or it did not answer within `timeout`.
std::optional<std::uint64_t> sendControlMessage(std::string_view windowClass,
                                                const ControlMessage& message,
                                                std::chrono::milliseconds timeout = std::chrono::seconds{10});

/// Hands a message over without waiting for it to be handled; false when no receiver listens.
bool postControlMessage(std::string_view windowClass, const ControlMessage& message);

/// Whether a receiver of the window class listens now.
bool controlWindowExists(std::string_view windowClass);

/// Holds the program's single-instance lock (an exclusive lock on a file of the control folder)
/// for the object's life.
class SingleInstanceLock
{
public:
    /// nullopt when another process holds the lock.
    static std::optional<SingleInstanceLock> tryAcquire(std::string_view name);

    SingleInstanceLock(SingleInstanceLock&&) = default;
    SingleInstanceLock& operator=(SingleInstanceLock&&) = default;

private:
    explicit SingleInstanceLock(UniqueFd fd)
        : m_fd(std::move(fd))
    {}

    UniqueFd m_fd;
};

} // namespace fiscora
