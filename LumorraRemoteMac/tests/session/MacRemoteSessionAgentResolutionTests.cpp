/*
 * Exercises how a session answers remote agent resolution requests, checking replies on the peer,
 * log lines, journal records and whether the slot is free again. A test scripts the context probe
 * and sometimes a ScriptedResolver, emits JSON requests as input events, then steps the fake clock
 * to the millisecond at which an answer is due. connect() must come before event(), which reads
 * the generation and input epoch from the live session. Replies, probe reads and log lines
 * accumulate during a test, so later counts include what earlier requests caused.
 */
#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"
#include "LumorraRemoteProtocol/input/RemoteInputKind.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace lumorra::host {

// Reads the resolution slot and drives what later parts of the session call.
struct MacRemoteSessionAgentProbe {
    using S = MacRemoteSession;
    // The slot is taken for as long as the task is held, which can be longer than the request
    // stays unanswered: an expired request has its reply while this is still true.
    static bool busy(const S& s) { return bool(s.agentResolutionTask_); }
    static const auto& requestId(const S& s) { return s.agentResolutionRequestId_; }
    static const auto& heldButtons(const S& s) { return s.agentResolutionHeldButtons_; }
    // Plants an observation the session did not start itself, so a test decides how long the probe
    // has to wait for it to end.
    static void setObservationTask(S& s, MacRemoteSession::Task task) { s.agentObservationTask_ = std::move(task); }
    // Reaches the abandon step directly, so a reason such as superseded can be tested without the
    // input that would lead to it.
    static void abandon(S& s, protocol::RemoteAgentResolutionAbandonReason reason, std::optional<std::string> label) {
        s.abandonAgentResolution(reason, std::move(label));
    }
};

