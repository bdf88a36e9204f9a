#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"

#include <cctype>
#include <utility>

#include <boost/asio/strand.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"

#include "signalling/RemoteSignalRoomFrames.h"

namespace lumorra::protocol {

namespace asio = core::asio;
using core::URLError;
using core::URLErrorCode;

namespace detail {

nlohmann::json roomFrameObject(const RemoteSignalSocket::Message& message) {
    std::string_view bytes;
    if (const auto* text = std::get_if<std::string>(&message)) {
        bytes = *text;
    } else {
        const auto& data = std::get<std::vector<std::uint8_t>>(message);
        bytes = std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
    }
    if (bytes.size() > RemoteSignalRoom::maxFrameBytes) {
        throw URLError(URLErrorCode::cannotParseResponse, "room frame over 4 MiB");
    }
    // Outside input: the strict reader also bounds the nesting depth.
    auto value = core::parseStrictJson(bytes);
    if (!value.is_object()) throw URLError(URLErrorCode::cannotParseResponse, "room frame is not a JSON object");
    return value;
}

std::optional<std::string> textField(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::uint8_t> encodedFrame(const nlohmann::json& value) {
    // "/" as it is: the form the peers have had from this side.
    auto text = core::writeCanonicalJson(value, {core::JsonSlash::unescaped});
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace detail

namespace {

std::optional<nlohmann::json> parsed(const RemoteSignalSocket::Message& frame) {
    try {
        return detail::roomFrameObject(frame);
    } catch (...) {
        return std::nullopt;
    }
}

bool integerField(const nlohmann::json& object, std::string_view key, std::int64_t expected) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() && it->get<std::int64_t>() == expected;
}

bool routes(const nlohmann::json& frame) {
    return detail::textField(frame, "type") == "roomReady" && integerField(frame, "routingVersion", 1);
}

// 8-4-4-4-12 hexadecimal digits, either case.
bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::optional<std::string> roomIdOf(const nlohmann::json& frame) {
    if (!routes(frame)) return std::nullopt;
    auto id = detail::textField(frame, "roomId");
    if (!id || !isUuidText(*id)) return std::nullopt;
    return id;
}

std::exception_ptr urlError(URLErrorCode code, const char* detail) {
    return std::make_exception_ptr(URLError(code, detail));
}

}  // namespace

RemoteSignalRoom::RemoteSignalRoom(std::shared_ptr<RemoteSignalSocket> socket, std::optional<std::string> hostClaimRoomID,
                                   asio::any_io_executor executor, core::Clock& clock, Now now)
    : socket_(std::move(socket)), hostClaimRoomID_(std::move(hostClaimRoomID)), clock_(clock),
      now_(now ? std::move(now)
               : Now([&clock] { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); })),
      tasks_(std::make_shared<core::TaskGroup>(asio::make_strand(std::move(executor)))), lastActivity_(now_()) {}

RemoteSignalRoom::~RemoteSignalRoom() {
    // Nothing is joined: the loops hold the room weakly and end on the cancellation.
    if (tasks_) tasks_->cancel();
    socket_->cancel(RemoteSignalCloseCode::goingAway);
    if (channel_) channel_->finish(urlError(URLErrorCode::cancelled, "signalling room torn down"));
    if (hostClaim_) hostClaim_->complete(core::cancellationError());
}

bool RemoteSignalRoom::supportsRouting(const Message& frame) {
    auto object = parsed(frame);
    return object && routes(*object);
}

std::optional<std::string> RemoteSignalRoom::connectionID(const Message& frame) {
    auto object = parsed(frame);
    return object ? roomIdOf(*object) : std::nullopt;
}

bool RemoteSignalRoom::supportsStartupHandoff(const Message& frame) {
    auto object = parsed(frame);
    return object && routes(*object) && integerField(*object, "startupHandoffVersion", 1);
}

std::optional<std::string> RemoteSignalRoom::hostClaimConnectionID(const Message& frame) {
    auto object = parsed(frame);
    if (!object || !integerField(*object, "claimDeliveryVersion", 1)) return std::nullopt;
    return roomIdOf(*object);
}

void RemoteSignalRoom::start() {
    std::shared_ptr<core::TaskGroup> tasks;
    {
        std::scoped_lock lock(mutex_);
        if (started_ || closed_ || !tasks_) return;
        started_ = true;
        tasks = tasks_;
    }
    std::weak_ptr<RemoteSignalRoom> weak = weak_from_this();
    tasks->spawn([weak, socket = socket_] { return readLoop(weak, socket); });
    tasks->spawn([weak, socket = socket_, &clock = clock_] { return heartbeatLoop(weak, socket, clock); });
}

bool RemoteSignalRoom::freshLocked() const { return now_() - lastActivity_ <= freshSeconds; }

bool RemoteSignalRoom::leasableLocked() const {
    return !closed_ && !releasing_ && freshLocked() && !channel_ && !hostClaim_;
}

bool RemoteSignalRoom::isConnected() const {
    std::scoped_lock lock(mutex_);
    return !closed_;
}

bool RemoteSignalRoom::isReady() const {
    std::scoped_lock lock(mutex_);
    return !closed_ && !releasing_ && freshLocked();
}

std::string RemoteSignalRoom::availability() const {
    std::scoped_lock lock(mutex_);
    if (closed_) return "closed";
    if (releasing_) return "releasing";
    if (!freshLocked()) return "stale";
    return channel_ ? "leased" : "ready";
}

std::shared_ptr<RemoteSignalSocket> RemoteSignalRoom::acquire(std::optional<std::string> requestID) {
    std::scoped_lock lock(mutex_);
    if (!leasableLocked()) return nullptr;
    channel_ = std::make_shared<Channel>(weak_from_this(), std::move(requestID));
    return channel_;
}

std::shared_ptr<RemoteHostClaimDelivery> RemoteSignalRoom::prepareHostClaim() {
    std::scoped_lock lock(mutex_);
    if (!leasableLocked() || !hostClaimRoomID_) return nullptr;
    hostClaim_ = std::make_shared<RemoteHostClaimDelivery>(*hostClaimRoomID_, weak_from_this());
    return hostClaim_;
}

void RemoteSignalRoom::detachHostClaim(const RemoteHostClaimDelivery& delivery) {
    std::shared_ptr<RemoteHostClaimDelivery> detached;
    std::scoped_lock lock(mutex_);
    if (hostClaim_.get() == &delivery) detached = std::move(hostClaim_);
}

void RemoteSignalRoom::disconnect() { disconnect(urlError(URLErrorCode::cancelled, "signalling room disconnected")); }

void RemoteSignalRoom::touch() {
    std::scoped_lock lock(mutex_);
    lastActivity_ = now_();
}

void RemoteSignalRoom::disconnect(std::exception_ptr error) {
    auto code = socket_->remoteCloseCode();
    std::shared_ptr<core::TaskGroup> tasks;
    std::shared_ptr<Channel> channel;
    {
        std::scoped_lock lock(mutex_);
        if (!closed_) {
            closed_ = true;
            failureCloseCode_ = code;
            tasks = std::move(tasks_);
            channel = std::move(channel_);
        }
    }
    if (tasks) tasks->cancel();  // without waiting for the loops
    if (channel) channel->finish(error);
    std::shared_ptr<RemoteHostClaimDelivery> claim;
    {
        std::scoped_lock lock(mutex_);
        claim = std::move(hostClaim_);
    }
    if (claim) claim->complete(error);
    socket_->cancel(RemoteSignalCloseCode::goingAway);
}

void RemoteSignalRoom::route(const Message& message) {
    nlohmann::json frame;
    try {
        frame = detail::roomFrameObject(message);
    } catch (...) {
        disconnect(urlError(URLErrorCode::cannotParseResponse, "room frame is not a JSON object"));
        return;
    }
    touch();
    auto type = detail::textField(frame, "type").value_or("");
    if (type == "hostClaim") {
        std::shared_ptr<RemoteHostClaimDelivery> claim;
        {
            std::scoped_lock lock(mutex_);
            claim = hostClaim_;
        }
        auto response = frame.find("response");
        if (!claim || detail::textField(frame, "requestId") != claim->requestID() || response == frame.end()) return;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = detail::encodedFrame(*response);
        } catch (...) {
            return;
        }
        claim->complete(std::move(bytes));
        return;
    }
    if (type == "roomReady" || type == "session_offered") return;
    std::shared_ptr<Channel> channel;
    {
        std::scoped_lock lock(mutex_);
        channel = channel_;
    }
    if (!channel) return;
    if (type == "sessionBound") {
        channel->acceptCreatedBinding(frame);
    } else if (channel->matches(frame)) {
        channel->deliver(message);
    }
}

std::optional<int> RemoteSignalRoom::channelCloseCode() const {
    // The one call made under the room's lock.
    std::scoped_lock lock(mutex_);
    return closed_ ? failureCloseCode_ : socket_->remoteCloseCode();
}

bool RemoteSignalRoom::pingSocket(RemoteSignalSocket::PongHandler& handler) {
    {
        std::scoped_lock lock(mutex_);
        if (closed_) return false;
    }
    socket_->sendPing(std::move(handler));
    return true;
}

void RemoteSignalRoom::release(const std::shared_ptr<Channel>& channel) {
    bool bound = channel->binding().has_value();
    bool cleared = false;
    {
        std::scoped_lock lock(mutex_);
        if (channel_ == channel) {
            channel_.reset();
            releasing_ = bound;
            cleared = true;
        }
    }
    channel->finish(urlError(URLErrorCode::cancelled, "signalling channel released"));
    if (!cleared || !bound) return;
    std::shared_ptr<core::TaskGroup> tasks;
    {
        std::scoped_lock lock(mutex_);
        tasks = tasks_;
    }
    if (!tasks) return;  // closed meanwhile
    std::weak_ptr<RemoteSignalRoom> weak = weak_from_this();
    tasks->spawn([weak, socket = socket_, channel, &clock = clock_] { return sendLeave(weak, socket, channel, clock); });
}

asio::awaitable<void> RemoteSignalRoom::readLoop(std::weak_ptr<RemoteSignalRoom> weak,
                                                 std::shared_ptr<RemoteSignalSocket> socket) {
    for (;;) {
        auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
        std::optional<Message> message;
        std::exception_ptr failure;
        try {
            message = co_await socket->receive();
        } catch (...) {
            failure = std::current_exception();
        }
        auto room = weak.lock();
        if (!room) co_return;
        if (failure) {
            room->disconnect(failure);
            co_return;
        }
        room->route(*message);
    }
}

asio::awaitable<void> RemoteSignalRoom::heartbeatLoop(std::weak_ptr<RemoteSignalRoom> weak,
                                                      std::shared_ptr<RemoteSignalSocket> socket, core::Clock& clock) {
    core::Timer timer(clock, core::TimeBase::continuous);
    RemoteSignalPingOperation ping(pingTimeout, clock);
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    RemoteSignalPingOperation::Operation pingSocket = [socket](RemoteSignalPingOperation::Callback callback) {
        socket->sendPing(std::move(callback));
    };
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await timer.wait(heartbeatInterval);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            try {
                co_await ping.run(pingSocket);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        {
            auto room = weak.lock();
            if (!room) co_return;
            if (failure) {
                room->disconnect(failure);
                co_return;
            }
            room->touch();
        }
        auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    }
}

}  // namespace lumorra::protocol
