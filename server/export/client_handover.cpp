/*
 * Brings the client process into play for an export. The drop folder is made first, then /proc is
 * searched for the client's executable: a match is posted a message, no match leads to a detached
 * start. The path itself goes separately over the control channel, which a new process may not
 * have opened yet, so a caller can poll for the channel in between. Nothing is remembered between
 * calls.
 */
#include "server/export/client_handover.h"

#include <thread>
#include <vector>

#include "common/control_channel.h"
#include "common/detached_start.h"
#include "common/text_codec.h"

namespace fiscora::server::exporter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kFolderMissingText = "A \"%s\" könyvtár nem létezik!";
constexpr std::string_view kStartFailedText = "A Fiscora programot nem sikerült elindítani!";
constexpr std::string_view kProgramMissingText = "A \"%s\" program nem található!";

// The executable of a process; empty when it cannot be read (another user's process, a zombie,
// a kernel thread).
std::string executableOf(const fs::path& processFolder)
{
    std::error_code ec;
    std::string exe = fs::read_symlink(processFolder / "exe", ec).string();
    if (ec)
        return {};
    // Linux adds this suffix to the link once the executable was removed or replaced on disk.
    // Without the cut, a client still running after its file was replaced would look absent:
    // "/opt/x/Fiscora (deleted)" must compare as "/opt/x/Fiscora".
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted))
        exe.resize(exe.size() - kDeleted.size());
    return exe;
}

bool isProcessFolder(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

bool IsProcessRunning(std::string_view name)
{
    std::error_code ec;
    // An error while opening or advancing the listing ends the walk, and the answer is then false.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        if (!isProcessFolder(*it))
            continue;
        const std::string exe = executableOf(it->path());
        if (exe.empty())
            continue;
        // A whole path can only match the first test, since a file name holds no slash; a bare
        // name can only match the second.
        if (equalsIgnoreAsciiCase(exe, name)
            || equalsIgnoreAsciiCase(fs::path(exe).filename().string(), name))
            return true;
    }
    return false;
}

ClientHandOver
StartOrWakeClient(const fs::path& programFolder, const fs::path& dropFolder, ClientStartMode mode)
{
    std::error_code ec;
    if (!fs::is_directory(dropFolder, ec)) {
        fs::create_directories(dropFolder, ec);
        if (!fs::is_directory(dropFolder))
            return {false, false, fillIn(kFolderMissingText, dropFolder.string())};
    }

    // The links in /proc give resolved paths, so links in the program folder are resolved too;
    // otherwise a running client would be missed and a second one started.
    const fs::path client = fs::weakly_canonical(programFolder / kClientProgramName, ec);
    if (IsProcessRunning(client.string())) {
        // The wake message is posted; a client that has no channel yet misses it harmlessly.
        postControlMessage(control::kClientWindowClass, {.message = control::kClearSettingsCache});
        return {true, false, {}};
    }

    if (fs::is_regular_file(client, ec)) {
        const std::vector<std::string> arguments = mode == ClientStartMode::Headless
                                                       ? std::vector<std::string>{"--headless"}
                                                       : std::vector<std::string>{};
        if (!startDetached(client, arguments, programFolder))
            return {true, true, {}};
        return {false, false, std::string(kStartFailedText)};
    }
    return {false, false, fillIn(kProgramMissingText, client.string())};
}

bool SendDropFolderPath(std::uint64_t senderId, std::string_view dropFolder)
{
    if (!controlWindowExists(control::kClientWindowClass))
        return false;
    // The path travels as the bytes of the system's own character set (UTF-8 here); the receiver
    // stores them as its drop-folder setting.
    const ControlMessage message{
        control::kCopyData, senderId, 0, control::kCopyDataDropFolder, std::string(dropFolder)};
    // Any reply counts as delivered; its value is not looked at.
    return sendControlMessage(control::kClientWindowClass, message).has_value();
}

bool waitForClientWindow(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (controlWindowExists(control::kClientWindowClass))
            return true;
        // Tested after the channel, so a limit of zero still makes one check; the last check may
        // come up to about 50 ms past the deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

} // namespace fiscora::server::exporter
