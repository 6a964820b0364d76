// The control channel's receiving end fed arbitrary bytes over its real socket: it must decode a
// whole message into exactly what the sender put in, refuse everything else, and never hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/control_channel.h"
#include "common/unique_fd.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace fiscora;

constexpr char kMagic[] = {'F', 'S', 'C', '1'};

// One channel for the whole fuzzing run, in a private folder of its own.
struct Channel
{
    Channel()
    {
        char pattern[] = "/tmp/fiscora-fuzz-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::setenv("FISCORA_RUNTIME_DIR", (folder + "/run").c_str(), 1);
        server =
            std::make_unique<ControlChannelServer>("TfrmFuzzTarget", [this](const ControlMessage& message) {
                ++calls;
                last = message;
                return std::uint64_t{7};
            });
    }

    std::string folder;
    std::unique_ptr<ControlChannelServer> server;
    int calls = 0;
    ControlMessage last;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Channel target;
    fuzz::FuzzInput input(data, size);
    const bool withMagic = (input.byte() & 1) != 0;
    std::string wire = withMagic ? std::string(kMagic, sizeof kMagic) : std::string();
    wire += input.rest();

    UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, target.server->path().c_str(), sizeof address.sun_path - 1);
    FUZZ_CHECK(::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    std::size_t sent = 0;
    while (sent < wire.size()) {
        const ssize_t n = ::send(peer.get(), wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(peer.get(), SHUT_WR);

    // The server either answers a whole message or closes the connection: the sender has sent
    // everything, so one of the two must come. Waiting for it instead of a fixed time keeps the
    // target fast; the bound (about 5 s) only keeps a server that does neither from hanging.
    const int before = target.calls;
    int handled = 0;
    bool answeredOrClosed = false;
    for (int round = 0; round < 5000 && !answeredOrClosed; ++round) {
        handled += target.server->dispatchPending(std::chrono::milliseconds(0));
        pollfd answer{peer.get(), POLLIN, 0};
        answeredOrClosed = ::poll(&answer, 1, round == 0 ? 0 : 1) > 0;
    }
    FUZZ_CHECK(answeredOrClosed);
    FUZZ_CHECK(handled == target.calls - before);
    FUZZ_CHECK(handled <= 1);
    // Without a handled message nothing is answered: the connection is closed.
    if (handled == 0) {
        char byte = 0;
        FUZZ_CHECK(::recv(peer.get(), &byte, 1, MSG_DONTWAIT) <= 0);
    }

    // A message is handled only when a whole one arrived, and then as it was sent.
    constexpr std::size_t kHeader = 4 + 4 + 8 + 8 + 8 + 4;
    if (handled == 1) {
        FUZZ_CHECK(wire.size() >= kHeader && std::memcmp(wire.data(), kMagic, 4) == 0);
        std::uint32_t length = 0;
        std::memcpy(&length, wire.data() + kHeader - 4, 4);
        FUZZ_CHECK(wire.size() >= kHeader + length);
        FUZZ_CHECK(target.last.data == wire.substr(kHeader, length));
        std::uint32_t message = 0;
        std::memcpy(&message, wire.data() + 4, 4);
        FUZZ_CHECK(target.last.message == message);
        std::uint64_t answer = 0;
        FUZZ_CHECK(::recv(peer.get(), &answer, sizeof answer, MSG_WAITALL) == sizeof answer && answer == 7);
    }
    return 0;
}
