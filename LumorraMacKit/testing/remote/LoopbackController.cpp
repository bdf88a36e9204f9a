/*
 * Plays the controller's side of a remote session inside the test process. The constructor wires a
 * frame store, engine, file task engine, peer and clipboard session onto one thread pool; join()
 * then opens the signalling socket, connects the peer and starts the signal reader. From there,
 * signals from the host go through readSignals() to the peer, and what the peer produces comes
 * back through onEvent(), which records it, hands it to the file or clipboard side, or sends it
 * out as a signal. Public calls that need a coroutine's result block on the pool through runOn().
 * What callbacks record and tests read is atomic or under mutex_.
 */
#include "LumorraMacKit/testing/remote/LoopbackController.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteProtocol/input/RemoteInputDelivery.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumorra::mackit::loopback {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kBound = 60s;  // only a broken host gets near it

// co_spawn's future wants a default value; not every result has one.
template <class T>
core::asio::awaitable<std::optional<T>> optionally(core::asio::awaitable<T> operation) {
    // The optional is empty only as the future's default; an operation that returns always fills
    // it.
    co_return co_await std::move(operation);
}

core::asio::awaitable<bool> done(core::asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return true;
}

// Starts the operation on the executor and blocks the calling thread for its result; an exception
// from the operation is rethrown here. Call it from outside the pool, since a pool thread that
// waits here cannot run the work it waits for. A timeout throws but does not cancel: the operation
// may still be running, with whatever it refers to.
template <class T>
T runOn(asio::any_io_executor executor, core::asio::awaitable<T> operation) {
    if constexpr (std::is_void_v<T>) {
        auto future = asio::co_spawn(executor, done(std::move(operation)), asio::use_future);
        if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("no outcome in time");
        future.get();
    } else {
        auto future = asio::co_spawn(executor, optionally(std::move(operation)), asio::use_future);
        if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("no outcome in time");
        return *future.get();
    }
}

}  // namespace

std::optional<RgbImage> rgbImageOf(platform::PixelBuffer& buffer) {
    platform::PixelBufferLock lock(buffer, platform::PixelBufferLockMode::readOnly);
    if (!lock.locked()) return std::nullopt;
    const bool bgra = buffer.format() == platform::PixelFormat::bgra;
    // A format that is neither BGRA nor video range is read as full range, with no offset and no
    // scaling.
    const bool videoRange = buffer.format() == platform::PixelFormat::yuv420VideoRange;
    const std::uint8_t* first = buffer.baseAddress(0);
    const std::uint8_t* chroma = buffer.baseAddress(1);
    // BGRA has its whole picture in plane 0, so a missing second plane only rules out the
    // bi-planar formats.
    if (!first || (!bgra && !chroma)) return std::nullopt;
    RgbImage image;
    image.width = buffer.width();
    image.height = buffer.height();
    image.rgb.reserve(static_cast<std::size_t>(image.width * image.height * 3));
    // R = Y + 2(1 - Kr) Cr, B = Y + 2(1 - Kb) Cb, G from the rest; a buffer that names no matrix is BT.601.
    double kr = 0.299, kb = 0.114;
    switch (webrtc::yCbCrMatrixOf(buffer).value_or(webrtc::VideoColorSpace::Matrix::bt601)) {
        case webrtc::VideoColorSpace::Matrix::bt601: break;
        case webrtc::VideoColorSpace::Matrix::bt709: kr = 0.2126, kb = 0.0722; break;
        case webrtc::VideoColorSpace::Matrix::bt2020: kr = 0.2627, kb = 0.0593; break;
    }
    const double kg = 1.0 - kr - kb;
    // For BT.601, kg is 0.587, which gives crToR 1.402, cbToB 1.772, cbToG about 0.344 and crToG
    // about 0.714.
    const double crToR = 2 * (1 - kr), cbToB = 2 * (1 - kb);
    const double cbToG = 2 * kb * (1 - kb) / kg, crToG = 2 * kr * (1 - kr) / kg;
    // Video range puts luma on 16-235 and chroma on 16-240 around 128.
    const double lumaScale = videoRange ? 255.0 / 219.0 : 1.0, lumaOffset = videoRange ? 16.0 : 0.0;
    // In video range a luma byte of 235 becomes (235 - 16) * 255 / 219 = 255, and a chroma byte of
    // 240 becomes 112 * 255 / 224 = 127.5.
    const double chromaScale = videoRange ? 255.0 / 224.0 : 1.0;
    // Valid bytes can combine to a value outside 0-255: in full range BT.601, luma 255 with a Cr
    // byte of 255 gives a red of about 433, which would wrap in a byte if it were not clamped.
    const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (std::int64_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = first + buffer.bytesPerRow(0) * static_cast<std::size_t>(y);
        if (bgra) {
            // BGRA stores blue first, so bytes 2, 1, 0 of each pixel give red, green, blue; the
            // fourth is dropped.
            for (std::int64_t x = 0; x < image.width; ++x) image.rgb.insert(image.rgb.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x]});
            continue;
        }
        // Bi-planar 4:2:0: one interleaved Cb, Cr pair for each 2 x 2 block of luma.
        const std::uint8_t* pairs = chroma + buffer.bytesPerRow(1) * static_cast<std::size_t>(y / 2);
        for (std::int64_t x = 0; x < image.width; ++x) {
            const double luma = (row[x] - lumaOffset) * lumaScale;
            // Integer division makes neighbours share a pair: columns 4 and 5 both read Cb at byte
            // 4 and Cr at byte 5, and rows 4 and 5 both use chroma row 2.
            const double cb = (pairs[2 * (x / 2)] - 128.0) * chromaScale;
            const double cr = (pairs[2 * (x / 2) + 1] - 128.0) * chromaScale;
            image.rgb.insert(image.rgb.end(),
                             {clamp(luma + crToR * cr), clamp(luma - cbToG * cb - crToG * cr), clamp(luma + cbToB * cb)});
        }
    }
    return image;
}

