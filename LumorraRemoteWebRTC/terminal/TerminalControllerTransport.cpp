#include "LumorraRemoteWebRTC/terminal/TerminalControllerTransport.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::TerminalFrame;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using protocol::TerminalWireError;
using protocol::TerminalWireFault;
using Reason = TerminalControllerTransport::CloseReason;

namespace {

constexpr std::array<std::string_view, 6> kContextKeys{"v",            "hostId",        "transportId",
                                                      "managerEpoch", "policyVersion", "stopGeneration"};
// Every release step has a limit; an engine that does not close within it is left behind.
constexpr std::chrono::seconds kEngineCloseLimit{5};

bool isTerminalChannel(std::string_view label) {
    return label == TerminalWireCodec::control || label == TerminalWireCodec::output;
}

bool memberEquals(const TerminalJSON::Object& header, std::string_view key, const std::string& expected) {
    const auto found = header.find(key);
    return found != header.end() && found->second == TerminalJSON(expected);
}

std::span<std::uint8_t> bytesOf(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view TerminalControllerTransport::closeReasonName(CloseReason reason) noexcept {
    switch (reason) {
        case Reason::requested: return "requested";
        case Reason::admissionTimedOut: return "admissionTimedOut";
        case Reason::applicationSendFailed: return "applicationSendFailed";
        case Reason::verificationSendFailed: return "verificationSendFailed";
        case Reason::receiveFailed: return "receiveFailed";
        case Reason::channelClosed: return "channelClosed";
        case Reason::peerDisconnected: return "peerDisconnected";
        case Reason::peerFailed: return "peerFailed";
        case Reason::peerClosed: return "peerClosed";
    }
    return "unknown";
}

DataChannelEngineOptions TerminalControllerTransport::engineOptions() {
    DataChannelEngineOptions options(false, false, "LumorraTerminal");
    options.allowedChannelLabels =
        std::set<std::string>{std::string(TerminalWireCodec::control), std::string(TerminalWireCodec::output)};
    options.maximumMessageBytes = 16'384;
    options.maximumBufferedBytes = 1'048'576;
    return options;
}

TerminalControllerTransport::TerminalControllerTransport(asio::any_io_executor pool, std::string hostID,
                                                         std::string transportID, std::vector<std::uint8_t> ticket,
                                                         std::string requestID, Environment environment)
    : core::Actor(pool),
      engine_(environment.engine ? std::move(environment.engine)
                                 : std::make_shared<NativeDataChannelEngine>(
                                       pool, engineOptions(), NativeDataChannelEngine::Environment{{}, environment.clock})),
      hostID_(std::move(hostID)),
      transportID_(std::move(transportID)),
      requestID_(std::move(requestID)),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      log_(environment.log ? std::move(environment.log) : platform::SyslogSystemLog::shared()),
      wipe_(std::move(environment.wipe)),
      ticket_(std::move(ticket)),
      admissionDeadline_(strand()) {}

TerminalControllerTransport::~TerminalControllerTransport() { wipeTicket(); }

void TerminalControllerTransport::wipe(std::span<std::uint8_t> bytes) const {
    if (bytes.empty()) return;
    if (wipe_) {
        wipe_(bytes);
    } else {
        core::wipeSecret(bytes);
    }
}

void TerminalControllerTransport::wipeTicket() {
    wipe(ticket_);
    ticket_.clear();
}

bool TerminalControllerTransport::matchesContext(const Object& header) const {
    if (!context_) return false;
    for (const auto& [key, value] : *context_) {
        const auto found = header.find(key);
        if (found == header.end() || !(found->second == value)) return false;
    }
    return true;
}

asio::awaitable<void> TerminalControllerTransport::start(std::vector<protocol::RemoteICEServer> iceServers,
                                                         bool createsChannels, EventHandler onEvent) {
    return onStrand([self = shared_from_this(), iceServers = std::move(iceServers), createsChannels,
                     onEvent = std::move(onEvent)]() mutable -> asio::awaitable<void> {
        if (self->closed_ || self->handler_) throw TerminalWireError(TerminalWireFault::closed, "started before");
        self->handler_ = std::make_shared<const EventHandler>(std::move(onEvent));
        const std::weak_ptr<TerminalControllerTransport> weak = self;
        self->admissionDeadline_.spawn([weak, &clock = self->clock_]() -> asio::awaitable<void> {
            const core::Timer timer(clock, core::TimeBase::continuous);
            co_await timer.wait(kAdmissionTimeout);
            const auto me = weak.lock();
            if (!me || me->context_) co_return;
            // The close cancels this timer: it runs on without it.
            auto closing = core::shielded(me->strand(), me->closeWith(Reason::admissionTimedOut));
            co_await std::move(closing);
        });
        DataChannelEngine::EventHandler engineHandler = [weak](DataChannelEngineEvent event) -> asio::awaitable<void> {
            const auto me = weak.lock();
            if (!me) co_return;
            auto received = core::call(me->strand(), [me, event = std::move(event)]() mutable {
                return me->receive(std::move(event));
            });
            co_await std::move(received);
        };
        auto handing = self->engine_->setEventHandler(std::move(engineHandler));
        co_await std::move(handing);
        auto configuring = self->engine_->configure(std::move(iceServers));
        co_await std::move(configuring);
        if (createsChannels) {
            auto control = self->engine_->createChannel(std::string(TerminalWireCodec::control));
            co_await std::move(control);
            auto output = self->engine_->createChannel(std::string(TerminalWireCodec::output));
            co_await std::move(output);
        }
    });
}

asio::awaitable<protocol::RemoteSessionDescription> TerminalControllerTransport::makeDescription(
    protocol::RemoteSDPType type) {
    const auto engine = engine_;
    co_return co_await engine->makeDescription(std::move(type));
}

asio::awaitable<void> TerminalControllerTransport::setRemoteDescription(protocol::RemoteSessionDescription description) {
    const auto engine = engine_;
    co_await engine->setRemoteDescription(std::move(description));
}

asio::awaitable<void> TerminalControllerTransport::addRemoteCandidate(protocol::RemoteICECandidate candidate) {
    const auto engine = engine_;
    co_await engine->addRemoteCandidate(std::move(candidate));
}

asio::awaitable<void> TerminalControllerTransport::deliver(TerminalControllerEvent event) {
    if (closed_) co_return;
    const auto handler = handler_;
    if (!handler) co_return;
    try {
        auto delivered = (*handler)(std::move(event));
        co_await std::move(delivered);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        // The owner's trouble is not the transport's.
    }
}

asio::awaitable<void> TerminalControllerTransport::receive(DataChannelEngineEvent event) {
    if (closed_) co_return;
    bool failed = false;
    try {
        if (const auto* state = std::get_if<DataChannelEngineEvent::State>(&event.value)) {
            switch (state->state) {
                case DataChannelPeerState::disconnected: co_await closeWith(Reason::peerDisconnected); co_return;
                case DataChannelPeerState::failed: co_await closeWith(Reason::peerFailed); co_return;
                case DataChannelPeerState::closed: co_await closeWith(Reason::peerClosed); co_return;
                default: break;
            }
        } else if (std::holds_alternative<DataChannelEngineEvent::ChannelClosed>(event.value)) {
            co_await closeWith(Reason::channelClosed);
            co_return;
        } else if (const auto* opened = std::get_if<DataChannelEngineEvent::ChannelOpened>(&event.value)) {
            if (!isTerminalChannel(opened->label)) {
                throw TerminalWireError(TerminalWireFault::invalidFrame, "a channel that is not a terminal channel");
            }
            open_.insert(opened->label);
            if (open_.size() == 2 && !admissionSent_) {
                admissionSent_ = true;
                co_await sendAdmission();
            }
        } else if (const auto* message = std::get_if<DataChannelEngineEvent::Message>(&event.value)) {
            co_await receiveMessage(*message);
            co_return;
        }
        TerminalControllerEvent passed{TerminalControllerEvent::Transport{std::move(event)}};
        co_await deliver(std::move(passed));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failed = true;
    }
    if (failed) co_await closeWith(Reason::receiveFailed);
}

asio::awaitable<void> TerminalControllerTransport::receiveMessage(const DataChannelEngineEvent::Message& message) {
    TerminalFrame frame = TerminalWireCodec::decode(message.data, message.label, false);
    TerminalWireCodec::assertDirection(frame, false);
    if (!memberEquals(frame.header, "hostId", hostID_) || !memberEquals(frame.header, "transportId", transportID_)) {
        throw TerminalWireError(TerminalWireFault::contextMismatch, "another host or transport");
    }
    const std::string type = frame.type().value_or(std::string());
    if (context_) {
        if (!matchesContext(frame.header)) throw TerminalWireError(TerminalWireFault::contextMismatch, "outside the context");
        if (type == "authChallenge") {
            challenge_ = frame;
        } else if (type == "authResult" || type == "accessSuspended") {
            challenge_.reset();
        }
        TerminalControllerEvent event{TerminalControllerEvent::Frame{std::move(frame)}};
        co_await deliver(std::move(event));
        co_return;
    }
    if (!admissionSent_ || type != "hello" || !memberEquals(frame.header, "requestId", requestID_)) {
        throw TerminalWireError(TerminalWireFault::contextMismatch, "no hello for this admission");
    }
    Object context;
    for (std::string_view key : kContextKeys) {
        const auto found = frame.header.find(key);
        if (found != frame.header.end()) context.emplace(found->first, found->second);
    }
    context_ = std::move(context);
    admissionDeadline_.cancel();
    TerminalControllerEvent event{TerminalControllerEvent::Admitted{std::move(frame)}};
    co_await deliver(std::move(event));
}

// The ticket once, on the control channel; every copy of it is overwritten whatever happens.
asio::awaitable<void> TerminalControllerTransport::sendAdmission() {
    // On the heap from the start, so moving it into the header leaves no copy behind.
    std::string ticketText;
    ticketText.reserve(std::max<std::size_t>(ticket_.size(), 64));
    ticketText.assign(ticket_.begin(), ticket_.end());
    TerminalFrame frame;
    std::vector<std::uint8_t> encoded;
    struct Wipe {
        TerminalControllerTransport& self;
        std::string& ticketText;
        TerminalFrame& frame;
        std::vector<std::uint8_t>& encoded;
        ~Wipe() {
            self.wipe(bytesOf(ticketText));
            const auto found = frame.header.find("ticket");
            // Our own header: its text may be overwritten in place.
            if (found != frame.header.end() && found->second.stringValue()) {
                self.wipe(bytesOf(*const_cast<std::string*>(found->second.stringValue())));
            }
            self.wipe(encoded);
            self.wipeTicket();
        }
    } wipe{*this, ticketText, frame, encoded};

    if (!core::isValidUtf8(ticketText)) throw TerminalWireError(TerminalWireFault::invalidHeader, "the ticket is not UTF-8");
    frame.header = Object{{"v", TerminalJSON(1)},
                          {"type", TerminalJSON("terminalAdmission")},
                          {"requestId", TerminalJSON(requestID_)},
                          {"transportId", TerminalJSON(transportID_)},
                          {"hostId", TerminalJSON(hostID_)}};
    // Moved in, not copied: an initialiser list would leave copies of the ticket behind.
    frame.header.emplace("ticket", TerminalJSON(std::move(ticketText)));
    encoded = TerminalWireCodec::encodeSecret(frame, true);
    auto sending = engine_->send(encoded, std::string(TerminalWireCodec::control));
    co_await std::move(sending);
}

asio::awaitable<void> TerminalControllerTransport::sendApplication(TerminalFrame frame) {
    return onStrand([self = shared_from_this(), frame = std::move(frame)]() -> asio::awaitable<void> {
        if (self->closed_ || !self->context_) throw TerminalWireError(TerminalWireFault::closed, "not admitted");
        if (!self->matchesContext(frame.header)) {
            throw TerminalWireError(TerminalWireFault::contextMismatch, "outside the context");
        }
        TerminalWireCodec::assertDirection(frame, true);
        std::vector<std::uint8_t> encoded = TerminalWireCodec::encode(frame, false);
        const std::string label(TerminalWireCodec::channel(frame.type().value_or(std::string())));
        std::exception_ptr failure;
        try {
            auto sending = self->engine_->send(std::move(encoded), label);
            co_await std::move(sending);
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            failure = std::current_exception();
        }
        if (!failure) co_return;
        co_await self->closeWith(Reason::applicationSendFailed);
        std::rethrow_exception(failure);
    });
}

asio::awaitable<void> TerminalControllerTransport::submitPassword(std::vector<std::uint8_t>& password,
                                                                  std::string challengeID) {
    return onStrand([self = shared_from_this(), password = &password,
                     challengeID = std::move(challengeID)]() -> asio::awaitable<void> {
        // Overwritten first, then emptied, on every way out.
        struct Empty {
            std::vector<std::uint8_t>& bytes;
            ~Empty() { bytes.clear(); }
        } empty{*password};
        core::WipedAtScopeEnd<std::vector<std::uint8_t>> wiped{*password};

        const auto& challenge = self->challenge_;
        const auto challengeId = challenge ? challenge->header.find("challengeId") : Object::const_iterator();
        if (self->closed_ || !self->context_ || !challenge || challengeId == challenge->header.end() ||
            !(challengeId->second == TerminalJSON(challengeID)) || !self->matchesContext(challenge->header)) {
            throw TerminalWireError(TerminalWireFault::contextMismatch, "no such challenge");
        }
        const TerminalFrame used = std::move(*self->challenge_);
        self->challenge_.reset();

        TerminalFrame frame;
        std::vector<std::uint8_t> encoded;
        struct Wipe {
            TerminalControllerTransport& self;
            TerminalFrame& frame;
            std::vector<std::uint8_t>& encoded;
            ~Wipe() {
                self.wipe(frame.payload);
                self.wipe(encoded);
            }
        } wipe{*self, frame, encoded};
        frame.header = *self->context_;
        frame.header.insert_or_assign("type", TerminalJSON("nativeAuthSubmit"));
        frame.header.insert_or_assign("requestId", TerminalJSON(core::Uuid::random().upperText()));
        frame.header.insert_or_assign("challengeId", TerminalJSON(challengeID));
        if (const auto lockEpoch = used.header.find("lockEpoch"); lockEpoch != used.header.end()) {
            frame.header.insert_or_assign("lockEpoch", lockEpoch->second);
        }
        frame.payload = *password;
        encoded = TerminalWireCodec::encode(frame, true);
        std::exception_ptr failure;
        try {
            auto sending = self->engine_->send(encoded, std::string(TerminalWireCodec::control));
            co_await std::move(sending);
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            failure = std::current_exception();
        }
        if (!failure) co_return;
        self->wipe(encoded);
        co_await self->closeWith(Reason::verificationSendFailed);
        std::rethrow_exception(failure);
    });
}

asio::awaitable<void> TerminalControllerTransport::close() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->closeWith(Reason::requested); });
}