namespace {

using namespace sessiontest;
using namespace std::chrono_literals;
using Probe = MacRemoteSessionProbe;
using Slot = MacRemoteSessionAgentProbe;
using Kind = RemoteTransportEvent::Kind;
using Engine = protocol::RemoteAgentEngine;
using Failure = protocol::RemoteAgentResolutionFailure;
using Reason = protocol::RemoteAgentResolutionAbandonReason;
using protocol::RemoteAgentContext;
using protocol::RemoteHostMessage;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;

const std::string kDevice = kAgentDeviceId;
const std::string kPane = "/dev/ttys003";
const std::string kSession = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// The log shows only the first eight characters, such as request=0E984725, so the ids need
// different beginnings for a line to be matched to its request.
const std::string kIdA = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
const std::string kIdB = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const std::string kIdC = "A1B2C3D4-0000-4000-8000-000000000001";

// A terminal resolver that takes its scripted time whatever happens meanwhile, then asks whether the
// request is still current and answers its context with a session.
struct ScriptedResolver {
    // Zero means no sleep at all: the resolver then answers without the clock being advanced.
    core::Duration delay{};
    // Counted on entry, so a resolver that is still sleeping is already included.
    int calls = 0;
    // Gains one entry for each call that gets past its delay, holding what isCurrent answered at
    // that moment.
    std::vector<bool> currentAfter;
    // Stored before the session id is filled in, so it shows whether the session passed on a
    // probed session or only what the request named.
    std::optional<RemoteAgentContext> received;
};

// The context and the callback are taken by value because the coroutine frame must keep them
// across its suspensions. The resolver and the clock are plain pointers, so both have to outlive
// the coroutine.
core::asio::awaitable<std::optional<RemoteAgentContext>> resolveSlowly(ScriptedResolver* resolver, core::Clock* clock,
                                                                       RemoteAgentContext context,
                                                                       HostAgentSessionResolver::IsCurrent isCurrent) {
    // With cancellation disabled the sleep runs its full length even after the session gives the
    // request up. Otherwise a late resolver would never get to isCurrent and currentAfter would
    // stay empty.
    co_await core::asio::this_coro::reset_cancellation_state(core::asio::disable_cancellation());
    ++resolver->calls;
    resolver->received = context;
    if (resolver->delay > core::Duration::zero()) co_await core::sleep(*clock, resolver->delay);
    const bool current = co_await isCurrent();
    resolver->currentAfter.push_back(current);
    // The session id is filled in even when the request is no longer current. Discarding such a
    // late answer is left to the session, which is what the expiry test relies on.
    context.sessionId = kSession;
    co_return context;
}

// An observation that takes its time to end, cancelled or not.
core::asio::awaitable<void> windDown(core::Clock* clock, core::Duration duration) {
    // Cancelling the observation must not shorten it, or the probe would start early and the
    // request would not time out.
    co_await core::asio::this_coro::reset_cancellation_state(core::asio::disable_cancellation());
    co_await core::sleep(*clock, duration);
}

// Passing nullopt gives a context with engine and surface but no session, which a plain request
// reports as unconfirmed.
RemoteAgentContext paneContext(std::optional<std::string> session = kSession) {
    return {.engine = Engine::claude, .sourceDeviceId = kDevice, .displayId = "1", .surfaceId = kPane,
            .sessionId = std::move(session)};
}

// A surface or device of nullopt leaves the key out of the JSON altogether instead of writing
// null.
std::string requestText(const std::string& id, Engine engine = Engine::claude,
                        std::optional<std::string> surface = kPane, std::optional<std::string> device = kDevice) {
    nlohmann::json request = {{"requestId", id}, {"engine", std::string(protocol::toWireText(engine))}};
    if (surface) request["surfaceId"] = *surface;
    if (device) request["sourceDeviceId"] = *device;
    return request.dump();
}

class MacRemoteSessionAgentResolutionTest : public MacRemoteSessionAgentTest {
protected:
    void adjustAgentServices(MacRemoteSessionServices& s) override {
        // Although this is the grok entry, the tests expect explicit requests naming
        // Engine::claude to arrive here too. The overlay and binding tests expect it not to be
        // called.
        s.agentResolvers.grok = [this](RemoteAgentContext context, std::optional<std::filesystem::path>, bool,
                                       HostAgentSessionResolver::IsCurrent isCurrent) {
            return resolveSlowly(&grok, &clock, std::move(context), std::move(isCurrent));
        };
    }
    // The order differs from connectAgent: computer support comes first here, so connect(false,
    // false) is what turns the agent context off.
    void connect(bool computer = false, bool agentContext = true) { connectAgent(agentContext, false, computer); }
    std::uint64_t inputEpoch() { return run(Probe::coordinator(*session)->currentInputEpoch()).value(); }
    // Builds an event that is current when it is made; tests of stale input alter the copy
    // afterwards. isDown selects the kind of request: absent for a plain overlay request, true for
    // an explicit one, false for a withdrawal.
    RemoteInputEvent event(std::optional<std::string> text, std::optional<bool> isDown = std::nullopt,
                           std::optional<std::string> display = "1") {
        return {.kind = RemoteInputKind::agentResolve(),
                .generation = Probe::generation(*session).rawValue,
                .inputEpoch = inputEpoch(),
                .isDown = isDown,
                .text = std::move(text),
                .displayId = std::move(display)};
    }
    // The answers to resolve requests, leaving out the advertisements (which carry no context).
    std::vector<RemoteAgentContext> replies() const {
        std::vector<RemoteAgentContext> found;
        for (const auto& m : peer->hostMessages()) {
            if (const auto* one = std::get_if<RemoteHostMessage::AgentContext>(&m.value); one && one->context)
                found.push_back(*one->context);
        }
        return found;
    }
    // Returns the first reply with this id, so a second one would go unnoticed here. Tests that
    // require a single answer also check the size of replies().
    std::optional<RemoteAgentContext> replyTo(const std::string& id) const {
        for (const auto& reply : replies())
            if (reply.resolutionId == id) return reply;
        return std::nullopt;
    }
    // Compares whole lines, so a changed elapsed time or reason in the text counts as no match.
    std::size_t logged(std::string_view text) const {
        const auto lines = diag->lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; }));
    }
    // Narrows the journal to records with this outcome and all the further fields given; with no
    // further fields it counts every record of that outcome.
    std::size_t outcomes(const std::string& outcome, std::map<std::string, std::string> more = {}) const {
        more["resolutionOutcome"] = outcome;
        return journalRecords(more);
    }

    ScriptedResolver grok;
};