// Built in order of use: the store before its observer and the engine, the engine and file tasks
// before the peer whose events reach them, and the peer before the clipboard session that sends
// through it. The reader thread starts last because it uses the clipboard session. No signalling
// socket exists until join().
LoopbackController::LoopbackController(const std::filesystem::path& home,
                                       std::shared_ptr<webrtc::testing::LoopbackUdpCable> cable)
    : cable_(std::move(cable)), trace_(platform::PlatformPaths(home, home / "shared", home / "tmp")) {
    frameStore_ = webrtc::LatestVideoFrameStore::create();
    observer_.emplace(frameStore_->registerOnStore([this] { sampleFrame(); }));
    webrtc::NativeWebRTCEngine::Settings settings;
    settings.frameStore = frameStore_;
    webrtc::NativeWebRTCEngine::Environment environment;
    // The host gathers on every interface and cannot be told otherwise, and libnice pairs no loopback
    // candidate with another address: the controller gathers like the host, over UDP.
    environment.makeFactory = [](webrtc::rtc::RtcPeerConnectionFactoryOptions options) {
        options.iceTcp = false;
        return std::shared_ptr<webrtc::rtc::RtcPeerConnectionFactory>(
            std::make_shared<webrtc::rtc::WebrtcbinPeerConnectionFactory>(std::move(options)));
    };
    environment.log = [](std::string_view) {};
    environment.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    environment.mediaActivity = &mediaActivity_;
    // This is an empty function, not a factory that returns null, so whoever uses it has to test
    // the function itself.
    environment.portMapperFactory = std::function<std::shared_ptr<webrtc::RemoteNatPmpClient>()>{};
    std::filesystem::create_directories(home / "controller");
    engine_ = std::make_shared<webrtc::NativeWebRTCEngine>(pool_.get_executor(), std::move(settings),
                                                           webrtc::WebRTCIceDiagnosticJournal(home / "controller" / "ice.jsonl"),
                                                           nullptr, nullptr, std::move(environment));
    files_ = protocol::RemoteFileTaskEngine::create(
        {pool_.get_executor(), pool_.get_executor(), core::systemClock()},
        protocol::RemoteFileTaskRole::controller, protocol::RemoteFileTransferProtocolVersion::v2, nullptr,
        home / "controller" / "partials", nullptr, protocol::RemoteFileTaskEngineConfiguration(),
        {}, {});
    peer_ = std::make_shared<webrtc::WebRTCPeer>(
        pool_.get_executor(), engine_, [this](protocol::RemoteTransportEvent event) { onEvent(std::move(event)); },
        trace_);
    clipboard_ = protocol::RemoteClipboardSession::create(
        pool_.get_executor(), protocol::RemoteClipboardSession::Role::controller, true, 40ms, 20s,
        [this](std::vector<std::uint8_t> frame) { return peer_->sendClipboard(std::move(frame)); },
        [this](protocol::RemoteClipboardContent content) { return keepClipboard(std::move(content)); },
        [](protocol::RemoteClipboardEvent) -> core::asio::awaitable<void> { co_return; });
    clipboardReader_ = std::thread([this] { readClipboardFrames(); });
}

