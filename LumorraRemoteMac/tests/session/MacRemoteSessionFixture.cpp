/*
 * Builds the services, fake peer and socket that session tests run on, and records what the
 * session does with them. services() fills in defaults and lets the test adjust them last, make()
 * wraps them in parts whose peer factory keeps the new peer, and startStreaming() takes a session
 * up to the connected event. Time is a manual clock, so a test decides when waiting work goes on.
 * Reports and events are collected under one lock, journal records are counted from their file,
 * and a capture wrapper notes when streams are asked to stop.
 */
#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/async/Timer.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace lumorra::host::sessiontest {

RemoteTransportEvent eventOf(std::string generation, RemoteTransportEvent::Kind kind,
                             std::optional<std::vector<std::uint8_t>> fileFrame) {
    // The constructor tells payloads apart by position alone, so the row of empty optionals must
    // stay in step with its parameter list for the frame to land in its own slot.
    return RemoteTransportEvent(protocol::RemoteConnectionGeneration(std::move(generation)), std::move(kind),
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::move(fileFrame));
}

// Notes the arguments of the call, waits out the scripted delay, then gives the scripted answer.
// The lists grow together, so one index describes one read across all of them.
asio::awaitable<std::optional<protocol::RemoteAgentContext>> ScriptedAgentProbe::read(
    std::string displayId, bool includeSession, std::shared_ptr<HostAgentFrameMailbox> frames,
    std::optional<protocol::RemoteAgentBindingRequest> binding) {
    // Copied out under the lock so that the wait can happen without it. A mutex held across
    // co_await could block other readers or be released on a different thread.
    core::Duration wait{};
    {
        std::scoped_lock hold(lock);
        readsAt.push_back(clock_.uptime());
        bindings.push_back(binding.has_value());
        displays.push_back(std::move(displayId));
        includedSessions.push_back(includeSession);
        withFrames.push_back(frames != nullptr);
        wait = delay;
    }
    // With no delay the coroutine does not suspend here, so such a read needs no clock advance.
    if (wait > core::Duration::zero()) co_await core::sleep(clock_, wait);
    // The answer is read after the wait, so a test can still change it while a read is pending.
    std::scoped_lock hold(lock);
    co_return answer;
}

// Stamps the input with the session's own generation, as a real event of its connection would be,
// and runs the work to idle so that its effects can be checked on return.
void MacRemoteSessionTest::emitInputTo(const MacRemoteSession& session, protocol::RemoteInputEvent input) {
    peer->emit(RemoteTransportEvent(MacRemoteSessionProbe::generation(session), RemoteTransportEvent::Kind::input(),
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(input)));
    clock.runUntilIdle();
}