TEST_F(MacRemoteSessionAgentResolutionTest, AnOverlayRequestIsAnsweredWithTheProbedSession) {
    connect();
    probe->answer = paneContext();
    // The delay keeps the request open long enough to see the slot taken before the answer
    // arrives.
    probe->delay = 100ms;
    emitInput(event(requestText(kIdA)));
    EXPECT_EQ(logged("agent resolution request received"), 1u);
    EXPECT_TRUE(Slot::busy(*session));
    clock.advance(100ms);
    const auto reply = replyTo(kIdA);
    ASSERT_TRUE(reply);
    // Comparing the whole context also proves that no failure or candidate list is set: the reply
    // is the probe's answer plus the resolution id.
    EXPECT_EQ(*reply, (RemoteAgentContext{.engine = Engine::claude,
                                          .sourceDeviceId = kDevice,
                                          .displayId = "1",
                                          .surfaceId = kPane,
                                          .sessionId = kSession,
                                          .resolutionId = kIdA}));
    EXPECT_EQ(logged("agent resolution settled request=0E984725 outcome=identified elapsedMs=100"), 1u);
    EXPECT_EQ(outcomes("identified", {{"engine", "claude"}, {"elapsedMs", "100"}}), 1u);
    EXPECT_FALSE(Slot::busy(*session));
    EXPECT_FALSE(Slot::requestId(*session));
    // The resolver is reserved for explicit requests; being asked here would mean the two paths
    // had been mixed up.
    EXPECT_EQ(grok.calls, 0);  // an overlay request takes the probe's answer
}

TEST_F(MacRemoteSessionAgentResolutionTest, AdmissionRefusesWhatCannotStartNow) {
    connect();
    probe->answer = paneContext();
    probe->delay = 100ms;
    emitInput(event(requestText(kIdA)));
    // A request in flight makes the next one busy; the first still completes.
    emitInput(event(requestText(kIdB)));
    // The refusal is there without any step of the clock, so a busy request is answered at once
    // and not queued.
    ASSERT_TRUE(replyTo(kIdB));
    EXPECT_EQ(replyTo(kIdB)->resolutionFailure, Failure::busy);
    EXPECT_EQ(replyTo(kIdB)->sessionId, std::nullopt);
    clock.advance(100ms);
    ASSERT_TRUE(replyTo(kIdA));
    EXPECT_EQ(replyTo(kIdA)->sessionId, kSession);
    // The refused request caused no read of its own, so it cannot have moved the start of the
    // cool-down either.
    ASSERT_EQ(probe->reads(), 1u);

    // 1.5 s after that probe began a plain request is busy.
    clock.advance(1400ms);
    // 100 ms and 1400 ms make 1500 ms since the probe began, short of the 2 s that the next test
    // measures between probe starts. A plain request is refused within that time instead of
    // waiting.
    emitInput(event(requestText(kIdC)));
    EXPECT_EQ(replyTo(kIdC)->resolutionFailure, Failure::busy);
    EXPECT_EQ(probe->reads(), 1u);
}

TEST_F(MacRemoteSessionAgentResolutionTest, AnExplicitRequestWaitsOutTheCooldownAndAsksTheResolver) {
    connect();
    probe->answer = paneContext();
    emitInput(event(requestText(kIdA)));
    ASSERT_EQ(probe->reads(), 1u);
    const auto firstProbe = probe->readsAt[0];
    clock.advance(1500ms);
    emitInput(event(requestText(kIdB), true));
    // Neither a reply nor a second read: unlike a plain request at the same 1500 ms, the explicit
    // one is kept waiting.
    EXPECT_FALSE(replyTo(kIdB));
    EXPECT_EQ(probe->reads(), 1u);
    // 1500 ms + 499 ms = 1999 ms, one millisecond before the cool-down ends, so a probe starting
    // early would show up here.
    clock.advance(499ms);
    EXPECT_EQ(probe->reads(), 1u);
    clock.advance(1ms);
    ASSERT_EQ(probe->reads(), 2u);
    EXPECT_EQ(probe->readsAt[1] - firstProbe, 2s);
    // The probed session on the very surface named is handed to the terminal resolver.
    EXPECT_EQ(grok.calls, 1);
    EXPECT_EQ(grok.received, paneContext());
    ASSERT_TRUE(replyTo(kIdB));
    EXPECT_EQ(replyTo(kIdB)->sessionId, kSession);
    // One entry means one completed call, and true means that the request was still the current
    // one when the resolver asked.
    EXPECT_EQ(grok.currentAfter, std::vector<bool>{true});
}

