/*
 * Drives a host session through the transport events of a fake peer and checks what the session
 * then does to its state, the peer, the signalling socket, the input sink and the diagnostic
 * lines. A test builds a claim with live(), hands it to start(), which runs the session until it
 * has connected its peer and gone idle, and then emits events stamped with that session's
 * generation. The fixture's clock drives all work, so emitted events are handled when the clock
 * runs, not when they are emitted. The emit helpers run it at once, while tests about queues and
 * ordering call the peer directly and run the clock later. Sessions started one after another in a
 * single test must be finished, and their run task reset, before the next start().
 */
#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/input/HostInputError.h"
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;
using protocol::RemoteTransportPath;
using Kind = RemoteTransportEvent::Kind;
using Preset = protocol::RemoteVideoQualityPreset;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters as they are, with no terminating zero, so a frame's size equals the length
// of its text.
Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class MacRemoteSessionTransportTest : public MacRemoteSessionTest {
protected:
    void SetUp() override {
        // Sessions find a display by default; a test that needs a failing capture clears the
        // screen content again before start().
        showTwoDisplays();
    }
    void TearDown() override {
        // The session is null when a test never called start(). Several tests have already ended
        // theirs by now, so this also relies on finish() accepting a second call.
        if (session) run(session->finish("done", false, false));
    }
    // A claim whose signalling token is good for another hour.
    HostClaimedSession live(std::vector<std::string> scopes) {
        auto claim = claimWith(std::move(scopes));
        // The expiry is counted in milliseconds since the epoch on the test clock, not the
        // system's, so advancing the fake time by seconds cannot bring the token near its end.
        claim.signalTokenExpiresAt =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count() + 3'600'000;
        return claim;
    }
    // Runs a session on the room's socket up to its reading of signals.
    void start(HostClaimedSession claim) {
        room = std::make_shared<FakeSocket>(clock);  // an ended session closes its socket
        session = make(std::move(claim), std::nullopt, nullptr, nullptr, room);
        // The run task is kept in a member because run() goes on for as long as the session lives.
        // Emplacing destroys an earlier task, which is why tests with several sessions reset it
        // themselves after finish().
        runTask.emplace(runtime.workers(), session->run());
        clock.runUntilIdle();
        // A fatal assertion in a helper leaves only the helper: the test body goes on after a
        // failed start().
        ASSERT_EQ(peer->connects().size(), 1u);
    }
    std::string generation() const { return Probe::generation(*session).rawValue; }
    // Stamps the event with the current session's generation, which the session requires before it
    // acts. For a stale event, use eventOf() with a generation of your own.
    RemoteTransportEvent event(Kind kind, std::optional<RemoteTransportPath> path = std::nullopt) {
        return RemoteTransportEvent(Probe::generation(*session), std::move(kind), std::move(path));
    }
    // Runs the clock until nothing is left to do, so a test can check the outcome on its next
    // line. Do not use it where events have to pile up or overlap.
    void emit(RemoteTransportEvent e) {
        peer->emit(std::move(e));
        clock.runUntilIdle();
    }
    // The generation here belongs to the transport event. The input inside has a generation and an
    // input epoch of its own, which the caller must fill in before passing it.
    void emitInput(RemoteInputEvent input) {
        emit(RemoteTransportEvent(Probe::generation(*session), Kind::input(), std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::move(input)));
    }
    void emitWallpaperRequest(Bytes frame) {
        emit(RemoteTransportEvent(Probe::generation(*session), Kind::wallpaperFrame(), std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::move(frame)));
    }
    // Asks the coordinator by running a coroutine to its end, so it is more than a plain read:
    // tests that emit a burst fetch the epoch once beforehand.
    std::uint64_t inputEpoch() { return run(Probe::coordinator(*session)->currentInputEpoch()).value(); }
    // Compares only the start of each line, so a caller can stop before a part that varies, such
    // as an elapsed time.
    std::size_t linesStartingWith(std::string_view prefix) const {
        const auto lines = diag->lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
    // Gives the position of the first match, or -1 when there is none. Check for -1 before
    // comparing two positions, since a missing line would otherwise sort ahead of the others.
    std::ptrdiff_t lineIndex(std::string_view prefix) const {
        const auto lines = diag->lines();
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        return found == lines.end() ? -1 : found - lines.begin();
    }
    std::vector<protocol::RemoteHostMessage::Kind> hostMessageKinds() const {
        std::vector<protocol::RemoteHostMessage::Kind> kinds;
        for (const auto& message : peer->hostMessages()) kinds.push_back(message.kind());
        return kinds;
    }
    std::size_t connectedEvents() const {
        return std::count(events.begin(), events.end(), MacRemoteSession::Event::connected());
    }

    std::shared_ptr<FakeSocket> room = std::make_shared<FakeSocket>(clock);
    std::shared_ptr<MacRemoteSession> session;
    std::optional<lumorra::testing::TestTask<void>> runTask;
};

TEST_F(MacRemoteSessionTransportTest, OnlyEventsOfTheCurrentConnectionAreHandledAndAnEndWithoutCodeIsWebRTCClosed) {
    start(live({"view"}));
    // A closed event would end the session if it were accepted; with another generation it leaves
    // no trace, not even an event to the owner.
    emit(eventOf("older-generation", Kind::closed()));
    EXPECT_FALSE(session->stopped());
    EXPECT_TRUE(events.empty());

    // This event has the right generation but carries no code, so the session falls back to its
    // general one.
    emit(event(Kind::error()));
    EXPECT_TRUE(session->stopped());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(closedCode(events[0]), "webrtc_closed");
    EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"webrtc_closed"}));  // the controller is told
}