// Takes things down from the outside in. The frame callback goes first, then the clipboard thread,
// which must be joined before the session it feeds is closed. The peer and engine close while the
// pool still runs, because their close coroutines need its threads. The join can last as long as
// one runOn() bound if a frame is being received at that moment.
LoopbackController::~LoopbackController() {
    frameStore_->unregisterOnStore(*observer_);
    {
        std::scoped_lock lock(mutex_);
        clipboardStopping_ = true;
    }
    clipboardArrived_.notify_all();
    clipboardReader_.join();
    // No exception may leave a destructor. If one close throws, the rest of this block is skipped,
    // but the socket and the pool below are still dealt with.
    try {
        runOn(pool_.get_executor(), clipboard_->close());
        runOn(pool_.get_executor(), files_->close());
        runOn(pool_.get_executor(), peer_->close());
        runOn(pool_.get_executor(), engine_->close());
    } catch (...) {
    }
    // The signal reader ends before its socket and pool go: a reader left suspended on a stopped pool
    // keeps its frame and the socket's state alive for good.
    if (socket_) {
        try {
            runOn(pool_.get_executor(), socket_->close(1000));
        } catch (...) {
        }
        // The future is valid only if join() got as far as starting the reader. The wait is
        // bounded, so a reader that does not end cannot hang the destructor here.
        if (readerEnded_.valid()) readerEnded_.wait_for(lumorra::testing::kHangBound);
    }
    socket_.reset();
    pool_.stop();
    pool_.join();
}

// Joins the session the host opened on the relay, then answers its offer.
void LoopbackController::join(const std::string& relayURL, const std::string& sessionId, const std::string& generation) {
    // Set before anything starts, because the reader passes it to the peer with each signal.
    generation_ = protocol::RemoteConnectionGeneration(generation);
    core::WebSocketRequest request;
    request.url = relayURL + "?sessionId=" + sessionId + "&role=controller&generation=" + generation;
    // The socket comes before the peer is connected, since the peer's local descriptions and
    // candidates are sent on it from onEvent(). The reader starts last, so the host's signals are
    // handed only to a peer whose connect has completed.
    socket_ = runOn(pool_.get_executor(), sockets_.connect(std::move(request)));
    protocol::RemoteTransportConfiguration configuration{
        sessionId, protocol::RemoteRole::controller(), generation_, {}, true, true};
    runOn(pool_.get_executor(), peer_->connect(std::move(configuration)));
    auto ended = std::make_shared<std::promise<void>>();
    readerEnded_ = ended->get_future();
    // The completion handler runs however the reader ends and shares ownership of the promise, so
    // the destructor can wait for the end without touching the coroutine.
    asio::co_spawn(pool_.get_executor(), readSignals(), [ended](std::exception_ptr) { ended->set_value(); });
}

// Sends one file into the host's receive folder; completes when the task has ended.
void LoopbackController::upload(const std::filesystem::path& file) {
    std::vector<protocol::RemoteFileUploadRequest> requests{protocol::RemoteFileUploadRequest::receiverDefault(
        protocol::RemoteFileURL{file.string()}, protocol::RemoteFileConflictStrategy::keepBoth)};
    runOn(pool_.get_executor(), files_->upload(std::move(requests)));
}
// The first task's state: "done", "failed <code>", ...; empty without a task.
std::string LoopbackController::fileTaskState() {
    const auto tasks = runOn(pool_.get_executor(), files_->tasks());
    if (tasks.empty()) return "";
    // Indexed by the position of the state's active alternative, so the names must stay in the
    // order of the variant: index 0 is "failed", index 5 is "done". An alternative added or moved
    // there needs the same change here.
    static constexpr const char* names[] = {"failed", "waiting", "scanning", "transferring", "paused", "done", "cancelled"};
    const auto& state = tasks.front().state;
    std::string text = names[state.value.index()];
    if (const auto* failed = std::get_if<protocol::RemoteFileTaskState::Failed>(&state.value))
        text += " " + failed->reason.rawValue;
    return text;
}