TEST_F(MacRemoteSessionAgentResolutionTest, ABindingCoolsDownForOneSecondAndPassesTheBindingOn) {
    connect();
    probe->answer = paneContext();
    emitInput(event(requestText(kIdA)));
    clock.advance(500ms);
    // The probe still answers with kPane, not with this surface, yet the binding is expected to
    // succeed. A plain request answered from another surface gets targetChanged.
    const std::string surface = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    const nlohmann::json bind = {{"requestId", kIdB}, {"sourceDeviceId", kDevice}, {"surfaceId", surface},
                                 {"engine", "claude"}, {"sessionId", kSession}};
    RemoteInputEvent input = event(bind.dump(), true);
    // event() fills in the current generation, epoch and display for a resolve request; only the
    // kind has to be changed for a binding.
    input.kind = RemoteInputKind::agentBind();
    emitInput(std::move(input));
    // 500 ms + 499 ms = 999 ms since the first probe. The read at 1000 ms shows the shorter
    // cool-down, against 2 s for an explicit request.
    clock.advance(499ms);
    EXPECT_EQ(probe->reads(), 1u);
    clock.advance(1ms);
    ASSERT_EQ(probe->reads(), 2u);
    EXPECT_EQ(probe->readsAt[1] - probe->readsAt[0], 1s);
    // One flag per read: the plain request's probe was told false, the binding's true.
    EXPECT_EQ(probe->bindings, (std::vector<bool>{false, true}));
    // A binding takes the probe's answer as it is: no resolver is asked.
    EXPECT_EQ(grok.calls, 0);
    ASSERT_TRUE(replyTo(kIdB));
    EXPECT_EQ(replyTo(kIdB)->sessionId, kSession);
}

TEST_F(MacRemoteSessionAgentResolutionTest, AdmissionFailuresAnswerAtOnceWithoutTakingTheSlot) {
    struct Case {
        const char* name;
        // Runs after connect(), because a case may need the live session to change.
        std::function<void()> arrange;
        std::string text;
        Failure failure;
    };
    const std::vector<Case> cases{
        {"input suspended", [this] { Probe::setInputPermissionSuspended(*session, true); }, requestText(kIdA),
         Failure::unavailable},
        {"no local device id", [this] { probe->deviceId.reset(); }, requestText(kIdA), Failure::unavailable},
        {"another device named", [] {}, requestText(kIdA, Engine::claude, kPane, "computer-other"),
         Failure::targetChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        c.arrange();
        emitInput(event(c.text));
        const auto reply = replyTo(kIdA);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->resolutionFailure, c.failure);
        EXPECT_FALSE(Slot::busy(*session));
        EXPECT_EQ(probe->reads(), 0u);
        // Ends this case's session so that the next connect() starts afresh. The framework calls
        // TearDown once more after the test, so it has to bear being run twice.
        TearDown();
        // Undoes the second case, which cleared the id; the third needs a local id for the
        // requested one to differ from.
        probe->deviceId = kDevice;
    }
}

