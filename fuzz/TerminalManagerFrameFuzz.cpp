// The terminal manager's client reading arbitrary bytes from its socket. The first input byte chooses
// whether the manager first answers the hello; the rest is the byte stream the manager sends, followed by
// the end of the stream. Nothing may crash; every event handed to the handler must be a well-formed frame
// event; and once the stream has ended the client must be closed, with the request it sent after the
// handshake answered or failed.
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPC.h"

#include <boost/asio/co_spawn.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::host::TerminalManagerIPC;
using lumorra::host::TerminalManagerIPCError;
using lumorra::protocol::TerminalJSON;

void require(bool condition) {
    if (!condition) std::abort();
}

void sendAll(int fd, std::span<const std::uint8_t> bytes, lumorra::testing::ManualClock& clock) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            clock.runUntilIdle();
        } else {
            return;  // the client has closed
        }
    }
    clock.runUntilIdle();
}

bool wellFormedEvent(const TerminalJSON& event) {
    const TerminalJSON::Object* object = event.objectValue();
    if (!object || object->size() != 4) return false;
    const TerminalJSON* kind = event.find("kind");
    const TerminalJSON* transportId = event.find("transportId");
    const TerminalJSON* channel = event.find("channel");
    const TerminalJSON* bytes = event.find("bytes");
    return kind && kind->stringValue() && *kind->stringValue() == "frame" && transportId && transportId->stringValue() &&
           !transportId->stringValue()->empty() && transportId->stringValue()->size() <= 128 && channel &&
           channel->stringValue() && bytes && bytes->stringValue() && bytes->stringValue()->size() <= 24'000;
}

asio::awaitable<void> checkEvent(TerminalJSON event) {
    require(wellFormedEvent(event));
    co_return;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumorra::core::Runtime runtime(0, 0);
    lumorra::testing::ManualClock clock(runtime);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const int manager = pair[1];

    TerminalManagerIPC::Environment environment;
    environment.clock = &clock;
    auto client = std::make_shared<TerminalManagerIPC>(runtime.workers(), environment);
    // A named coroutine: g++ 12 gives a coroutine lambda inside an extern "C" function a clashing name.
    TerminalManagerIPC::EventHandler handler = &checkEvent;
    auto connected = std::make_shared<std::optional<bool>>();
    asio::co_spawn(runtime.main(), client->connectSocket(pair[0], std::string(64, 'a'), handler),
                   [connected](std::exception_ptr error) { *connected = !error; });
    clock.runUntilIdle();

    std::span<const std::uint8_t> input(data, size);
    if (!input.empty() && (input[0] & 1)) {
        const std::uint8_t ready[] = {0, 0, 0, 16, '{', '"', 't', 'y', 'p', 'e', '"', ':', '"', 'r', 'e', 'a', 'd', 'y', '"', '}'};
        sendAll(manager, ready, clock);
        require(connected->has_value() && **connected);
    }
    auto answered = std::make_shared<bool>(false);
    const bool requested = connected->value_or(false);
    if (requested) {
        TerminalManagerIPC::Completion completion = [answered](TerminalManagerIPC::Outcome) { *answered = true; };
        auto sent = std::make_shared<bool>(false);
        asio::co_spawn(runtime.main(), client->enqueue(TerminalManagerIPC::Object{{"kind", TerminalJSON("identity")}}, completion),
                       [sent](std::exception_ptr error) { *sent = !error; });
        clock.runUntilIdle();
        require(*sent);
    }
    if (!input.empty()) sendAll(manager, input.subspan(1), clock);
    ::shutdown(manager, SHUT_WR);
    clock.runUntilIdle();

    // Closed now: nothing more can be sent, and what was sent has its outcome.
    require(connected->has_value());
    if (requested) require(*answered);
    auto refused = std::make_shared<bool>(false);
    TerminalManagerIPC::Completion ignored = [](TerminalManagerIPC::Outcome) {};
    asio::co_spawn(runtime.main(), client->enqueue(TerminalManagerIPC::Object{{"kind", TerminalJSON("x")}}, ignored),
                   [refused](std::exception_ptr error) { *refused = error != nullptr; });
    clock.runUntilIdle();
    require(*refused);
    client.reset();
    clock.runUntilIdle();
    ::close(manager);
    return 0;
}
