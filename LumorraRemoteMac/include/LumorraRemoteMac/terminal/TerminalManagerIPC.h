#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPCError.h"
#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace lumorra::platform {
class PeerIdentity;
}

namespace lumorra::core {
template <class T>
class Mailbox;
template <class T>
class Promise;
}  // namespace lumorra::core

namespace lumorra::host {

// The process services the client reaches; each default is the real one.
struct TerminalManagerIPCEnvironment {
    core::Clock* clock = nullptr;                                // null: the default clock
    std::shared_ptr<const platform::PeerIdentity> peerIdentity;  // null: SO_PEERCRED of the socket
    std::chrono::milliseconds sendTimeout{2000};                 // how long one frame may take to leave
};

// The terminal host's client of the terminal manager's Unix socket (the manager runs in the UI shell).
// It checks that the socket, its folder and the listening process belong to this user, proves itself
// with the bootstrap's nonce, sends requests and matches their answers by "requestId", and hands the
// manager's frame events to `onEvent` one at a time, in order, each awaited. Frames both ways: a 4-byte
// big-endian length, then that many bytes of one JSON object.
//
// An actor, one per terminal host process: make it with std::make_shared. It is connected once; after
// close() it stays closed and a new connection needs a new instance. Nothing is logged here.
class TerminalManagerIPC final : public core::Actor, public std::enable_shared_from_this<TerminalManagerIPC> {
public:
    using Environment = TerminalManagerIPCEnvironment;
    using Object = protocol::TerminalJSON::Object;
    using EventHandler = std::function<core::asio::awaitable<void>(protocol::TerminalJSON)>;
    // The answer object, or rejected, timeout or unavailable. Called on the client's strand: it must
    // not block.
    using Outcome = std::variant<Object, TerminalManagerIPCError>;
    using Completion = std::function<void(Outcome)>;

    static constexpr std::size_t kPathLimit = 103;
    static constexpr std::uint32_t kFrameLimit = 1'048'576;
    static constexpr std::size_t kEventLimit = 2'432;
    static constexpr std::size_t kEventBytesLimit = 33'554'432;
    static constexpr std::size_t kEventPayloadLimit = 24'000;
    static constexpr std::size_t kTransportIdLimit = 128;
    static constexpr std::size_t kPendingLimit = 128;
    static constexpr std::chrono::seconds kHandshakeTimeout{5};
    static constexpr std::chrono::seconds kRequestTimeout{6};

    explicit TerminalManagerIPC(core::asio::any_io_executor pool, Environment environment = {});
    ~TerminalManagerIPC() override;

    // Checks and connects the socket at `path`, says hello with `nonce` (64 hexadecimal digits) and
    // returns once the manager answered "ready" (at most 5 s). Any failure closes the client and throws.
    core::asio::awaitable<void> connect(std::string path, std::string nonce, EventHandler onEvent);
    // The same over a stream socket the caller has connected and checked itself (a socketpair in
    // benchmarks); the client owns `socket` from here on, also when it throws.
    core::asio::awaitable<void> connectSocket(int socket, std::string nonce, EventHandler onEvent);

    // Sends the message and returns the manager's whole answer.
    core::asio::awaitable<Object> request(Object message);
    // Sends the message and reports its answer later through `completion`; throws when it cannot be sent.
    core::asio::awaitable<void> enqueue(Object message, Completion completion);
    // Tears the connection down; safe at any time and more than once.
    core::asio::awaitable<void> close();

private:
    class Link;

    void checkConnectArguments(const std::string& nonce) const;
    core::asio::awaitable<void> handshake(int socket, const std::string& nonce, EventHandler onEvent);
    int openSocket(const std::string& path) const;
    void enqueueHere(Object message, Completion completion);
    void write(const Object& message);
    void receive(const protocol::TerminalJSON& value);
    void expire(const std::string& requestId);
    void closeHere();

    static core::asio::awaitable<void> readFrames(std::weak_ptr<TerminalManagerIPC> weak, std::shared_ptr<Link> link);
    static core::asio::awaitable<void> deliverEvents(std::weak_ptr<TerminalManagerIPC> weak,
                                                     std::shared_ptr<core::Mailbox<protocol::TerminalJSON>> events,
                                                     EventHandler onEvent);

    core::Clock& clock_;
    std::shared_ptr<const platform::PeerIdentity> peerIdentity_;
    const std::chrono::milliseconds sendTimeout_;

    int fd_ = -1;
    std::shared_ptr<Link> link_;                                       // the socket the reader reads
    core::TaskGroup tasks_;                                            // the reader and the event task
    core::TaskGroup timers_;                                           // handshake and request expiry
    std::shared_ptr<core::Mailbox<protocol::TerminalJSON>> eventSink_;
    std::map<std::string, Completion, std::less<>> pending_;
    std::shared_ptr<core::Promise<std::monostate>> handshake_;
    bool ready_ = false;
    bool used_ = false;
    std::size_t queuedEventBytes_ = 0;
};

}  // namespace lumorra::host
