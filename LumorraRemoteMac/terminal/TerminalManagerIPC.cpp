/*
 * Exchanges length-prefixed JSON with the terminal manager over a Unix socket: a client connects
 * once, sends a hello with a nonce, and after the manager's ready it can send requests and take in
 * events. The public calls enter the actor's strand through onStrand. readFrames hands each parsed
 * frame to receive, which ends the handshake, settles a pending request or queues an event for
 * deliverEvents. A stored request ends by its answer, its time-out or closeHere, whichever takes
 * it out of pending_ first. A frame that breaks the rules closes the connection through closeHere.
 */
#include "LumorraRemoteMac/terminal/TerminalManagerIPC.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using Fault = TerminalManagerIPCFault;
using Error = TerminalManagerIPCError;
using Object = TerminalManagerIPC::Object;

// The connected socket, shared by the client and its reader: the reader's pending read ends when the
// client closes it.
class TerminalManagerIPC::Link {
public:
    // The socket object owns fd from here on: closing or destroying it closes the descriptor, so
    // no other owner may close it too.
    Link(asio::any_io_executor executor, int fd) : socket(std::move(executor), asio::local::stream_protocol(), fd) {}

    asio::local::stream_protocol::socket socket;
};

namespace {

// Size of the big-endian length in front of each frame; the length counts the JSON text alone, not
// these four bytes.
constexpr std::size_t kLengthBytes = 4;

bool isHexDigit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A missing key gives null, so callers test the pointer before they read the text.
const std::string* stringMember(const Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : found->second.stringValue();
}

// The UTF-8 length of an event's "bytes" text, 0 without one.
std::size_t eventBytes(const TerminalJSON& event) {
    const TerminalJSON* bytes = event.find("bytes");
    const std::string* text = bytes ? bytes->stringValue() : nullptr;
    return text ? text->size() : 0;
}

// Exactly four members, all of them named here, so an object with any extra member, a requestId
// for instance, is not an event.
bool isFrameEvent(const Object& object) {
    if (object.size() != 4) return false;
    const std::string* kind = stringMember(object, "kind");
    const std::string* transportId = stringMember(object, "transportId");
    const std::string* channel = stringMember(object, "channel");
    const std::string* bytes = stringMember(object, "bytes");
    return kind && *kind == "frame" && transportId && !transportId->empty() &&
           transportId->size() <= TerminalManagerIPC::kTransportIdLimit && channel &&
           (*channel == TerminalWireCodec::control || *channel == TerminalWireCodec::output) && bytes &&
           bytes->size() <= TerminalManagerIPC::kEventPayloadLimit;
}

// A request that names the password prompt's answers, or carries a password, never goes out.
bool carriesPassword(const Object& message) {
    // The key alone decides, whatever value it holds.
    if (message.contains("password")) return true;
    const std::string* kind = stringMember(message, "kind");
    return kind && (*kind == "nativeAuthSubmit" || *kind == "authSubmit");
}

// Owns a descriptor while later steps may still throw. release() leaves -1 behind, which makes the
// destructor do nothing once the descriptor has a new owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

TerminalManagerIPC::TerminalManagerIPC(asio::any_io_executor pool, Environment environment)
    : core::Actor(std::move(pool)),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      peerIdentity_(environment.peerIdentity ? std::move(environment.peerIdentity)
                                             : std::make_shared<platform::SystemPeerIdentity>()),
      sendTimeout_(environment.sendTimeout),
      tasks_(strand()),
      timers_(strand()) {}

TerminalManagerIPC::~TerminalManagerIPC() { closeHere(); }

// Runs before used_ is set, so a refused nonce does not use up the client. Once these checks pass,
// even a failed attempt does, and a later connect is refused.
void TerminalManagerIPC::checkConnectArguments(const std::string& nonce) const {
    if (used_ || fd_ >= 0) throw Error(Fault::unavailable, "the client was connected before");
    if (nonce.size() != 64 || !std::all_of(nonce.begin(), nonce.end(), isHexDigit)) {
        throw Error(Fault::unavailable, "the nonce is not 64 hexadecimal digits");
    }
}

asio::awaitable<void> TerminalManagerIPC::connect(std::string path, std::string nonce, EventHandler onEvent) {
    return onStrand([self = shared_from_this(), path = std::move(path), nonce = std::move(nonce),
                     onEvent = std::move(onEvent)]() mutable -> asio::awaitable<void> {
        self->checkConnectArguments(nonce);
        self->used_ = true;
        int socket = -1;
        try {
            socket = self->openSocket(path);
        } catch (...) {
            self->closeHere();
            throw;
        }
        co_await self->handshake(socket, nonce, std::move(onEvent));
    });
}

asio::awaitable<void> TerminalManagerIPC::connectSocket(int socket, std::string nonce, EventHandler onEvent) {
    return onStrand([self = shared_from_this(), socket, nonce = std::move(nonce),
                     onEvent = std::move(onEvent)]() mutable -> asio::awaitable<void> {
        // Takes ownership before the argument checks, so a refused call also closes the caller's
        // socket. The path and peer checks of openSocket are not part of this way in.
        Descriptor owned(socket);
        self->checkConnectArguments(nonce);
        self->used_ = true;
        co_await self->handshake(owned.release(), nonce, std::move(onEvent));
    });
}

// The checks before anything is sent: the path's own limit, then the socket and its folder as they are
// (no link followed), then the listening process. Every refusal is unsafeEndpoint.
int TerminalManagerIPC::openSocket(const std::string& path) const {
    // A zero byte would make the system calls check a shorter path than the one given.
    if (path.size() > kPathLimit || !core::isValidUtf8(path) || path.find('\0') != std::string::npos) {
        throw Error(Fault::unsafeEndpoint, "the socket path is too long or not text");
    }
    const uid_t uid = ::getuid();
    struct stat socketStat {};
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly 0600; 0640 or 01600 is refused.
    if (::lstat(path.c_str(), &socketStat) != 0 || !S_ISSOCK(socketStat.st_mode) || socketStat.st_uid != uid ||
        (socketStat.st_mode & 07777) != 0600) {
        throw Error(Fault::unsafeEndpoint, "the socket is not this user's 0600 socket");
    }
    const std::size_t slash = path.rfind('/');
    // "/run/x/s" gives "/run/x" and "/s" gives "/". A path without a slash gives an empty folder
    // name, for which lstat fails, so relative bare names are refused.
    const std::string folder = slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
    struct stat folderStat {};
    if (::lstat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode) || folderStat.st_uid != uid ||
        (folderStat.st_mode & 07777) != 0700) {
        throw Error(Fault::unsafeEndpoint, "the socket's folder is not this user's 0700 folder");
    }

    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throw Error(Fault::unavailable, "no socket");
    // The send time-out also bounds the connect of a Unix socket whose listener's queue is full. Linux
    // has no no-SIGPIPE option: every send passes MSG_NOSIGNAL.
    const auto milliseconds = sendTimeout_.count();
    // 1500 ms becomes 1 s and 500000 µs; tv_usec has to stay below one million. A zero time-out
    // would mean no limit to SO_SNDTIMEO.
    timeval timeout{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        throw Error(Fault::unavailable, "no send time-out");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy has no bound of its own, so kPathLimit must leave room in sun_path for the path and
    // a zero byte. That zero comes from the zeroed address and is counted in the length below: a
    // 10-byte path passes the offset plus 11.
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        throw Error(Fault::unsafeEndpoint, "connect failed");
    }
    // The peer is known only after connect, but this still comes before the hello, so the nonce is
    // not sent to a process of another user.
    const std::optional<platform::PeerProcess> peer = peerIdentity_->ofSocket(socket.get());
    if (!peer || peer->uid != uid) throw Error(Fault::unsafeEndpoint, "the manager runs as another user");
    return socket.release();
}

