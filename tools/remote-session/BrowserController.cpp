/*
 * Joins a relay session as the controller and lets a page in headless Chromium do the WebRTC part.
 * A coroutine on a small pool reads the relay's messages: offers go to the page and its answer
 * back to the relay, candidates go to the page, and a control-ready sets the input epoch. The same
 * epoch can also arrive over the host's channels through the page's callback, so a mutex guards
 * it. The public methods block their caller, and join() must come before anything that needs the
 * socket.
 */
#include "BrowserController.h"

#include "PngFile.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessageCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteWebRTC/testing/rtc/ChromiumAnswererPage.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <iostream>
#include <stdexcept>

namespace lumorra::tools {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kBound = 60s;  // only a broken host or browser gets near it

// The result is always true and runOn drops it; only completion or an exception matters.
core::asio::awaitable<bool> done(core::asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return true;
}

// Blocks the calling thread until the operation ends, and get() rethrows what it threw. A timeout
// does not cancel the operation: it stays on the pool after the throw, so its frame must own its
// data or refer to things that live longer than this call. Not for use inside the pool's own
// coroutines, where the wait would hold one of its two threads.
void runOn(asio::any_io_executor executor, core::asio::awaitable<void> operation) {
    auto future = asio::co_spawn(executor, done(std::move(operation)), asio::use_future);
    if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("no outcome in time");
    future.get();
}

// A std::string selects the text alternative of WebSocketMessage, so the encoded signals leave as
// text.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

BrowserController::BrowserController(const std::filesystem::path& chromium, const std::filesystem::path& sockets) {
    // The callback holds `this`, so the object must stay where it was built; the class is not
    // copyable.
    browser_.emplace(chromium, [this](const json& message) { onPageMessage(message); },
                     webrtc::testing::HeadlessChromium::Folders{.sockets = sockets});
    if (browser_->failure()) {
        failure_ = *browser_->failure();
        return;
    }
    std::string error;
    const auto loaded = browser_->evaluate(webrtc::testing::chromiumAnswererPage(), &error);
    // Only a literal true counts as loaded; no result and any other value are both failures. The
    // object is still constructed then, and the caller has to ask failure() before using it.
    if (loaded != json(true)) {
        failure_ = "the page did not load: " + error;
        return;
    }
    // The host's channels carry its messages to the controller; echoing them back would be input it refuses.
    if (browser_->evaluate("relayToHost()", &error) != json(true)) failure_ = "relayToHost: " + error;
}

BrowserController::~BrowserController() {
    // The signal reader ends before its socket, the browser it asks and the pool go.
    if (socket_) {
        // The close may fail or time out on a broken connection, and no exception may leave a
        // destructor.
        try {
            runOn(pool_.get_executor(), socket_->close(1000));
        } catch (...) {
        }
        // The future is not valid if no reader was started, and waiting on such a one is
        // undefined.
        if (readerEnded_.valid()) readerEnded_.wait_for(kBound);
    }
    socket_.reset();
    browser_.reset();
    pool_.stop();
    pool_.join();
}

void BrowserController::join(const std::string& relayURL, const std::string& sessionId, const std::string& generation) {
    generation_ = generation;
    core::WebSocketRequest request;
    request.url = relayURL + "?sessionId=" + sessionId + "&role=controller&generation=" + generation;
    // The slot is shared with the coroutine, so a connection that completes after the timeout is
    // still written to live memory.
    auto connected = std::make_shared<std::unique_ptr<core::WebSocketConnection>>();
    // Arguments, not captures: the frame owns them even if the wait below gives up.
    auto connect = [](core::WebSocketClient& sockets, core::WebSocketRequest opening,
                      std::shared_ptr<std::unique_ptr<core::WebSocketConnection>> into) -> core::asio::awaitable<void> {
        *into = co_await sockets.connect(std::move(opening));
    };
    runOn(pool_.get_executor(), connect(sockets_, std::move(request), connected));
    // Reached only when the connect succeeded. After a failed one socket_ stays null, so leave()
    // does nothing and the destructor skips the close.
    socket_ = std::move(*connected);
    // Shared so that the completion handler holds the promise after join() returns. It is
    // fulfilled whether the reader returned or threw, which the destructor relies on. The reader
    // is spawned last because it uses socket_ from its first step.
    auto ended = std::make_shared<std::promise<void>>();
    readerEnded_ = ended->get_future();
    asio::co_spawn(pool_.get_executor(), readSignals(), [ended](std::exception_ptr) { ended->set_value(); });
}

bool BrowserController::connected() {
    const auto state = page("state()");
    return state && state->value("connection", "") == "connected";
}

std::size_t BrowserController::frames() {
    const auto stats = page("videoStats()");
    // No answer from the page counts as no frames yet, so a caller can simply poll.
    if (!stats || !(*stats)["framesDecoded"].is_number_unsigned()) return 0;
    return (*stats)["framesDecoded"].get<std::size_t>();
}

std::optional<std::uint64_t> BrowserController::controlReadyEpoch() {
    std::scoped_lock lock(mutex_);
    return controlReadyEpoch_;
}

// Reliable events go over the control channel, the others over the motion channel. The bytes
// travel as base64, and dump() makes each argument a quoted literal of the page's script. The
// page's result is not looked at, so a send that failed there goes unnoticed here.
void BrowserController::sendInput(protocol::RemoteInputEvent event) {
    const std::string_view channel =
        event.isReliable() ? webrtc::WebRTCPeer::controlChannelLabel : webrtc::WebRTCPeer::motionChannelLabel;
    const auto bytes = protocol::RemoteInputCodec::encode(event);
    page("sendOn(" + json(std::string(channel)).dump() + ", " + json(core::base64Encode(bytes)).dump() + ")");
}

// The size comes from the header of the picture just written, not from the page. A failure at any
// step gives nullopt.
std::optional<std::pair<std::int64_t, std::int64_t>> BrowserController::writeLastFrame(const std::filesystem::path& png) {
    const auto picture = page("lastFrame()");
    if (!picture || !picture->is_string()) return std::nullopt;
    const auto bytes = core::base64Decode(picture->get<std::string>());
    if (!bytes || !writePngFile(png, *bytes)) return std::nullopt;
    return pngSize(*bytes);
}

// Only tells the other side; the socket stays open until the destructor closes it. Without a join
// there is nobody to tell.
void BrowserController::leave(const std::string& reason) {
    if (!socket_) return;
    const auto bytes = protocol::RemoteSignalCodec::encode(
        protocol::RemoteSignalMessage{protocol::RemoteSignalMessage::Close{reason}});
    auto send = [](core::WebSocketConnection& socket, std::string outgoing) -> core::asio::awaitable<void> {
        core::WebSocketMessage message = std::move(outgoing);
        co_await socket.send(std::move(message));
    };
    runOn(pool_.get_executor(), send(*socket_, text(bytes)));
}

// The page hands over every message of the host's channels; the controller acts on control-ready only.
void BrowserController::onPageMessage(const json& message) {
    if (!message.is_object() || !message["data"].is_string()) return;
    const auto bytes = core::base64Decode(message["data"].get<std::string>());
    if (!bytes) return;
    try {
        const auto decoded = protocol::RemoteHostMessageCodec::decode(*bytes);
        if (const auto* ready = std::get_if<protocol::RemoteHostMessage::ControlReady>(&decoded.value)) {
            // Decoding is done before the lock is taken. Whichever control-ready arrives last,
            // here or in readSignals, sets the epoch.
            std::scoped_lock lock(mutex_);
            controlReadyEpoch_ = ready->inputEpoch;
        }
    } catch (...) {
        // Feedback requests, announcements and the rest are not the controller's business here.
    }
}

core::asio::awaitable<void> BrowserController::readSignals() {
    for (;;) {
        core::WebSocketMessage message;
        try {
            message = co_await socket_->receive();
        } catch (...) {
            // A failed receive is the reader's normal end: closing the socket in the destructor
            // brings it here.
            co_return;
        }
        // Text and binary messages are both brought to plain bytes, so one decoder serves either
        // kind.
        std::vector<std::uint8_t> bytes;
        if (const auto* received = std::get_if<std::string>(&message))
            bytes.assign(received->begin(), received->end());
        else
            bytes = std::get<std::vector<std::uint8_t>>(message);
        protocol::RemoteSignalMessage decoded;
        try {
            decoded = protocol::RemoteSignalCodec::decode(bytes);
        } catch (...) {
            continue;  // receipts and frames the controller does not read
        }
        if (const auto* description = std::get_if<protocol::RemoteSignalMessage::Description>(&decoded.value)) {
            // Descriptions of other types are ignored, as this side only answers.
            if (description->description.type == protocol::RemoteSDPType::offer()) {
                std::string offer = description->description.sdp;
                // Awaited before the next receive, so candidates that follow an offer reach the
                // page after it was answered.
                co_await answer(std::move(offer));
            }
        } else if (const auto* candidate = std::get_if<protocol::RemoteSignalMessage::Candidate>(&decoded.value)) {
            browser_->post("addCandidate(" + candidate->candidate.toJson().dump() + ")");
        } else if (const auto* ready = std::get_if<protocol::RemoteSignalMessage::ControlReady>(&decoded.value)) {
            std::scoped_lock lock(mutex_);
            controlReadyEpoch_ = ready->inputEpoch;
        }
    }
}

// The page answers once its candidates are gathered, so they travel in the answer.
core::asio::awaitable<void> BrowserController::answer(std::string offer) {
    std::string error;
    // dump() also escapes the line breaks of the SDP, which would otherwise break the script's
    // string. The call is not awaited, so it holds this pool thread until the page answers.
    const auto answered = browser_->evaluate("answerOffer(" + json(offer).dump() + ")", &error);
    if (!answered || !answered->is_string()) {
        std::cerr << "lumorra-remote-session: the page did not answer the host's offer: " << error << std::endl;
        co_return;
    }
    protocol::RemoteSessionDescription description{protocol::RemoteSDPType::answer(), answered->get<std::string>()};
    const auto bytes = protocol::RemoteSignalCodec::encode(
        protocol::RemoteSignalMessage{protocol::RemoteSignalMessage::Description{std::move(description)}});
    core::WebSocketMessage outgoing = text(bytes);
    // An exception from this send also leaves readSignals and ends the reader.
    co_await socket_->send(std::move(outgoing));
}

// Drops the error text: callers learn only that there was no value.
std::optional<json> BrowserController::page(const std::string& expression) {
    std::string error;
    return browser_->evaluate(expression, &error);
}

}  // namespace lumorra::tools