MacRemoteSessionServices MacRemoteSessionTest::services() {
    MacRemoteSessionServices s;
    s.pool = runtime.workers();
    s.main = runtime.main();
    s.blocking = runtime.blocking();
    // A plain pointer to a fixture member, here and in the parts below, so whatever uses these
    // services must not outlive the fixture.
    s.clock = &clock;
    s.diag = diag;
    s.paths = std::make_shared<platform::PlatformPaths>(lumorra::testing::pathsIn(home));
    s.standardDefaults = defaults;
    // Reads the member when called, so a test can change it after the services are built;
    // machineId works the same way.
    s.hostEncodesHEVC = [this] { return hostHEVC; };
    s.machineId = [this] { return machineId; };
    // Hands out the fixture's one factory whatever options are asked for.
    s.engine.makeFactory = [this](const webrtc::rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
    s.engine.clock = &clock;
    s.engine.log = [](std::string_view) {};
    s.capture.pool = runtime.workers();
    s.capture.blocking = runtime.blocking();
    s.capture.main = runtime.main();
    s.capture.clock = &clock;
    s.capture.log = diag;
    s.capture.content = content;
    s.audio.pool = runtime.workers();
    s.audio.clock = &clock;
    s.audio.log = diag;
    s.files = std::make_shared<HostFileTransferEnvironment>(HostFileTransferEnvironment{
        {runtime.workers(), runtime.blocking(), clock, core::FileSystem::system()},
        runtime.main(), nullptr, diag, defaults, nullptr});
    s.coverShield.main = runtime.main();
    s.coverShield.log = diag;
    s.coverShield.clock = &clock;
    s.inputSink = inputSink;
    s.permissions = permissions;
    s.windowServer = windowServer;
    s.capture.windowServer = windowServer;
    // Video and audio share one capture object, so the streams of both are made and observed in
    // the same place.
    s.capture.capture = recordedScreens;
    s.audio.capture = recordedScreens;
    s.audio.windowServer = windowServer;
    s.unlocker.blocking = runtime.blocking();
    s.unlocker.clock = &clock;
    s.audioOutputs = audioOutputs;
    s.connectionDiagnostics = connectionDiagnostics;
    // Has to stay last: an assignment after it would overwrite what the test chose.
    if (adjustServices) adjustServices(s);
    return s;
}

void MacRemoteSessionTest::showTwoDisplays() {
    platform::ShareableContent displays;
    // Two equal displays side by side: the second starts at x = 100, where the first ends, so they
    // touch without overlapping.
    displays.displays = {{.displayID = 1, .width = 100, .height = 50, .frame = {0, 0, 100, 50}},
                         {.displayID = 2, .width = 100, .height = 50, .frame = {100, 0, 100, 50}}};
    screens->setContent(displays);
    windowServer->mainDisplay = 1;
}

void MacRemoteSessionTest::showOneDisplay() {
    platform::ShareableContent displays;
    // The same display 1 as in the pair above, so going from two displays to one changes nothing
    // about the one that stays.
    displays.displays = {{.displayID = 1, .width = 100, .height = 50, .frame = {0, 0, 100, 50}}};
    screens->setContent(displays);
    windowServer->mainDisplay = 1;
}

std::shared_ptr<MacRemoteSession> MacRemoteSessionTest::make(
    HostClaimedSession claim, std::optional<std::string> accountHash, std::shared_ptr<HostSessionDiagnosticJournal> journal,
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints, std::shared_ptr<protocol::RemoteSignalSocket> roomSocket) {
    auto parts = std::make_shared<MacRemoteSessionParts>(
        services(), [this](std::shared_ptr<webrtc::NativeWebRTCEngine>, protocol::RemoteTransportEventHandler h) {
            // Set when the session asks for its peer, not when make() returns. A later request
            // replaces it, so peer means the newest one.
            peer = std::make_shared<FakePeer>(std::move(h));
            return peer;
        });
    return MacRemoteSession::create(
        parts, std::move(claim), protocol::RemoteQualityProfile::balanced, initialPreset, std::move(endpoints), webSockets,
        [this](HostSessionStateReporter::Text state, HostSessionStateReporter::Text, HostSessionStateReporter::Text reason) {
            return writeReport(std::move(state), std::move(reason));
        },
        std::move(journal), refreshCredentials, std::move(accountHash), std::move(roomSocket), {},
            [this](MacRemoteSession::Event event) { return recordEvent(std::move(event)); });
}

asio::awaitable<void> MacRemoteSessionTest::writeReport(HostSessionStateReporter::Text state, HostSessionStateReporter::Text reason) {
    // On the fixture's manual clock: the report stays pending until the test advances it or ends the session.
    if (hangReports) co_await core::sleep(clock, std::chrono::hours(1));
    // Taken after the wait, so a hanging report does not block other recorders.
    std::scoped_lock hold(recordedLock);
    // A missing part becomes empty but the slash stays: state "ended" without a reason is stored
    // as "ended/".
    reports.push_back(state.value_or("") + "/" + reason.value_or(""));
}

namespace {

// Looks through nested objects and arrays for one object that has all the fields itself. For a =
// "1" and b = "2", {"c":{"a":"1","b":"2"}} matches, but {"a":"1","c":{"b":"2"}} does not, as the
// fields are split over two levels. A number 1 does not match the text "1", and an empty field map
// matches any object.
bool holds(const nlohmann::json& value, const std::map<std::string, std::string>& fields) {
    if (value.is_object()) {
        bool all = true;
        for (const auto& [key, text] : fields) {
            const auto found = value.find(key);
            if (found == value.end() || !found->is_string() || found->get<std::string>() != text) all = false;
        }
        if (all) return true;
    }
    if (value.is_structured()) {
        for (const auto& child : value) {
            if (holds(child, fields)) return true;
        }
    }
    return false;
}

}  // namespace

// Reads one JSON value per line and counts a line once, however many matches it has inside. A
// journal that cannot be opened gives 0.
std::size_t MacRemoteSessionTest::journalRecords(const std::map<std::string, std::string>& fields) const {
    std::ifstream in(connectionJournal);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions turns a broken line, such as one half written, into a
        // discarded value that is skipped.
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_discarded() && holds(record, fields)) ++count;
    }
    return count;
}