// Counts different samples, not different pictures: two pictures that agree in the three sampled
// bytes count once, so this is a lower bound.
std::size_t LoopbackController::distinctFrames() const {
    std::scoped_lock lock(mutex_);
    return samples_.size();
}
std::optional<RgbImage> LoopbackController::lastFrame() const {
    const auto snapshot = frameStore_->snapshot();
    if (!snapshot || !snapshot->pixelBuffer) return std::nullopt;
    return rgbImageOf(*snapshot->pixelBuffer);
}

std::vector<std::string> LoopbackController::closeReasons() const {
    std::scoped_lock lock(mutex_);
    return closeReasons_;
}
// The epoch of the host's latest control-ready, once one came.
std::optional<std::uint64_t> LoopbackController::controlReadyEpoch() const {
    std::scoped_lock lock(mutex_);
    return controlReadyEpoch_;
}
// The host's answer to the resolve request `requestId`, once it came.
std::optional<protocol::RemoteAgentContext> LoopbackController::agentReply(const std::string& requestId) const {
    std::scoped_lock lock(mutex_);
    // With several answers to one request, the first that arrived wins.
    for (const auto& context : agentContexts_) {
        if (context.resolutionId == requestId) return context;
    }
    return std::nullopt;
}
// Sends one input on its channel: motion on the disposable one, the rest in order.
void LoopbackController::sendInput(protocol::RemoteInputEvent event) {
    const auto delivery = event.isReliable() ? protocol::RemoteInputDelivery::reliableOrdered()
                                             : protocol::RemoteInputDelivery::disposableUnordered();
    runOn(pool_.get_executor(), peer_->send(std::move(event), delivery));
}

// Tells the host, over signalling, that the controller leaves.
void LoopbackController::leave(const std::string& reason) {
    // Only sends the message: the peer and the socket stay up until the destructor. It needs
    // join() first, as there is no socket before it.
    const auto bytes = protocol::RemoteSignalCodec::encode(
        protocol::RemoteSignalMessage{protocol::RemoteSignalMessage::Close{reason}});
    runOn(pool_.get_executor(), sendSignal(std::string(bytes.begin(), bytes.end())));
}

void LoopbackController::vanish() {
    if (!cable_) throw std::logic_error("a controller without a cable cannot vanish");
    // The flag is raised before the cut, so signalling that the cut itself sets off already finds
    // it set. The socket is left open, which is why the later senders and the reader each test the
    // flag.
    vanished_ = true;
    cable_->cut();
}

// Used in both directions: on the controller's own signals before they are sent, and on the host's
// before the peer sees them. Only a candidate can be dropped; a description is rewritten, and
// other messages pass unchanged.
std::optional<protocol::RemoteSignalMessage> LoopbackController::throughCable(protocol::RemoteSignalMessage message) const {
    if (!cable_) return message;
    if (auto* candidate = std::get_if<protocol::RemoteSignalMessage::Candidate>(&message.value)) {
        std::optional<std::string> carried = cable_->candidate(candidate->candidate.candidate);
        if (!carried) return std::nullopt;
        candidate->candidate.candidate = std::move(*carried);
    } else if (auto* description = std::get_if<protocol::RemoteSignalMessage::Description>(&message.value)) {
        description->description.sdp = cable_->description(description->description.sdp);
    }
    return message;
}

// The host said hello and its clipboard is on.
bool LoopbackController::clipboardAvailable() { return runOn(pool_.get_executor(), clipboard_->isAvailable()); }
// Offers `text` as the controller's clipboard; whether every frame went out.
bool LoopbackController::sendClipboardText(const std::string& text) {
    return runOn(pool_.get_executor(), clipboard_->sendExplicit(protocol::RemoteClipboardContent::text(text)))
        .has_value();
}
std::vector<std::string> LoopbackController::clipboardTexts() const {
    std::scoped_lock lock(mutex_);
    return clipboardTexts_;
}