TEST_F(MacRemoteSessionAgentResolutionTest, InvalidRequestsAreSkippedAnsweredStaleOrDropped) {
    connect();
    const std::string skipped = "agent resolution skipped: invalid remote state";
    // A computer request without computer support cannot be addressed: dropped, nothing sent.
    emitInput(event(requestText(kIdA, Engine::computer, "app-42")));
    EXPECT_EQ(logged(skipped), 1u);
    EXPECT_EQ(logged("agent resolution settled request=0E984725 outcome=dropped reason=unaddressable"), 1u);
    EXPECT_EQ(outcomes("dropped", {{"engine", "computer"}}), 1u);

    // A stale epoch or display is answered targetChanged with that reason.
    RemoteInputEvent staleEpoch = event(requestText(kIdB));
    // One past the current epoch is enough to be stale: the epoch has to match exactly, not merely
    // be recent.
    staleEpoch.inputEpoch = *staleEpoch.inputEpoch + 1;
    emitInput(staleEpoch);
    ASSERT_TRUE(replyTo(kIdB));
    EXPECT_EQ(replyTo(kIdB)->resolutionFailure, Failure::targetChanged);
    EXPECT_EQ(outcomes("targetChanged", {{"abandonReason", "inputEpoch"}}), 1u);
    // The request is current in every other respect; only display "2" differs from the "1" used
    // elsewhere.
    emitInput(event(requestText(kIdC), std::nullopt, "2"));
    ASSERT_TRUE(replyTo(kIdC));
    EXPECT_EQ(replyTo(kIdC)->resolutionFailure, Failure::targetChanged);
    EXPECT_EQ(outcomes("targetChanged", {{"abandonReason", "display"}}), 1u);

    // A request id that is no UUID is never answered.
    const std::size_t before = replies().size();
    RemoteInputEvent notUuid = event("request-1");
    emitInput(notUuid);
    // The count is cumulative: the computer request, the stale epoch, the other display and this
    // id make four.
    EXPECT_EQ(logged(skipped), 4u);
    EXPECT_EQ(replies().size(), before);
    EXPECT_EQ(probe->reads(), 0u);
    const auto answered = replies();
    // Only kIdB and kIdC were answered, both with targetChanged.
    EXPECT_EQ(answered.size(), 2u);
    EXPECT_TRUE(std::none_of(answered.begin(), answered.end(),
                             [](const auto& reply) { return reply.engine == Engine::computer; }));
}

TEST_F(MacRemoteSessionAgentResolutionTest, WithoutTheAgentCapabilityNothingIsAnswered) {
    // The second argument withholds the agent context, so even a request that is otherwise valid
    // gets no reply, not even a failure.
    connect(false, false);
    emitInput(event(requestText(kIdA)));
    EXPECT_EQ(logged("agent resolution skipped: invalid remote state"), 1u);
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(probe->reads(), 0u);
}

TEST_F(MacRemoteSessionAgentResolutionTest, AnOverlayProbeThatWouldStartLateTimesOut) {
    connect();
    probe->answer = paneContext();
    // An observation that takes half a second to wind down holds the probe back.
    auto observation = std::make_shared<core::TaskGroup>(session->strand());
    // Captures a pointer to the clock and not the fixture. Since windDown ignores cancellation,
    // the probe cannot start before the full 500 ms are over.
    observation->spawn([clock = &clock]() { return windDown(clock, 500ms); });
    Slot::setObservationTask(*session, observation);
    emitInput(event(requestText(kIdA)));
    clock.advance(500ms);
    // The observation ends at 500 ms, but the request expires at that same point, so no probe is
    // started for it any more.
    EXPECT_EQ(probe->reads(), 0u);
    ASSERT_TRUE(replyTo(kIdA));
    EXPECT_EQ(replyTo(kIdA)->resolutionFailure, Failure::timedOut);
    EXPECT_EQ(logged("agent resolution expired abandon=expired nativeSlotRetained=true"), 1u);
    EXPECT_EQ(outcomes("timedOut", {{"abandonReason", "expired"}, {"elapsedMs", "500"}}), 1u);
    EXPECT_FALSE(Slot::busy(*session));
    // No probe began, so the cool-down clock did not move: the next plain request starts at once.
    emitInput(event(requestText(kIdB)));
    EXPECT_EQ(probe->reads(), 1u);
}