TEST_F(MacRemoteSessionTransportTest, AClosedEventEndsWithItsOwnCode) {
    start(live({"view"}));
    // Here the event brings a code, and that code must reach the owner unchanged in place of the
    // fallback used for an event without one.
    emit(RemoteTransportEvent(Probe::generation(*session), Kind::closed(), std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::string("remote_transport_failed")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(closedCode(events[0]), "remote_transport_failed");
}

TEST_F(MacRemoteSessionTransportTest, TheFirstConnectionStartsStreamingAndALaterOneOnlyMovesThePath) {
    // The preset has to be set before start(), where the session is made. Smooth gives 60 frames
    // per second, which sets it apart from the 30 of the automatic preset in the check below.
    initialPreset = Preset::smooth;
    auto claim = live({"view", "input"});
    claim.supportsAdaptiveInput = true;
    start(claim);
    emit(event(Kind::connected(), RemoteTransportPath::lan()));

    EXPECT_TRUE(session->streamingStarted());
    EXPECT_EQ(run(Probe::coordinator(*session)->state()).value(), protocol::RemoteSessionState::streaming());
    EXPECT_EQ(Probe::displayCapture(*session)->targetFramesPerSecondForTesting(), 60);
    EXPECT_EQ(Probe::transportPath(*session), RemoteTransportPath::lan());
    // One feedback request goes out with the first connection; the same count is checked again
    // after the second to show that streaming was not set up twice.
    EXPECT_EQ(peer->feedbackRequests(), 1);
    EXPECT_EQ(reports, (std::vector<std::string>{"streaming/"}));
    const auto connectedAt = lineIndex("host peer connected, starting streaming (t+");
    const auto streamingAt = lineIndex("streaming started (t+");
    // Fatal on purpose: with connectedAt at -1, the order check that follows could pass although
    // the first line was never written.
    ASSERT_GE(connectedAt, 0);
    EXPECT_GT(streamingAt, connectedAt);
    EXPECT_EQ(events, (std::vector<MacRemoteSession::Event>{MacRemoteSession::Event::connected()}));

    // Taken after the first connection has been handled, so an unchanged count proves that the
    // second one wrote no line at all.
    const auto lines = diag->lines().size();
    emit(event(Kind::connected(), RemoteTransportPath("relay")));
    EXPECT_EQ(Probe::transportPath(*session), RemoteTransportPath("relay"));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(peer->feedbackRequests(), 1);
    EXPECT_TRUE(peer->hostMessages().empty());
    EXPECT_EQ(diag->lines().size(), lines);
}

TEST_F(MacRemoteSessionTransportTest, AStreamingStartThatFailsEndsTheSessionWithItsPublicCode) {
    screens->setContent({});  // no display: neither the early capture nor the streaming start finds one
    start(live({"view"}));
    // The missing display alone does not end the session: a failed early capture is tolerated, and
    // it takes the connection's streaming start to make the failure final.
    ASSERT_FALSE(session->stopped());
    emit(event(Kind::connected()));
    EXPECT_TRUE(session->stopped());
    EXPECT_FALSE(session->streamingStarted());
    EXPECT_EQ(linesStartingWith("transport event error: "), 1u);
    ASSERT_EQ(events.size(), 1u);
    // The owner must get the same code the session finished with. The empty fallback merely avoids
    // reading an absent value, and the next check rules out that the failure was flattened into
    // the general transport code.
    EXPECT_EQ(closedCode(events[0]), session->finishCode().value_or(""));
    EXPECT_NE(closedCode(events[0]), "webrtc_closed");
    // The failure ends the session once: a second close reason would mean that two paths had both
    // closed the socket.
    EXPECT_EQ(room->closeReasons().size(), 1u);
}

TEST_F(MacRemoteSessionTransportTest, TheInitialPresetChoosesTheFrameRate) {
    const std::vector<std::pair<Preset, std::int64_t>> cases{
        {Preset::automatic, 30}, {Preset::saver, 30}, {Preset::smooth, 60}, {Preset::sharp, 60}};
    for (const auto& [preset, fps] : cases) {
        SCOPED_TRACE(static_cast<int>(preset));
        initialPreset = preset;
        start(live({"view"}));
        emit(event(Kind::connected()));
        EXPECT_EQ(Probe::displayCapture(*session)->targetFramesPerSecondForTesting(), fps);
        // Ends this round's session before the next start() replaces the session, the socket and
        // the run task.
        run(session->finish("done", false, false));
        runTask.reset();
    }
}

TEST_F(MacRemoteSessionTransportTest, AFileOnlyConnectionNeverStartsStreaming) {
    start(live({"file"}));
    emit(event(Kind::connected(), RemoteTransportPath::lan()));
    // Without the view scope the connection is still a full one: the path is kept and the owner is
    // told, but no capture stream opens, the coordinator stays idle and the report says connected
    // instead of streaming.
    EXPECT_FALSE(session->streamingStarted());
    EXPECT_TRUE(screens->streams().empty());
    EXPECT_EQ(run(Probe::coordinator(*session)->state()).value(), protocol::RemoteSessionState::idle());
    EXPECT_EQ(Probe::transportPath(*session), RemoteTransportPath::lan());
    EXPECT_EQ(events, (std::vector<MacRemoteSession::Event>{MacRemoteSession::Event::connected()}));
    EXPECT_EQ(reports, (std::vector<std::string>{"connected/"}));
}

TEST_F(MacRemoteSessionTransportTest, AReconnectionCountsOnlyDuringTheOutageItBelongsTo) {
    auto claim = live({"view", "input"});
    // With this capability the peer is told about control: controlReady after connecting, and
    // controlUnavailable later when accessibility is lost. Without it the loss would be handled
    // differently, as the input test below shows by ending the session.
    claim.supportsControlAvailability = true;
    start(claim);
    emit(event(Kind::connected()));
    ASSERT_EQ(connectedEvents(), 1u);
    ASSERT_EQ(hostMessageKinds(), (std::vector{protocol::RemoteHostMessage::Kind::controlReady}));

    // Nothing was disconnected, so there is no outage to close and the owner must not hear of a
    // second connection.
    emit(event(Kind::reconnected()));  // no outage
    EXPECT_EQ(connectedEvents(), 1u);

    emit(event(Kind::disconnected()));
    // The second flag is accessibility. It is withdrawn while the peer is away, so the session can
    // notice only when it reviews permissions on reconnecting.
    permissions->set({true, false});  // revoked during the outage
    emit(event(Kind::reconnected()));
    EXPECT_EQ(connectedEvents(), 2u);
    const auto messages = peer->hostMessages();
    ASSERT_EQ(messages.size(), 2u);
    const auto& unavailable = std::get<protocol::RemoteHostMessage::ControlUnavailable>(messages[1].value);
    EXPECT_EQ(unavailable.reason, "accessibility_revoked");
    // The message must carry the epoch that is current after the reconnection; inputEpoch() reads
    // it afresh here for that reason.
    EXPECT_EQ(unavailable.inputEpoch, inputEpoch());
    EXPECT_EQ(run(Probe::controlReadyRetryScheduler(*session)->armedToken()).value(),
              (HostRecoveryWatchdogToken{1, 0}));

    // A newer outage begins while the reconnection is under way: it owns the state. Transport events
    // are handled one at a time, so only the probe can open it in the middle of the reconnection.
    emit(event(Kind::disconnected()));
    // Emitted without running the clock, so the reconnection is still pending when the probe's
    // change is queued behind it. Using emit() would complete the reconnection first and leave
    // nothing to interrupt.
    peer->emit(event(Kind::reconnected()));
    // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame.
    // Keeping it as a named local makes sure the session pointer is still there when the body
    // runs.
    auto newer = [s = session]() -> asio::awaitable<void> {
        Probe::setOutage(*s, true, 6, 0, false);
        co_return;
    };
    // Goes through the session's strand, because the outage state is shared with the session's own
    // handlers there and must not be changed from beside them.
    auto moved = lumorra::testing::TestTask<void>(runtime.workers(), core::call(session->strand(), newer));
    clock.runUntilIdle();
    ASSERT_TRUE(moved.succeeded());
    EXPECT_FALSE(session->stopped());
    EXPECT_EQ(run(Probe::coordinator(*session)->state()).value(), protocol::RemoteSessionState::streaming());
    // Still two: the reconnection found an outage that was not its own, so it neither announced a
    // connection nor sent another message.
    EXPECT_EQ(connectedEvents(), 2u);
    EXPECT_EQ(peer->hostMessages().size(), 2u);
    // The second outage called off the first one's retries, and the reconnection armed none.
    EXPECT_EQ(run(Probe::controlReadyRetryScheduler(*session)->armedToken()).value(), std::nullopt);
}

TEST_F(MacRemoteSessionTransportTest, OnlyALossOfADirectPathIsRecordedAsATransportDisconnect) {
    start(live({"view"}));
    emit(event(Kind::connected(), RemoteTransportPath("relay")));
    emit(event(Kind::disconnected()));
    EXPECT_EQ(journalRecords({{"transportDisconnected", "1"}}), 0u);
    // The path changes without a reconnection in between. What decides is the path known when the
    // loss arrives: relay leaves the journal alone, lan adds one record.
    emit(event(Kind::pathChanged(), RemoteTransportPath::lan()));
    emit(event(Kind::disconnected()));
    EXPECT_EQ(journalRecords({{"transportDisconnected", "1"}}), 1u);
    EXPECT_FALSE(session->stopped());
}

TEST_F(MacRemoteSessionTransportTest, PathAndNetworkEventsAreReportedAndTraced) {
    start(live({"view"}));
    emit(event(Kind::pathChanged(), RemoteTransportPath("relay")));
    EXPECT_EQ(Probe::transportPath(*session), RemoteTransportPath("relay"));
    EXPECT_EQ(linesStartingWith("session path observed=relay"), 1u);
    // An event without a path must not erase the known one; relay stays.
    emit(event(Kind::pathChanged()));
    EXPECT_EQ(Probe::transportPath(*session), RemoteTransportPath("relay"));

    // The figures become display units: 12.4 ms turns into 12, a loss fraction of 0.0123 into
    // 1.23%, and 2,500,000 into 2.5 Mbps. The fourth value does not appear in the line.
    protocol::RemoteNetworkSnapshot metrics{12.4, 0.0123, 2'500'000, 0};
    EXPECT_EQ(MacRemoteSession::networkLine(metrics), "network rttMs=12 loss=1.23% availableMbps=2.5");
    emit(RemoteTransportEvent(Probe::generation(*session), Kind::metrics(), std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, metrics));
    EXPECT_EQ(linesStartingWith("network rttMs=12 loss=1.23% availableMbps=2.5"), 1u);
    // Edge values: half a millisecond shows as 0 rather than 1, a fraction of 1.0 as 100.00%, and
    // 149,999, just under 0.15 Mbps, as 0.1.
    EXPECT_EQ(MacRemoteSession::networkLine({0.5, 1.0, 149'999, 0}), "network rttMs=0 loss=100.00% availableMbps=0.1");
}

TEST_F(MacRemoteSessionTransportTest, WallpaperRequestsAreTakenOnlyWhenSmallWellFormedAndWithinTheirCount) {
    const std::string version(64, 'a');
    // Pads with trailing spaces, which the parser accepts, so the length can be varied without
    // touching the content. The size must be at least the text's own length, since the subtraction
    // is unsigned.
    auto padded = [](std::string json, std::size_t size) { return bytesOf(json + std::string(size - json.size(), ' ')); };
    // The first two rows fix the limit at 100 bytes, with 101 refused. A version of 64 lowercase
    // letters passes, while a short or an uppercase one does not. Text after the closing brace, a
    // missing key, a number in place of a string and an absent frame are refused too.
    const std::vector<std::pair<std::optional<Bytes>, std::optional<std::string>>> cases{
        {padded(R"({"known":""})", 100), ""},
        {padded(R"({"known":""})", 101), std::nullopt},
        {bytesOf(R"({"known":")" + version + R"("})"), version},
        {bytesOf(R"({"known":"v1"})"), std::nullopt},
        {bytesOf(R"({"known":")" + std::string(64, 'A') + R"("})"), std::nullopt},
        {bytesOf(R"({"known":""} x)"), std::nullopt},
        {bytesOf(R"({})"), std::nullopt},
        {bytesOf(R"({"known":1})"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [frame, known] : cases) {
        SCOPED_TRACE(frame ? std::string(frame->begin(), frame->end()) : "none");
        EXPECT_EQ(MacRemoteSession::wallpaperRequestKnown(frame), known);
    }

    start(live({"input"}));
    emitWallpaperRequest(bytesOf(R"({"known":""})"));
    EXPECT_EQ(Probe::wallpaperAttempts(*session), 0);  // no "view" scope
    run(session->finish("done", false, false));
    runTask.reset();

    start(live({"view"}));
    emitWallpaperRequest(bytesOf(R"({"known":"v1"})"));
    // A malformed request is turned away before it is counted, so it does not use up one of the
    // three attempts the loop below then exhausts.
    EXPECT_EQ(Probe::wallpaperAttempts(*session), 0);
    for (int i = 0; i < 4; ++i) emitWallpaperRequest(bytesOf(R"({"known":""})"));
    EXPECT_EQ(Probe::wallpaperAttempts(*session), 3);  // the fourth is dropped
}

TEST_F(MacRemoteSessionTransportTest, AnEmptyAgentContextIsAdvertisedEveryFourSecondsUntilObservationBegins) {
    auto claim = live({"view", "input"});
    claim.supportsAgentContext = true;
    start(claim);
    emit(event(Kind::connected()));
    using K = protocol::RemoteHostMessage::Kind;
    EXPECT_EQ(hostMessageKinds(), (std::vector<K>{K::agentContext}));
    // The first advertisement went out on connecting, and each four-second step adds one more,
    // which makes three.
    clock.advance(4s);
    clock.advance(4s);
    EXPECT_EQ(hostMessageKinds(), (std::vector<K>{K::agentContext, K::agentContext, K::agentContext}));
    for (const auto& message : peer->hostMessages()) {
        EXPECT_FALSE(std::get<protocol::RemoteHostMessage::AgentContext>(message.value).context);
    }

    // Isolates the switch to observation: the input carries the current generation and epoch like
    // any other, and isDown marks the observation as beginning.
    emitInput(RemoteInputEvent{.kind = RemoteInputKind::agentObserve(),
                               .sequence = 1,
                               .generation = generation(),
                               .inputEpoch = inputEpoch(),
                               .isDown = true});
    clock.advance(4s);
    clock.advance(4s);
    // No more advertisements: the one message since is the observation's first run (at 5.15 s, the
    // fallback timer's), which finds no agent in front; the lease lapses before the next run.
    EXPECT_EQ(peer->hostMessages().size(), 4u);
    EXPECT_FALSE(std::get<protocol::RemoteHostMessage::AgentContext>(peer->hostMessages().back().value).context);
}

TEST_F(MacRemoteSessionTransportTest, InputIsDeliveredOnlyWithItsScopeAndTrustedAccessibility) {
    const std::vector<std::tuple<std::vector<std::string>, bool, bool, bool>> cases{
        // scopes, accessibility when the input arrives, control availability, delivered
        {{"view", "input"}, true, false, true},
        {{"view"}, true, false, false},
        {{"view", "input"}, false, false, false},  // the input's own review ends the session
        {{"view", "input"}, false, true, false},   // the input's own review suspends input
    };
    for (const auto& [scopes, trusted, controlAvailability, delivered] : cases) {
        SCOPED_TRACE(::testing::Message() << scopes.size() << trusted << controlAvailability);
        // Both permissions are granted at first, so every case connects in the same way. The
        // object has to be in place before start(), and the test keeps its own pointer to change
        // it later.
        const auto fixed =
            std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true});
        permissions = fixed;
        // A fresh sink for each case; otherwise a press delivered in the first would make the
        // later ones look delivered as well.
        inputSink = std::make_shared<lumorra::testing::RecordingInputEventSink>();
        auto claim = live(scopes);
        claim.supportsControlAvailability = controlAvailability;
        start(claim);
        emit(event(Kind::connected()));
        // Changed after the connection was handled and before the press, so the input's own check
        // is what has to notice it.
        fixed->set({true, trusted});
        auto press = RemoteInputEvent::pointerButton(1, protocol::RemotePointerButton::left(), true, 10, 10);
        press.generation = generation();
        press.inputEpoch = inputEpoch();
        const int snapshots = fixed->calls();
        emitInput(press);
        EXPECT_EQ(!inputSink->posted().empty(), delivered);
        // The whole snapshot is costly on X11 (it searches other programs' windows): an event asks only this.
        EXPECT_EQ(fixed->calls(), snapshots);
        // The held buttons follow every routed input, delivered or not.
        EXPECT_EQ(Probe::remoteHeldButtons(*session).contains(protocol::RemotePointerButton::left()),
                  std::find(scopes.begin(), scopes.end(), "input") != scopes.end());
        run(session->finish("done", false, false));
        runTask.reset();
    }
}

TEST_F(MacRemoteSessionTransportTest, AFailedDisplaySwitchReportsTheActiveDisplayUnlessItsFirstFrameWasLate) {
    auto claim = live({"view", "input"});
    claim.supportsDisplaySwitch = true;
    start(claim);
    emit(event(Kind::connected()));
    // The connection may already have sent messages, so the test counts from here and then looks
    // at the last two.
    const auto before = peer->hostMessages().size();

    // An unknown display: the list and the active display, without a frame marker.
    auto unknown = RemoteInputEvent::selectDisplay(1, "99");
    unknown.generation = generation();
    unknown.inputEpoch = inputEpoch();
    emitInput(unknown);
    EXPECT_EQ(linesStartingWith("display switch failed: "), 1u);
    EXPECT_FALSE(session->stopped());
    auto messages = peer->hostMessages();
    ASSERT_GE(messages.size(), before + 2);
    EXPECT_EQ(messages[messages.size() - 2].kind(), protocol::RemoteHostMessage::Kind::displayList);
    const auto& active = std::get<protocol::RemoteHostMessage::DisplayActive>(messages.back().value);
    EXPECT_FALSE(active.frameMarkerToken);

    // A late first frame: only the trace line.
    const auto reported = peer->hostMessages().size();
    // This kind of error is told apart from the others: the peer gets no message about the active
    // display, although the failure is still traced.
    auto late = std::make_exception_ptr(HostFirstFrameWaitError::timedOut());
    EXPECT_TRUE(run(Probe::displaySwitchFailed(session, late)).succeeded());
    EXPECT_EQ(linesStartingWith("display switch failed: "), 2u);
    EXPECT_EQ(peer->hostMessages().size(), reported);

    // A refused active-display message is no failure of the session.
    peer->failHostMessagesWith(std::make_exception_ptr(protocol::RemoteTransportError::closed()));
    auto other = std::make_exception_ptr(HostInputError::invalidEvent());
    EXPECT_TRUE(run(Probe::displaySwitchFailed(session, other)).succeeded());
    EXPECT_EQ(linesStartingWith("display switch failed: "), 3u);
    EXPECT_FALSE(session->stopped());
}

// What the sink was given, one text per posted event.
std::vector<std::string> postedTexts(const lumorra::testing::RecordingInputEventSink& sink) {
    std::vector<std::string> texts;
    for (const auto& posted : sink.posted()) {
        // Only the left button and plain motion have names; other mouse events read "mouse".
        // Coordinates are cut to whole numbers, so 19.99 would read 19: compare texts only where
        // positions are exact.
        if (const auto* mouse = std::get_if<platform::MouseInputEvent>(&posted.event.body)) {
            namespace T = platform::MouseEventType;
            const char* what = mouse->type == T::leftDown   ? "down"
                               : mouse->type == T::leftUp   ? "up"
                               : mouse->type == T::moved    ? "move"
                               : mouse->type == T::leftDragged ? "drag"
                                                             : "mouse";
            texts.push_back(std::string(what) + " " + std::to_string(static_cast<int>(mouse->location.x)) + "," +
                            std::to_string(static_cast<int>(mouse->location.y)));
        } else if (const auto* key = std::get_if<platform::KeyInputEvent>(&posted.event.body)) {
            texts.push_back("key " + std::to_string(key->keyCode) + (key->isDown ? " down" : " up"));
        } else {
            texts.push_back("other");
        }
    }
    return texts;
}

// Each event's handling runs to its end before the next begins, so the injector sees the peer's order:
// a press that first reads the pointer is not overtaken by a key that needs no such read.
TEST_F(MacRemoteSessionTransportTest, InputReachesTheSinkInTheOrderThePeerHandedItOver) {
    start(live({"view", "input"}));
    emit(event(Kind::connected()));
    const auto epoch = inputEpoch();
    const auto stamped = [&](RemoteInputEvent input) {
        input.generation = generation();
        input.inputEpoch = epoch;
        return RemoteTransportEvent(Probe::generation(*session), Kind::input(), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::move(input));
    };
    // The four events are handed over before the clock runs, so they all wait together and a later
    // one would have the chance to overtake.
    peer->emit(stamped(RemoteInputEvent::pointerButton(1, protocol::RemotePointerButton::left(), true, 10, 20)));
    peer->emit(stamped(RemoteInputEvent::keyboard(2, 12, {}, true)));
    peer->emit(stamped(RemoteInputEvent::pointerButton(3, protocol::RemotePointerButton::left(), false, 30, 40)));
    peer->emit(stamped(RemoteInputEvent::keyboard(4, 12, {}, false)));
    clock.runUntilIdle();
    // The press yields two entries because the pointer is first moved to its position; the release
    // at 30,40 posts only the button event.
    EXPECT_EQ(postedTexts(*inputSink),
              (std::vector<std::string>{"move 10,20", "down 10,20", "key 12 down", "up 30,40", "key 12 up"}));
}

// While the session is busy, pointer motion waiting for it collapses into one move that covers the
// whole distance; the count shows in the end's summary.
TEST_F(MacRemoteSessionTransportTest, MotionThatWaitsCollapsesIntoOneMoveOverTheWholeDistance) {
    start(live({"view", "input"}));
    emit(event(Kind::connected()));
    const auto epoch = inputEpoch();
    const auto& relay = Probe::relay(*session);
    for (std::uint64_t sequence = 1; sequence <= 5000; ++sequence) {
        auto move = RemoteInputEvent::pointerMove(sequence, 0.004, 0.002);
        move.generation = generation();
        move.inputEpoch = epoch;
        peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::input(), std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::move(move)));
        // Checked on every round: each new move joins the one already waiting instead of queueing
        // behind it, so the backlog does not grow with the number of moves.
        ASSERT_LE(relay->waiting(), 1u);
    }
    clock.runUntilIdle();
    const auto posted = inputSink->posted();
    ASSERT_EQ(posted.size(), 1u);
    const auto& mouse = std::get<platform::MouseInputEvent>(posted[0].event.body);
    // 5000 steps of 0.004 and 0.002 add up to 20 and 10. The tolerance covers the rounding of that
    // many floating-point additions.
    EXPECT_NEAR(mouse.location.x, 20.0, 1e-6);
    EXPECT_NEAR(mouse.location.y, 10.0, 1e-6);
    // The first move waits and the other 4999 are merged into it.
    EXPECT_EQ(relay->statistics().coalesced, 4999u);

    // The summary line is written when the session ends, so the end has to come before the lines
    // are read.
    run(session->finish("done", false, false));
    EXPECT_EQ(linesStartingWith("transport events delivered="), 1u);
    EXPECT_GE(lineIndex("transport events delivered="), 0);
    const auto lines = diag->lines();
    EXPECT_NE(lines[static_cast<std::size_t>(lineIndex("transport events delivered="))].find(" coalesced=4999 refused=0"),
              std::string::npos);
}

// Reliable input never coalesces: a flood the session cannot keep up with ends it with its own code,
// the controller told, instead of growing without bound.
TEST_F(MacRemoteSessionTransportTest, AFloodOfReliableInputPastTheCapEndsTheSessionWithTheBacklogCode) {
    start(live({"view", "input"}));
    emit(event(Kind::connected()));
    const auto epoch = inputEpoch();
    const auto& relay = Probe::relay(*session);
    // Goes past the cap by 200 so that events still arrive after the limit was hit, when the relay
    // must go on refusing them.
    const std::size_t flood = MacTransportEventRelay::maximumWaitingEvents + 200;
    for (std::uint64_t sequence = 1; sequence <= flood; ++sequence) {
        // Odd sequence numbers press the key and even ones release it, giving a plausible stream
        // in which no event can stand in for another.
        auto key = RemoteInputEvent::keyboard(sequence, 12, {}, sequence % 2 == 1);
        key.generation = generation();
        key.inputEpoch = epoch;
        peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::input(), std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::move(key)));
        ASSERT_LE(relay->waiting(), MacTransportEventRelay::maximumWaitingEvents);
    }
    clock.runUntilIdle();
    const std::string code(MacTransportEventRelay::backlogExceededCode);
    ASSERT_TRUE(session->stopped());
    ASSERT_FALSE(events.empty());
    // The last event is examined, since the connection put its own event in front of the closing
    // one.
    EXPECT_EQ(closedCode(events.back()), code);
    EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{code}));
    EXPECT_TRUE(inputSink->posted().empty());  // what waited was dropped, not replayed
    // Covers the whole flood: the events that had been waiting when the cap was exceeded count as
    // refused along with the 200 beyond it.
    EXPECT_EQ(relay->statistics().refused, flood);
    // The test has not called finish() here, so the summary must come from the session ending
    // itself, and must come once.
    EXPECT_EQ(linesStartingWith("transport events delivered="), 1u);
}

}  // namespace
}  // namespace lumorra::host
