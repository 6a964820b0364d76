#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace fiscora::server::exporter {

/// The client program's file name in the server's folder.
inline constexpr std::string_view kClientProgramName = "Fiscora";

/// How the client is started when it does not run.
enum class ClientStartMode
{
    Desktop,  // no arguments, as the desktop program
    Headless, // "--headless", when the server itself runs without a window
};

/// The outcome of `StartOrWakeClient`.
struct ClientHandOver
{
    bool ok = false;
    bool started = false; // a new client process was started (not only woken)
    std::string message;  // the failure's text; empty on success
};

/// `IsProcessRunning`: whether a process whose executable file name, or whole executable path,
/// equals `name` ignoring case runs now (read from /proc; processes of other users are not
/// visible unless this process may inspect them).
bool IsProcessRunning(std::string_view name);

/// `StartOrWakeClient`: creates the drop folder when missing; when the client of the program
/// folder runs, posts it the wake message (1125, the settings are read again); otherwise starts
/// it detached (own session, standard input from /dev/null, the program folder as working
/// folder). A running client is recognised by the whole path of the program folder's client,
/// so that a client of another installation is not taken for this one.
ClientHandOver StartOrWakeClient(const std::filesystem::path& programFolder,
                                 const std::filesystem::path& dropFolder,
                                 ClientStartMode mode);

/// `SendDropFolderPath`: sends the client (synchronously, waiting until it has handled it) the
/// drop-folder path as copy-data 1129. False when no client listens or it did not answer.
/// `senderId` stands for the sender's window handle (the receiver does not use it).
bool SendDropFolderPath(std::uint64_t senderId, std::string_view dropFolder);

/// Waits until the client's control channel listens, at most `limit`; true when it does.
bool waitForClientWindow(std::chrono::milliseconds limit);

} // namespace fiscora::server::exporter