TEST_F(MacRemoteSessionAgentResolutionTest, AResolverOverTheExplicitBudgetExpiresWithOneReply) {
    connect();
    // Longer than the 3 s that an explicit request is given, so the expiry comes while the
    // resolver is still asleep.
    grok.delay = 4s;
    emitInput(event(requestText(kIdA), true));
    ASSERT_EQ(grok.calls, 1);
    // No probe answer is scripted, so the resolver gets a context built from the request alone,
    // without a session id.
    EXPECT_EQ(grok.received, (RemoteAgentContext{.engine = Engine::claude, .sourceDeviceId = kDevice,
                                                 .displayId = "1", .surfaceId = kPane}));
    // 2999 ms must bring nothing; the next millisecond completes the 3 s budget and brings the one
    // timedOut reply.
    clock.advance(2999ms);
    EXPECT_TRUE(replies().empty());
    clock.advance(1ms);
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].resolutionFailure, Failure::timedOut);
    EXPECT_EQ(logged("agent resolution expired abandon=expired nativeSlotRetained=true"), 1u);
    // Settled but not released: still busy.
    EXPECT_TRUE(Slot::busy(*session));
    emitInput(event(requestText(kIdB)));
    // The first request already has its answer, but its resolver cannot be cancelled and keeps the
    // slot, so a new request is refused.
    EXPECT_EQ(replyTo(kIdB)->resolutionFailure, Failure::busy);
    clock.advance(1s);
    // The resolver wakes at 3 s + 1 s = 4 s and learns that the request is no longer current. The
    // session id it returns all the same must not be sent.
    EXPECT_EQ(grok.currentAfter, std::vector<bool>{false});
    EXPECT_FALSE(replyTo(kIdA)->sessionId);
    // One timedOut for kIdA and one busy for kIdB; the late resolver added no third reply.
    EXPECT_EQ(replies().size(), 2u);
    EXPECT_FALSE(Slot::busy(*session));
}

TEST_F(MacRemoteSessionAgentResolutionTest, OnlyAMatchingWithdrawalDropsTheRequest) {
    connect();
    grok.delay = 1s;
    emitInput(event(requestText(kIdA), true));
    ASSERT_TRUE(Slot::busy(*session));
    const std::string withdrawn = "agent resolution withdrawn by controller";
    emitInput(event(requestText(kIdA), false));  // a withdrawal names the bare request id
    RemoteInputEvent otherGeneration = event(kIdA, false);
    // The id is right this time, but a withdrawal from another generation must not touch this
    // session's request.
    otherGeneration.generation = "other";
    emitInput(otherGeneration);
    EXPECT_EQ(logged(withdrawn), 0u);
    emitInput(event(kIdA, false));
    EXPECT_EQ(logged(withdrawn), 1u);
    EXPECT_EQ(outcomes("dropped", {{"engine", "claude"}}), 1u);
    clock.advance(1s);
    // The resolver did finish with a session at 1 s, but a withdrawn request stays unanswered. The
    // slot is checked only after that, since the resolver holds it until it ends.
    EXPECT_TRUE(replies().empty());
    EXPECT_FALSE(Slot::busy(*session));
}

TEST_F(MacRemoteSessionAgentResolutionTest, UnaddressableAnswersAreDroppedUnsent) {
    connect();
    // No display: stale, and no surface to answer on.
    emitInput(event(requestText(kIdA), std::nullopt, std::nullopt));
    // No surface or device in the request and none probed.
    emitInput(event(requestText(kIdB, Engine::claude, std::nullopt, std::nullopt)));
    // The read belongs to kIdB. kIdA was already stale for want of a display and never got as far
    // as the probe.
    EXPECT_EQ(probe->reads(), 1u);
    EXPECT_EQ(logged("agent resolution settled request=0E984725 outcome=dropped reason=unaddressable"), 1u);
    EXPECT_EQ(logged("agent resolution settled request=6F9619FF outcome=dropped reason=unaddressable"), 1u);
    EXPECT_EQ(outcomes("dropped", {{"abandonReason", "display"}}), 1u);
    // Both requests are journalled as dropped, but only kIdA carries the display reason.
    EXPECT_EQ(outcomes("dropped"), 2u);
    EXPECT_TRUE(replies().empty());
}

