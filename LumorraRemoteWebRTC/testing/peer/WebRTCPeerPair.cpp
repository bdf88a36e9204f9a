/*
 * Runs a host and a controller peer in one process, by default on real engines that gather on
 * loopback only, and plays the signalling channel between them. Peer events land in a shared
 * record, and descriptions and candidates are also posted to the other peer. connect() starts the
 * controller, then the host, and polls that record until both sides have reported connected. Pool
 * threads write the record while the test thread reads it, so its events, logs and errors are
 * guarded by one mutex. Teardown follows a strict order: peers, engines, pool threads, whatever
 * still holds a strand, and last the pool.
 */
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace lumorra::webrtc::testing {

namespace asio = core::asio;
using protocol::RemoteTransportEvent;

namespace {

// Bounds each side's log: once 4096 lines are held, the next one pushes out the oldest, so a long
// run keeps its latest lines.
constexpr std::size_t kMaximumLogLines = 4096;

// Rethrows to find the type, so the pointer must not be null. core::Error is tried first so that
// its code is what gets reported, ahead of any what() text.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::Error& e) {
        return e.code();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::filesystem::path makeTemporaryHome() {
    auto pattern = (std::filesystem::temp_directory_path() / "lumorra-peer-pair-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in the string's own buffer, so after success
    // pattern holds the path of the folder just made.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the peer pair");
    return pattern;
}

}  // namespace

// What the peers' handlers and the carried messages reach; they hold it, so it outlives the pair's
// members for as long as a late callback runs.
struct WebRTCPeerPair::Shared {
    struct Side {
        std::vector<RemoteTransportEvent> events;
        std::deque<std::string> log;
        // Weak, so a message still on its way cannot keep a peer alive after the pair has dropped
        // it.
        std::weak_ptr<WebRTCPeer> peer;
    };

    mutable std::mutex mutex;
    Side host;
    Side controller;
    std::vector<std::string> signalErrors;
    // The flag names the receiver here: true means the message is headed for the host. Returning
    // true loses the message, though its event stays recorded.
    std::function<bool(bool, const protocol::RemoteSignalMessage&)> dropSignal;
    // The flag names the sender here, the reverse of dropSignal: true means the host raised the
    // event.
    std::function<bool(bool, const RemoteTransportEvent&)> takeEvent;
    // One strand per direction: messages reach the other peer in the order they were sent, as over one
    // signalling socket.
    asio::any_io_executor toHost;
    asio::any_io_executor toController;
    protocol::RemoteConnectionGeneration generation;

    // Takes no lock itself; callers hold the mutex while they use the side.
    Side& side(bool isHost) { return isHost ? host : controller; }

    void log(bool isHost, std::string_view line) {
        const std::scoped_lock hold(mutex);
        auto& lines = side(isHost).log;
        if (lines.size() == kMaximumLogLines) lines.pop_front();
        lines.emplace_back(line);
    }

    // A peer's event: recorded, and its descriptions and candidates carried to the other peer.
    static void handle(const std::shared_ptr<Shared>& self, bool fromHost, RemoteTransportEvent event) {
        // A taken event is neither recorded nor carried, so the counts never see it; taking a
        // side's connected event makes connect() time out. Both hooks run outside the mutex and
        // may therefore call the pair's getters.
        if (self->takeEvent && self->takeEvent(fromHost, event)) return;
        protocol::RemoteSignalMessage message;
        // Kind and payload are read here, before the event is moved into the record further down.
        const bool signal = event.kind() == RemoteTransportEvent::Kind::localDescription() ||
                            event.kind() == RemoteTransportEvent::Kind::localCandidate();
        if (event.kind() == RemoteTransportEvent::Kind::localDescription() && event.description())
            message.value = protocol::RemoteSignalMessage::Description{*event.description()};
        else if (event.kind() == RemoteTransportEvent::Kind::localCandidate() && event.candidate())
            message.value = protocol::RemoteSignalMessage::Candidate{*event.candidate()};
        std::weak_ptr<WebRTCPeer> to;
        {
            const std::scoped_lock hold(self->mutex);
            self->side(fromHost).events.push_back(std::move(event));
            to = self->side(!fromHost).peer;
        }
        if (!signal) return;
        if (self->dropSignal && self->dropSignal(!fromHost, message)) return;
        // The peer is locked only when the coroutine runs: if it is gone by then the message is
        // dropped, otherwise it stays alive until receive() finishes.
        auto receive = [to, message, generation = self->generation]() -> asio::awaitable<void> {
            if (const auto peer = to.lock()) co_await peer->receive(message, generation);
        };
        // The function object is passed, not the awaitable it returns, so co_spawn keeps the
        // captures alive while the coroutine is suspended. A failed receive reaches no caller; it
        // is kept as text, which connect() adds to its error.
        asio::co_spawn(fromHost ? self->toController : self->toHost, std::move(receive), [self](std::exception_ptr error) {
            if (!error) return;
            const std::scoped_lock hold(self->mutex);
            self->signalErrors.push_back(describe(error));
        });
    }
};

std::shared_ptr<rtc::RtcPeerConnectionFactory> loopbackPeerConnectionFactory(rtc::RtcPeerConnectionFactoryOptions options) {
    // These two settings replace whatever the caller passed; the other options go through
    // unchanged.
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.iceTcp = false;
    return std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(std::move(options));
}

WebRTCPeerPair::WebRTCPeerPair() : WebRTCPeerPair(Options{}) {}

WebRTCPeerPair::WebRTCPeerPair(Options options)
    : options_(std::move(options)), generation_(options_.generation), shared_(std::make_shared<Shared>()) {
    if (options_.home.empty()) {
        home_ = makeTemporaryHome();
        // Only a folder made here is deleted by the destructor; one given by the caller stays,
        // with the journals in it.
        ownsHome_ = true;
    } else {
        home_ = options_.home;
        std::filesystem::create_directories(home_);
    }
    // Hooks, strands and generation are set before any engine or peer exists, because handle()
    // later reads them from pool threads without the mutex.
    shared_->dropSignal = options_.dropSignal;
    shared_->takeEvent = options_.takeEvent;
    shared_->toHost = asio::make_strand(pool_->get_executor());
    shared_->toController = asio::make_strand(pool_->get_executor());
    shared_->generation = generation_;
    // The trace's own folder, made before it is first written, so the trace never falls back elsewhere.
    core::createPrivateDirectory(home_ / "tmp");
    trace_.emplace(platform::PlatformPaths(home_, home_ / "shared", home_ / "tmp"));
    frameStore_ = LatestVideoFrameStore::create();

    const auto makeEngine = [&](bool isHost) {
        NativeWebRTCEngine::Settings settings;
        if (isHost) {
            settings.outgoingVideoPreset = protocol::RemoteVideoQualityPreset::automatic;
            settings.sendsSystemAudio = true;
        } else {
            settings.frameStore = frameStore_;
        }
        NativeWebRTCEngine::Environment environment;
        environment.makeFactory = loopbackPeerConnectionFactory;
        // Weak, so a line logged after the record is gone is simply dropped.
        environment.log = [weak = std::weak_ptr<Shared>(shared_), isHost](std::string_view line) {
            if (const auto shared = weak.lock()) shared->log(isHost, line);
        };
        environment.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        // A plain pointer to a member of the pair, so the engine must not use it once the pair is
        // destroyed.
        environment.mediaActivity = &mediaActivity_;
        // No port mapping: nothing leaves the loopback.
        environment.portMapperFactory = std::function<std::shared_ptr<RemoteNatPmpClient>()>{};
        // Runs after the defaults above, so a test can replace any of them, the loopback factory
        // included.
        if (options_.tune) options_.tune(isHost, settings, environment);
        // One folder per side, so the two journals do not write to the same ice.jsonl.
        const auto side = home_ / (isHost ? "host" : "controller");
        std::filesystem::create_directories(side);
        return std::make_shared<NativeWebRTCEngine>(pool_->get_executor(), std::move(settings),
                                                    WebRTCIceDiagnosticJournal(side / "ice.jsonl"), nullptr, nullptr,
                                                    std::move(environment));
    };
    hostEngine_ = makeEngine(true);
    controllerEngine_ = makeEngine(false);

    const auto handler = [weak = std::weak_ptr<Shared>(shared_)](bool fromHost) {
        return [weak, fromHost](RemoteTransportEvent event) {
            if (const auto shared = weak.lock()) Shared::handle(shared, fromHost, std::move(event));
        };
    };
    const auto peerEngine = [&](bool isHost) -> std::shared_ptr<WebRTCPeerEngine> {
        const auto& engine = isHost ? hostEngine_ : controllerEngine_;
        // A test may put its own engine in front of the real one. The pair still keeps the real
        // one, feeds its video source and closes it in the destructor.
        return options_.peerEngine ? options_.peerEngine(isHost, engine) : engine;
    };
    host_ = std::make_shared<WebRTCPeer>(pool_->get_executor(), peerEngine(true), handler(true), *trace_);
    controller_ = std::make_shared<WebRTCPeer>(pool_->get_executor(), peerEngine(false), handler(false), *trace_);
    // Until these are set, a signal finds no peer to go to and is dropped; connect() can only be
    // called afterwards.
    const std::scoped_lock hold(shared_->mutex);
    shared_->host.peer = host_;
    shared_->controller.peer = controller_;
}

WebRTCPeerPair::~WebRTCPeerPair() {
    // An exception leaving a destructor would end the process, so failures are swallowed here. A
    // test that cares about them calls close() itself, which makes this call return at once.
    try {
        close();
    } catch (...) {
    }
    // Engines close after their peers; each close is idempotent.
    for (const auto& engine : {hostEngine_, controllerEngine_}) {
        try {
            run(engine->close());
        } catch (...) {
        }
    }
    host_.reset();
    controller_.reset();
    hostEngine_.reset();
    controllerEngine_.reset();
    // stop() leaves queued handlers unrun and join() waits for the threads, so from here on no
    // pool thread touches the pair's members.
    pool_->stop();
    pool_->join();
    // Strands of the pool must not outlive it: what holds them (the relay's, the decoded pictures' path
    // traces, the trace) goes first, then the pool with the handlers it never ran.
    feeder_.reset();
    frameStore_.reset();
    trace_.reset();
    {
        // Cleared by hand because a completion handler left in the pool may still hold the record,
        // whose strands would then be released only while the pool is being destroyed.
        const std::scoped_lock hold(shared_->mutex);
        shared_->toHost = {};
        shared_->toController = {};
    }
    pool_.reset();
    if (ownsHome_) {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not disturb teardown.
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

protocol::RemoteTransportConfiguration WebRTCPeerPair::configuration(bool host) const {
    return {.sessionId = "session",
            .role = host ? protocol::RemoteRole::host() : protocol::RemoteRole::controller(),
            .generation = generation_,
            .iceServers = {},
            .opensFileChannel = options_.opensFileChannel,
            .sendsMedia = options_.sendsMedia};
}

// Each of the three steps gets the bound afresh: with 10 seconds, the two connects and the wait
// for both events may take about 30 in total.
bool WebRTCPeerPair::connect(std::chrono::milliseconds bound) {
    lastError_.clear();
    try {
        run(controller_->connect(configuration(false)), bound);
        run(host_->connect(configuration(true)), bound);
    } catch (...) {
        lastError_ = "connect failed: " + describe(std::current_exception());
        return false;
    }
    // The feeder starts only once, so a second connect() keeps the one already running. It holds a
    // reference to the host engine's source and has to stop before that engine goes.
    if (options_.sendsMedia && !feeder_) {
        feeder_.emplace(*hostEngine_->videoSource());
        feeder_->start();
    }
    const auto connected = RemoteTransportEvent::Kind::connected();
    if (waitFor([&] { return hostEventCount(connected) > 0 && controllerEventCount(connected) > 0; }, bound))
        return true;
    // Names just the sides without a connected event: if only the host has one, the text reads
    // "not connected in time: controller".
    lastError_ = std::string("not connected in time:") + (hostEventCount(connected) ? "" : " host") +
                 (controllerEventCount(connected) ? "" : " controller");
    for (const auto& error : signalErrors()) lastError_ += "; signal error " + error;
    // The connection states each side went through, for the reader of a failure.
    for (const bool isHost : {true, false})
        for (const auto& line : isHost ? hostLog() : controllerLog())
            if (line.starts_with("webrtc ") && line.find("dataChannel.") == std::string::npos)
                lastError_ += std::string(isHost ? "\n host: " : "\n controller: ") + line;
    return false;
}

std::string WebRTCPeerPair::lastError() const { return lastError_; }

std::vector<RemoteTransportEvent> WebRTCPeerPair::hostEvents() const {
    // The getters return copies made under the lock, so a test can walk through them while pool
    // threads keep appending.
    const std::scoped_lock hold(shared_->mutex);
    return shared_->host.events;
}

std::vector<RemoteTransportEvent> WebRTCPeerPair::controllerEvents() const {
    const std::scoped_lock hold(shared_->mutex);
    return shared_->controller.events;
}

std::vector<std::string> WebRTCPeerPair::hostLog() const {
    const std::scoped_lock hold(shared_->mutex);
    return {shared_->host.log.begin(), shared_->host.log.end()};
}

std::vector<std::string> WebRTCPeerPair::controllerLog() const {
    const std::scoped_lock hold(shared_->mutex);
    return {shared_->controller.log.begin(), shared_->controller.log.end()};
}

std::vector<std::string> WebRTCPeerPair::signalErrors() const {
    const std::scoped_lock hold(shared_->mutex);
    return shared_->signalErrors;
}

std::size_t WebRTCPeerPair::hostEventCount(const RemoteTransportEvent::Kind& kind) const {
    // Counts in place instead of copying the list, which suits connect() asking again every few
    // milliseconds.
    const std::scoped_lock hold(shared_->mutex);
    return std::count_if(shared_->host.events.begin(), shared_->host.events.end(),
                         [&](const RemoteTransportEvent& event) { return event.kind() == kind; });
}

std::size_t WebRTCPeerPair::controllerEventCount(const RemoteTransportEvent::Kind& kind) const {
    const std::scoped_lock hold(shared_->mutex);
    return std::count_if(shared_->controller.events.begin(), shared_->controller.events.end(),
                         [&](const RemoteTransportEvent& event) { return event.kind() == kind; });
}

// Polls on the calling thread without holding the mutex, so the condition is free to use the
// getters, which lock it.
bool WebRTCPeerPair::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // One last look, so a condition that came true just before the deadline still counts. With
        // a bound of zero it is checked twice without sleeping.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void WebRTCPeerPair::close(std::chrono::milliseconds bound) {
    if (closed_) return;
    // Set before the work, so a close that fails is not tried again by the destructor.
    closed_ = true;
    // Joins the pushing thread first, so no picture arrives while the peers close.
    if (feeder_) feeder_->stop();
    std::exception_ptr failure;
    for (const auto& peer : {controller_, host_}) {
        try {
            run(peer->close(), bound);
        } catch (...) {
            // Noted rather than thrown, so the host is closed even if the controller fails. When
            // both fail, the host's error is the one rethrown.
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lumorra::webrtc::testing