// A failed ASSERT in here leaves this helper but not the calling test, which then goes on with a
// session that is not streaming.
void MacRemoteSessionTest::startStreaming(HostClaimedSession claim, std::optional<std::string> accountHash,
                                          std::shared_ptr<FakeSocket>& room, std::shared_ptr<MacRemoteSession>& session,
                                          std::optional<lumorra::testing::TestTask<void>>& runTask) {
    // One hour, 3,600,000 ms, past the manual clock's wall time rather than the real time, so the
    // token is still valid by the clock the session uses.
    claim.signalTokenExpiresAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count() + 3'600'000;
    room = std::make_shared<FakeSocket>(clock);
    session = make(std::move(claim), std::move(accountHash), nullptr, nullptr, room);
    runTask.emplace(runtime.workers(), session->run());
    // The session must run up to its connect first; before that there may be no peer to check or
    // to send an event through.
    clock.runUntilIdle();
    ASSERT_EQ(peer->connects().size(), 1u);
    // The event carries the session's current generation, so it counts as coming from this
    // connection.
    peer->emit(RemoteTransportEvent(MacRemoteSessionProbe::generation(*session), RemoteTransportEvent::Kind::connected()));
    clock.runUntilIdle();
    ASSERT_TRUE(session->streamingStarted());
}

asio::awaitable<void> MacRemoteSessionTest::recordEvent(MacRemoteSession::Event event) {
    std::scoped_lock hold(recordedLock);
    events.push_back(std::move(event));
    co_return;
}

asio::awaitable<FakeSocket::Message> FakeSocket::receive() { return incoming.receive(); }

// The order matters: a hanging send waits an hour on the clock before anything else, a failing one
// throws without being recorded, and onSend runs once the message is in sent. A message that holds
// no bytes makes std::get throw.
asio::awaitable<void> FakeSocket::send(Message message) {
    if (hangSends) co_await core::sleep(clock_, std::chrono::hours(1));
    if (sendFailure) std::rethrow_exception(sendFailure);
    sent.push_back(std::get<std::vector<std::uint8_t>>(message));
    if (onSend) onSend();
}

std::string closedCode(const MacRemoteSession::Event& event) {
    // Throws std::bad_variant_access for an event that is not a close, which fails the test
    // calling it.
    return std::get<MacRemoteSession::Event::Closed>(event.value).code;
}

namespace {

// Passes everything on to the inner stream, but records the first request to stop and can hold
// back the stop's completion.
class ReleaseRecordingStream final : public platform::CaptureStream {
public:
    ReleaseRecordingStream(std::shared_ptr<platform::CaptureStream> inner, std::string kind,
                           std::function<void(std::string)> record, std::shared_ptr<std::set<std::string>> withheld)
        : inner_(std::move(inner)), kind_(std::move(kind)), record_(std::move(record)), withheld_(std::move(withheld)) {}

    void addOutput(std::shared_ptr<platform::CaptureStreamOutput> output, platform::CaptureOutputType type,
                   asio::any_io_executor queue) override {
        inner_->addOutput(std::move(output), type, std::move(queue));
    }
    void removeOutput(platform::CaptureOutputType type) override { inner_->removeOutput(type); }
    void startCapture(platform::CaptureCompletion completion) override { inner_->startCapture(std::move(completion)); }
    void stopCapture(platform::CaptureCompletion completion) override {
        if (!stopAsked_) record_(kind_);  // a stream is released once, however often it is stopped
        stopAsked_ = true;
        // Looked up at the time of the stop. A withheld stop never reaches the inner stream, and
        // its completion is kept here uncalled until this object is destroyed.
        if (withheld_->contains(kind_)) {
            held_.push_back(std::move(completion));  // kept, so the stop waits rather than fails
            return;
        }
        inner_->stopCapture(std::move(completion));
    }
    void updateConfiguration(platform::CaptureStreamConfiguration configuration,
                             platform::CaptureCompletion completion) override {
        inner_->updateConfiguration(configuration, std::move(completion));
    }
    void updateContentFilter(platform::CaptureContentFilter filter, platform::CaptureCompletion completion) override {
        inner_->updateContentFilter(std::move(filter), std::move(completion));
    }

private:
    std::shared_ptr<platform::CaptureStream> inner_;
    std::string kind_;
    std::function<void(std::string)> record_;
    // Shared with the capture that made the stream, so a kind added to the set later also affects
    // streams that already exist.
    std::shared_ptr<std::set<std::string>> withheld_;
    std::vector<platform::CaptureCompletion> held_;
    bool stopAsked_ = false;
};

}  // namespace

std::shared_ptr<platform::CaptureStream> ReleaseRecordingCapture::makeStream(
    platform::CaptureContentFilter filter, platform::CaptureStreamConfiguration configuration,
    std::weak_ptr<platform::CaptureStreamDelegate> delegate) {
    // The audio flag alone decides the kind, so a stream that captures sound along with a picture
    // is recorded as "audio".
    const bool audio = configuration.capturesAudio;
    return std::make_shared<ReleaseRecordingStream>(inner_->makeStream(std::move(filter), configuration, std::move(delegate)),
                                                    audio ? "audio" : "display", record_, withheldStops);
}

}  // namespace lumorra::host::sessiontest