TEST_F(MacRemoteSessionAgentResolutionTest, AbandonmentAnswersWithTheReasonsFailureExceptSuperseded) {
    connect();
    probe->delay = 100ms;
    probe->answer = paneContext();
    emitInput(event(requestText(kIdA)));
    // Superseded answers nothing of its own; the cancelled task's completion gives the one outcome.
    Slot::abandon(*session, Reason::superseded, std::nullopt);
    // The probe's delay has to pass before the abandoned task completes, and only then is the
    // reply sent.
    clock.advance(100ms);
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replyTo(kIdA)->resolutionFailure, Failure::targetChanged);
    // The journal must show the completion's outcome alone; a record labelled superseded would
    // count the request twice.
    EXPECT_EQ(journalRecords({{"abandonReason", "superseded"}}), 0u);
    EXPECT_EQ(outcomes("targetChanged"), 1u);
    EXPECT_FALSE(Slot::busy(*session));

    // Other input moves on: targetChanged, labelled by the cancelling kind.
    clock.advance(2s);
    // The 2 s before this let the cool-down run out; otherwise the request would be refused as
    // busy and there would be nothing to abandon.
    emitInput(event(requestText(kIdB)));
    ASSERT_TRUE(Slot::busy(*session));
    // Carries the current generation and epoch, so it counts as real input and not as a stale
    // event to be ignored.
    RemoteInputEvent key{.kind = RemoteInputKind::keyboard(),
                         .generation = Probe::generation(*session).rawValue,
                         .inputEpoch = inputEpoch(),
                         .isDown = true,
                         .keyCode = 0};
    emitInput(key);
    // The answer comes as soon as the key is handled, without waiting for the probe. When the
    // probe ends 100 ms later it adds no further reply.
    ASSERT_TRUE(replyTo(kIdB));
    EXPECT_EQ(replyTo(kIdB)->resolutionFailure, Failure::targetChanged);
    EXPECT_EQ(outcomes("targetChanged", {{"abandonReason", "input"}, {"cancelInput", "keyboard.key"}}), 1u);
    clock.advance(100ms);
    EXPECT_EQ(replies().size(), 2u);
    EXPECT_FALSE(Slot::busy(*session));
}

TEST_F(MacRemoteSessionAgentResolutionTest, ACandidateContextOrAnotherSurfaceIsNoSuccess) {
    connect();
    RemoteAgentContext candidate = paneContext(std::nullopt);
    // Several possible engines without a session is a question, not an answer, so the request
    // fails and the candidates are not passed on.
    candidate.candidateEngines = std::vector<Engine>{Engine::claude, Engine::grok};
    probe->answer = candidate;
    emitInput(event(requestText(kIdA)));
    EXPECT_EQ(replyTo(kIdA)->resolutionFailure, Failure::targetChanged);
    EXPECT_EQ(replyTo(kIdA)->candidateEngines, std::nullopt);

    clock.advance(2s);
    RemoteAgentContext elsewhere = paneContext();
    elsewhere.surfaceId = "/dev/ttys009";
    probe->answer = elsewhere;
    emitInput(event(requestText(kIdB)));
    EXPECT_EQ(replyTo(kIdB)->resolutionFailure, Failure::targetChanged);
    // The failure is addressed to the surface that was asked about, not to the one the probe
    // found.
    EXPECT_EQ(replyTo(kIdB)->surfaceId, kPane);

    clock.advance(2s);
    // The right surface without a session gives unconfirmed, which tells this case apart from the
    // two targetChanged ones above.
    probe->answer = paneContext(std::nullopt);
    emitInput(event(requestText(kIdC)));
    EXPECT_EQ(replyTo(kIdC)->resolutionFailure, Failure::unconfirmed);
}

TEST_F(MacRemoteSessionAgentResolutionTest, TheEndAnswersAnOpenResolutionUnavailable) {
    connect();
    grok.delay = 1s;
    emitInput(event(requestText(kIdA), true));
    // Ends the session while the resolver is asleep, with the request still open.
    run(session->finish("done", false, false));
    clock.advance(1s);
    // The clock has moved past the resolver's delay, so a single reply proves that its late
    // session was not sent after the closing one.
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].resolutionFailure, Failure::unavailable);
    EXPECT_EQ(outcomes("unavailable", {{"abandonReason", "stopped"}}), 1u);
}

}  // namespace
}  // namespace lumorra::host