asio::awaitable<void> TerminalManagerIPC::handshake(int socket, const std::string& nonce, EventHandler onEvent) {
    try {
        // The reader waits in the reactor; frames are written synchronously with their own time-out.
        Descriptor owned(socket);
        // Asio's waiting reads need a non-blocking socket, and write() depends on it too: a full
        // buffer then gives EAGAIN, and poll with a deadline bounds the send in place of
        // SO_SNDTIMEO.
        const int flags = ::fcntl(owned.get(), F_GETFL);
        if (flags < 0 || ::fcntl(owned.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            throw Error(Fault::unavailable, "the socket cannot be made non-blocking");
        }
        // If this throws, owned still closes the descriptor. Once it succeeds, the Link is the
        // owner and fd_ is just a copy of the number for write() and the open checks, so owned
        // must let go without closing.
        link_ = std::make_shared<Link>(strand(), owned.get());
        fd_ = owned.release();
        eventSink_ = std::make_shared<core::Mailbox<TerminalJSON>>();
        const std::weak_ptr<TerminalManagerIPC> weak = weak_from_this();
        // Both loops get a weak pointer, so a read or an event wait that never ends does not keep
        // the client alive. Their arguments are passed by value into the coroutine.
        tasks_.spawn([weak, events = eventSink_, onEvent = std::move(onEvent)]() {
            return deliverEvents(weak, events, onEvent);
        });
        tasks_.spawn([weak, link = link_]() { return readFrames(weak, link); });

        // Nothing can answer while the hello is written: the wait is armed once it is out.
        Object hello{{"type", TerminalJSON("hello")}, {"nonce", TerminalJSON(nonce)}};
        write(hello);
        auto ready = std::make_shared<core::Promise<std::monostate>>();
        handshake_ = ready;
        timers_.spawn([weak, ready, &clock = clock_]() -> asio::awaitable<void> {
            const core::Timer timer(clock, core::TimeBase::continuous);
            co_await timer.wait(kHandshakeTimeout);
            const auto self = weak.lock();
            // receive and closeHere both clear handshake_, so a timer that fires after the
            // handshake has ended finds no match and leaves the connection alone.
            if (self && self->handshake_ == ready) self->closeHere();
        });
        // Resumed by receive on a valid ready, or with an error by closeHere, which also serves
        // the time-out above.
        co_await ready->get();
    } catch (...) {
        closeHere();
        throw;
    }
}

asio::awaitable<Object> TerminalManagerIPC::request(Object message) {
    return onStrand([self = shared_from_this(), message = std::move(message)]() mutable -> asio::awaitable<Object> {
        auto answer = std::make_shared<core::Promise<Object>>();
        // Called at most once: receive, expire and closeHere each take the entry out of pending_
        // before they call it, so the promise is never settled twice.
        Completion completion = [answer](Outcome outcome) {
            if (auto* error = std::get_if<TerminalManagerIPCError>(&outcome)) {
                answer->setError(std::make_exception_ptr(*error));
            } else {
                answer->setValue(std::move(std::get<Object>(outcome)));
            }
        };
        self->enqueueHere(std::move(message), std::move(completion));
        co_return co_await answer->get();
    });
}

// Finishes once the frame is written, not when the answer comes. If enqueueHere throws, the
// completion is not called and the exception is the only report.
asio::awaitable<void> TerminalManagerIPC::enqueue(Object message, Completion completion) {
    return onStrand([self = shared_from_this(), message = std::move(message),
                     completion = std::move(completion)]() mutable -> asio::awaitable<void> {
        self->enqueueHere(std::move(message), std::move(completion));
        co_return;
    });
}

void TerminalManagerIPC::enqueueHere(Object message, Completion completion) {
    if (!ready_ || fd_ < 0) throw Error(Fault::unavailable, "not connected");
    if (carriesPassword(message)) throw Error(Fault::malformed, "a password never goes to the terminal manager");
    // Checked before the write, so a request refused for lack of room has not reached the manager.
    if (pending_.size() >= kPendingLimit) throw Error(Fault::requestQueueFull);
    std::string id = core::Uuid::random().upperText();
    // Replaces any requestId the caller put in: answers are matched by this id alone.
    message.insert_or_assign("requestId", TerminalJSON(id));
    // The write is synchronous, so no answer can arrive before the entry is stored.
    write(message);
    pending_.emplace(id, std::move(completion));
    // The timer is not stopped when an answer comes; it fires later, and expire finds no entry and
    // returns.
    timers_.spawn([weak = weak_from_this(), id = std::move(id), &clock = clock_]() -> asio::awaitable<void> {
        const core::Timer timer(clock, core::TimeBase::continuous);
        co_await timer.wait(kRequestTimeout);
        if (const auto self = weak.lock()) self->expire(id);
    });
}

void TerminalManagerIPC::expire(const std::string& requestId) {
    const auto found = pending_.find(requestId);
    if (found == pending_.end()) return;
    // Moved out and erased first, so a completion that calls back into the client finds pending_
    // already without this request.
    Completion completion = std::move(found->second);
    pending_.erase(found);
    completion(Error(Fault::timeout));
}

// Compact JSON behind its length, written whole on the strand within the send time-out. A frame cut off
// part-way leaves the stream unreadable for the manager, so that also closes the connection.
void TerminalManagerIPC::write(const Object& message) {
    std::string text;
    // A message that cannot be written as JSON becomes malformed here, before any byte is sent, so
    // the connection stays usable. The same holds for the size check below.
    try {
        text = core::writeCanonicalJson(TerminalJSON(message).toJson(),
                                        core::CanonicalJsonOptions{core::JsonSlash::unescaped});
    } catch (const std::exception& error) {
        throw Error(Fault::malformed, error.what());
    }
    if (text.size() > kFrameLimit) throw Error(Fault::malformed, "the message is over 1 MiB");
    if (fd_ < 0) throw Error(Fault::writeFailed, "not connected");
    const auto length = static_cast<std::uint32_t>(text.size());
    // Highest byte first, as readFrames expects: a text of 300 bytes is 0x012C and gets the header
    // 00 00 01 2C. The size limit above keeps the cast to 32 bits exact.
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), text.begin(), text.end());

    // One deadline for the whole frame: a manager that takes a few bytes at a time does not gain a
    // new time-out with each of them.
    const auto deadline = std::chrono::steady_clock::now() + sendTimeout_;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Rounded up, so a remaining 0.4 ms waits 1 ms. Rounding down would give 0 and fail
            // the write before its deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                pollfd entry{fd_, POLLOUT, 0};
                const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
                if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
            }
        }
        // With nothing sent, the stream still stands at a frame boundary and the connection can
        // stay open.
        if (sent > 0) closeHere();
        throw Error(Fault::writeFailed, sent > 0 ? "the frame was cut off" : "the socket took nothing");
    }
}