// The text is taken by value so that the coroutine owns it while it is suspended.
core::asio::awaitable<void> LoopbackController::sendSignal(std::string text) {
    if (vanished_) co_return;
    core::WebSocketMessage outgoing = std::move(text);
    co_await socket_->send(std::move(outgoing));
}
core::asio::awaitable<bool> LoopbackController::keepClipboard(protocol::RemoteClipboardContent content) {
    const auto text = content.text();
    // There is no co_await below this lock, so it is never held across a suspension, where the
    // coroutine could resume on another thread.
    std::scoped_lock lock(mutex_);
    if (text) clipboardTexts_.push_back(*text);
    co_return text.has_value();
}
// The clipboard session takes its frames one at a time, in arrival order.
void LoopbackController::readClipboardFrames() {
    // Runs on its own thread because runOn() blocks. Each frame is fully received before the next
    // is taken, which a coroutine spawned per frame on a pool of four threads would not ensure.
    for (;;) {
        std::vector<std::uint8_t> frame;
        {
            std::unique_lock lock(mutex_);
            clipboardArrived_.wait(lock, [this] { return clipboardStopping_ || !clipboardFrames_.empty(); });
            // Stopping comes before the queue, so frames still waiting are dropped.
            if (clipboardStopping_) return;
            frame = std::move(clipboardFrames_.front());
            // The lock ends with this block, before the frame is received: keepClipboard() takes
            // the same mutex from the pool and would otherwise wait on this thread while it waits
            // for the pool.
            clipboardFrames_.pop_front();
        }
        try {
            runOn(pool_.get_executor(), clipboard_->receive(std::move(frame)));
        } catch (...) {
        }
    }
}

// Called for each stored frame. The count goes up before any check, so frames() includes pictures
// that could not be read for a sample.
void LoopbackController::sampleFrame() {
    ++frames_;
    const auto snapshot = frameStore_->snapshot();
    if (!snapshot || !snapshot->pixelBuffer) return;
    auto& buffer = *snapshot->pixelBuffer;
    platform::PixelBufferLock lock(buffer, platform::PixelBufferLockMode::readOnly);
    if (!lock.locked()) return;
    // Takes the first three bytes of the middle row, such as row 240 of 480. In BGRA they are one
    // pixel's colour, in a bi-planar format three luma values. Bytes 0x80, 0x40, 0x20 pack into
    // 0x204080.
    const std::uint8_t* row = buffer.baseAddress(0) + buffer.bytesPerRow(0) * (buffer.planeHeight(0) / 2);
    const std::uint32_t sample = row[0] | (row[1] << 8) | (row[2] << 16);
    std::scoped_lock held(mutex_);
    samples_.insert(sample);
}