namespace {

// The steps of a close that wait: the engine's close within its limit, then the owner's `closed`.
asio::awaitable<void> finishClose(std::shared_ptr<DataChannelEngine> engine,
                                  std::shared_ptr<const TerminalControllerTransport::EventHandler> handler,
                                  std::shared_ptr<platform::SystemLog> log, core::Clock& clock) {
    try {
        auto closing = core::withTimeout(engine->close(), kEngineCloseLimit, clock);
        co_await std::move(closing);
    } catch (const std::exception&) {
        log->log(platform::SystemLog::Level::error, TerminalControllerTransport::kLogCategory,
                 "Remote terminal controller engine did not close in time");
    }
    if (!handler) co_return;
    try {
        TerminalControllerEvent closed{TerminalControllerEvent::Closed{}};
        auto delivered = (*handler)(std::move(closed));
        co_await std::move(delivered);
    } catch (...) {
    }
}

}  // namespace

asio::awaitable<void> TerminalControllerTransport::closeWith(CloseReason reason) {
    if (closed_) co_return;
    closed_ = true;
    const std::optional<core::Uuid> session = core::Uuid::fromText(transportID_);
    std::string line = "Remote terminal controller closing sessionId=";
    line.append(session ? session->lowerText() : "invalid").append(" reason=").append(closeReasonName(reason));
    log_->log(platform::SystemLog::Level::info, kLogCategory, line);
    wipeTicket();
    context_.reset();
    challenge_.reset();
    open_.clear();
    admissionDeadline_.cancel();
    auto handler = std::move(handler_);
    handler_.reset();
    // Must finish even when the caller is cancelled.
    auto finishing = core::shielded(strand(), finishClose(engine_, std::move(handler), log_, clock_));
    co_await std::move(finishing);
}

}  // namespace lumorra::webrtc