asio::awaitable<void> TerminalManagerIPC::readFrames(std::weak_ptr<TerminalManagerIPC> weak, std::shared_ptr<Link> link) {
    std::array<std::uint8_t, kLengthBytes> header{};
    std::vector<std::uint8_t> body;
    for (;;) {
        auto [headerError, headerRead] =
            co_await asio::async_read(link->socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
        std::shared_ptr<TerminalManagerIPC> self = weak.lock();
        // After each wait the client may be gone or may have dropped this link. Comparing links
        // keeps an outdated reader from closing or feeding anything.
        if (!self || self->link_ != link) co_return;
        if (headerError) {
            self->closeHere();
            co_return;
        }
        const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                     (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
        // Two bytes is the shortest JSON object, "{}". The upper bound is tested before the
        // resize, so a header alone cannot demand a larger buffer.
        if (length < 2 || length > kFrameLimit) {
            self->closeHere();
            co_return;
        }
        // Dropped before the next wait; a strong pointer held here would keep the client alive for
        // as long as the body takes to arrive.
        self.reset();
        body.resize(length);
        auto [bodyError, bodyRead] =
            co_await asio::async_read(link->socket, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
        self = weak.lock();
        if (!self || self->link_ != link) co_return;
        if (bodyError) {
            self->closeHere();
            co_return;
        }
        TerminalJSON value;
        try {
            value = TerminalWireCodec::strictJSON(std::span<const std::uint8_t>(body));
        } catch (...) {
            self->closeHere();
            co_return;
        }
        self->receive(value);
    }
}

void TerminalManagerIPC::receive(const TerminalJSON& value) {
    const Object* object = value.objectValue();
    if (fd_ < 0 || !object) return closeHere();
    if (!ready_) {
        const std::string* type = stringMember(*object, "type");
        // The first frame must be exactly {"type":"ready"}, and it counts only while the handshake
        // waits; anything else closes the connection.
        if (object->size() != 1 || !type || *type != "ready" || !handshake_) return closeHere();
        ready_ = true;
        const auto waiting = std::move(handshake_);
        handshake_.reset();
        waiting->setValue(std::monostate{});
        return;
    }
    // An id that is no longer pending, as after a time-out, falls through to the event check. It
    // fails there because of its requestId member, and the connection is closed.
    if (const std::string* requestId = stringMember(*object, "requestId")) {
        const auto found = pending_.find(*requestId);
        if (found != pending_.end()) {
            Completion completion = std::move(found->second);
            pending_.erase(found);
            const TerminalJSON* ok = value.find("ok");
            // Just an explicit false means rejected; an answer without "ok" goes to the completion
            // whole, like a successful one.
            if (ok && ok->boolValue() == false) {
                completion(Error(Fault::rejected));
            } else {
                completion(*object);
            }
            return;
        }
    }
    if (!isFrameEvent(*object)) return closeHere();
    const std::size_t bytes = eventBytes(value);
    // Counts events that deliverEvents has not yet taken out, so a slow handler cannot make the
    // queue grow without end. An event that lands exactly on the limit is still accepted.
    if (queuedEventBytes_ + bytes > kEventBytesLimit) return closeHere();
    // Undelivered events keep their order and the oldest are kept: one more than the bound ends the flow.
    if (eventSink_->size() >= kEventLimit) return closeHere();
    queuedEventBytes_ += bytes;
    eventSink_->send(value);
}

asio::awaitable<void> TerminalManagerIPC::deliverEvents(std::weak_ptr<TerminalManagerIPC> weak,
                                                        std::shared_ptr<core::Mailbox<TerminalJSON>> events,
                                                        EventHandler onEvent) {
    for (;;) {
        TerminalJSON event;
        try {
            event = co_await events->receive();
        } catch (const core::AsyncError&) {
            co_return;  // the stream was finished
        }
        {
            const std::shared_ptr<TerminalManagerIPC> self = weak.lock();
            // closeHere sets the byte count to zero and clears ready_; subtracting for an event
            // left from before the close would take the count below zero.
            if (!self || !self->ready_) co_return;
            self->queuedEventBytes_ -= eventBytes(event);
        }
        if (!onEvent) continue;
        try {
            auto handled = onEvent(std::move(event));
            // The next event is taken after this one's handler has finished, so handlers run one
            // at a time and in order. No strong pointer to the client is held by this loop
            // meanwhile.
            co_await std::move(handled);
        } catch (const std::exception& error) {
            // Cancellation must get through, or the loop would carry on after tasks_ was told to
            // stop.
            if (core::isCancellation(error)) throw;
            // A failing handler does not stop the events behind it.
        }
    }
}

asio::awaitable<void> TerminalManagerIPC::close() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        self->closeHere();
        co_return;
    });
}

// Safe to repeat, since a second call finds fd_ at -1 and returns. Timers are left to run out:
// handshake_ and pending_ are emptied here, so they find nothing to end.
void TerminalManagerIPC::closeHere() {
    if (fd_ < 0) return;
    ready_ = false;
    queuedEventBytes_ = 0;
    // Cleared before anything is told of the close, so a completion that calls back in sees a
    // closed client. The descriptor itself is closed through link_, its owner.
    const int fd = std::exchange(fd_, -1);
    ::shutdown(fd, SHUT_RDWR);
    if (link_) {
        boost::system::error_code ignored;
        link_->socket.close(ignored);
        link_.reset();
    }
    tasks_.cancel();
    if (eventSink_) eventSink_->close();
    if (auto waiting = std::move(handshake_)) {
        handshake_.reset();
        waiting->setError(std::make_exception_ptr(Error(Fault::unavailable, "closed")));
    }
    // The map is emptied before the loop, so a completion that reaches pending_ cannot disturb the
    // iteration. Each request still waiting ends with unavailable instead of running into its
    // time-out.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, completion] : pending) completion(Error(Fault::unavailable, "closed"));
}

}  // namespace lumorra::host