// Sorts the peer's events and returns without waiting for the work they start: file attachment and
// outgoing signals are spawned on the pool, and clipboard frames are queued for their thread.
// Local descriptions and candidates fall through to the signalling part at the end; kinds not
// handled here are ignored.
void LoopbackController::onEvent(protocol::RemoteTransportEvent event) {
    using Kind = protocol::RemoteTransportEvent::Kind;
    if (event.kind() == Kind::connected()) connected_ = true;
    // The epoch can arrive as a transport event, here, or inside a host message, below. Both write
    // the same field, so the latest one stands.
    if (event.kind() == Kind::controlReady() && event.inputEpoch()) {
        std::scoped_lock lock(mutex_);
        controlReadyEpoch_ = *event.inputEpoch();
        return;
    }
    if (event.kind() == Kind::hostMessage() && event.hostMessage()) {
        const auto& value = event.hostMessage()->value;
        if (const auto* ready = std::get_if<protocol::RemoteHostMessage::ControlReady>(&value)) {
            std::scoped_lock lock(mutex_);
            controlReadyEpoch_ = ready->inputEpoch;
        }
        // Advertisements carry no context; answers do.
        if (const auto* agent = std::get_if<protocol::RemoteHostMessage::AgentContext>(&value); agent && agent->context) {
            std::scoped_lock lock(mutex_);
            agentContexts_.push_back(*agent->context);
        }
        return;
    }
    if (event.kind() == Kind::fileFrame() && event.fileFrame()) {
        files_->receive(*event.fileFrame());
        return;
    }
    if (event.kind() == Kind::clipboard() && event.clipboardData()) {
        {
            std::scoped_lock lock(mutex_);
            clipboardFrames_.push_back(*event.clipboardData());
        }
        clipboardArrived_.notify_one();
        return;
    }
    if (event.kind() == Kind::fileChannelOpened()) {
        // The sender is handed to the file engine, so it holds the peer weakly and does not
        // prolong its life. Once the peer is gone, a frame is dropped without an error.
        std::weak_ptr<webrtc::WebRTCPeer> weak = peer_;
        protocol::RemoteFileTaskEngine::Sender sender = [weak](protocol::RemoteFileTaskEngine::Frame frame)
            -> core::asio::awaitable<void> {
            if (auto peer = weak.lock()) co_await peer->sendFileFrame(std::move(frame));
        };
        auto attach = [files = files_, sender]() { return files->attach(sender); };
        // The flag turns true when attach has ended, not when the channel event arrives.
        auto opened = [this](std::exception_ptr) { fileChannelOpen_ = true; };
        asio::co_spawn(pool_.get_executor(), std::move(attach), std::move(opened));
        return;
    }
    protocol::RemoteSignalMessage message;
    if (event.kind() == Kind::localDescription() && event.description()) {
        message.value = protocol::RemoteSignalMessage::Description{*event.description()};
    } else if (event.kind() == Kind::localCandidate() && event.candidate()) {
        message.value = protocol::RemoteSignalMessage::Candidate{*event.candidate()};
    } else {
        return;
    }
    const std::optional<protocol::RemoteSignalMessage> passed = throughCable(std::move(message));
    if (!passed || vanished_) return;
    const auto bytes = protocol::RemoteSignalCodec::encode(*passed);
    // This lambda is a coroutine that reads its captures after it resumes, so the lambda must
    // outlive it. Passing the lambda itself to co_spawn, not the result of calling it, keeps it
    // alive until the coroutine ends.
    auto send = [this, text = std::string(bytes.begin(), bytes.end())]() -> core::asio::awaitable<void> {
        core::WebSocketMessage outgoing = text;
        co_await socket_->send(std::move(outgoing));
    };
    asio::co_spawn(pool_.get_executor(), std::move(send), asio::detached);
}

// Runs until receive() throws, which is the only way out and what the destructor's close of the
// socket relies on. Each signal is awaited before the next is read, so the peer gets them in the
// order they came.
core::asio::awaitable<void> LoopbackController::readSignals() {
    for (;;) {
        core::WebSocketMessage message;
        try {
            message = co_await socket_->receive();
        } catch (...) {
            co_return;
        }
        std::vector<std::uint8_t> bytes;
        if (const auto* text = std::get_if<std::string>(&message)) {
            bytes.assign(text->begin(), text->end());
        } else {
            bytes = std::get<std::vector<std::uint8_t>>(message);
        }
        protocol::RemoteSignalMessage decoded;
        try {
            decoded = protocol::RemoteSignalCodec::decode(bytes);
        } catch (...) {
            continue;  // receipts and frames the controller does not read
        }
        if (const auto* close = std::get_if<protocol::RemoteSignalMessage::Close>(&decoded.value)) {
            // Recorded ahead of the vanished test, so a close from the host still shows in
            // closeReasons() after vanish(). The loop keeps reading after it.
            std::scoped_lock lock(mutex_);
            closeReasons_.push_back(close->reason);
            continue;
        }
        // After vanish() the host's messages are still read but go no further, so the peer gets no
        // new candidates or descriptions.
        if (vanished_) continue;
        if (std::holds_alternative<protocol::RemoteSignalMessage::Description>(decoded.value) ||
            std::holds_alternative<protocol::RemoteSignalMessage::Candidate>(decoded.value)) {
            const std::optional<protocol::RemoteSignalMessage> passed = throughCable(std::move(decoded));
            if (!passed) continue;
            try {
                co_await peer_->receive(*passed, generation_);
            } catch (...) {
                // The peer refused it; the host's next message may still do.
            }
        }
    }
}

}  // namespace lumorra::mackit::loopback
