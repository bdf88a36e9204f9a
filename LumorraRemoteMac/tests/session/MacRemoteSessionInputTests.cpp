#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraPlatform/testing/input/SettableCursorSource.h"
#include "LumorraRemoteMac/input/HostCursorAppearance.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"

#include <atomic>

namespace lumorra::host {

// Gives a session an auto-unlock coordinator of doubles.
struct MacRemoteSessionInputProbe {
    static void setAutoUnlock(MacRemoteSession& s, std::shared_ptr<HostAutoUnlockCoordinator> coordinator) {
        s.autoUnlockCoordinator_ = std::move(coordinator);
    }
};

namespace {

using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using Kind = RemoteTransportEvent::Kind;
using Outcome = protocol::RemoteAutoUnlockOutcome;
using protocol::RemoteHostMessage;
using protocol::RemoteInputEvent;
using protocol::RemotePrivacySettings;

const std::string kAccountHash(64, 'b');

class ReadyStore final : public AutoUnlockSecretStore {
public:
    core::asio::awaitable<void> enroll(Bytes, AutoUnlockCredentialContext) override { co_return; }
    core::asio::awaitable<std::optional<Bytes>> load(AutoUnlockCredentialContext) override { co_return Bytes{'p', 'w'}; }
    core::asio::awaitable<void> remove() override { co_return; }
    core::asio::awaitable<AutoUnlockCredentialAvailability> availability(AutoUnlockCredentialContext) override {
        co_return AutoUnlockCredentialAvailability::ready;
    }
};

class CountingUnlocker final : public HostLoginWindowUnlocking {
public:
    core::asio::awaitable<HostAutoUnlockAttempt> attempt(std::span<const std::uint8_t>) override {
        ++attempts;
        co_return HostAutoUnlockAttempt::unlocked;
    }
    std::atomic<int> attempts = 0;
};

class MacRemoteSessionInputTest : public MacRemoteSessionCursorTest {
protected:
    void SetUp() override {
        showCursors();
        adjustServices = [this](MacRemoteSessionServices& s) { s.cursorAppearance = appearance; };
    }
    void TearDown() override { end(); }
    void end() {
        if (session) run(session->finish("done", false, false));
        runTask.reset();
        session.reset();
    }
    static HostClaimedSession claim(bool overlay = false) {
        auto claim = claimWith({"view", "input"});
        claim.supportsSpriteCursor = overlay;
        claim.supportsControlAvailability = true;
        return claim;
    }
    // Runs a session on the room's socket and connects its peer: streaming starts.
    void connect(HostClaimedSession claim, std::optional<std::string> accountHash = std::nullopt) {
        events.clear();
        inputSink = std::make_shared<lumorra::testing::RecordingInputEventSink>();
        startStreaming(std::move(claim), std::move(accountHash), room, session, runTask);
    }
    std::string generation() const { return Probe::generation(*session).rawValue; }
    void emitInput(RemoteInputEvent input) { emitInputTo(*session, std::move(input)); }
    RemoteInputEvent stamped(RemoteInputEvent event, std::optional<std::uint64_t> epoch) {
        event.generation = generation();
        event.inputEpoch = epoch;
        return event;
    }
    // Moves the coordinator's epoch by one suspension and resumption, as a change of trust does.
    void advanceEpochTwice() {
        const auto coordinator = Probe::coordinator(*session);
        run(coordinator->suspendInputPermission(Probe::generation(*session)));
        run(coordinator->resumeInputPermission(Probe::generation(*session)));
    }
    std::uint64_t inputEpoch() { return run(Probe::coordinator(*session)->currentInputEpoch()).value(); }
    template <class M>
    std::vector<M> sent() const {
        std::vector<M> found;
        for (const auto& m : peer->hostMessages()) {
            if (const auto* one = std::get_if<M>(&m.value)) found.push_back(*one);
        }
        return found;
    }
    std::vector<Outcome> unlockOutcomes(std::uint64_t requestId) const {
        std::vector<Outcome> outcomes;
        for (const auto& result : sent<RemoteHostMessage::AutoUnlockResult>()) {
            EXPECT_EQ(result.requestId, requestId);
            outcomes.push_back(result.outcome);
        }
        return outcomes;
    }
    // The code of the session's "closed" report; empty while it has none.
    std::string endCode() const {
        for (const auto& event : events) {
            if (std::holds_alternative<MacRemoteSession::Event::Closed>(event.value)) return closedCode(event);
        }
        return "";
    }

    std::shared_ptr<FakeSocket> room;
    std::shared_ptr<MacRemoteSession> session;
    std::optional<lumorra::testing::TestTask<void>> runTask;
};

TEST_F(MacRemoteSessionInputTest, TheInputEpochDecidesWhatIsAppliedAndAMissingOneEndsTheSession) {
    struct Case {
        const char* name;
        bool moveEpoch;  // the coordinator at epoch 2 instead of 0
        std::optional<std::uint64_t> epoch;
        bool ending;
        bool applied;
        std::string endCode;
    };
    const std::vector<Case> cases{
        {"none at 0", false, std::nullopt, false, true, ""},
        {"none at 2", true, std::nullopt, false, false, "input_epoch_required"},
        {"stale at 2", true, 1, false, false, ""},
        {"current at 2", true, 2, false, true, ""},
        {"ending", false, 0, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect(claim());
        if (c.moveEpoch) advanceEpochTwice();
        ASSERT_EQ(inputEpoch(), c.moveEpoch ? 2u : 0u);
        if (c.ending) Probe::setEndingCode(*session, "host_terminated");
        emitInput(stamped(RemoteInputEvent::pointerMove(4, 3, 2), c.epoch));
        EXPECT_EQ(!inputSink->posted().empty(), c.applied);
        EXPECT_EQ(session->stopped(), !c.endCode.empty());
        EXPECT_EQ(endCode(), c.endCode);
        if (!c.endCode.empty()) {
            EXPECT_EQ(room->closeReasons(), std::vector<std::string>{c.endCode});  // the controller is told
        }
        end();
    }
}

TEST_F(MacRemoteSessionInputTest, OnlyAMeasuredPressLeavesProgressRecordsBeforeAndAfterItsInjection) {
    connect(claim());
    using protocol::RemotePointerButton;
    emitInput(stamped(RemoteInputEvent::pointerButton(0, RemotePointerButton::left(), true, 5, 5), 0));  // sequence 0
    emitInput(stamped(RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), false, 5, 5), 0));  // release
    emitInput(stamped(RemoteInputEvent::pointerButton(2, RemotePointerButton::left(), true, 5, 5), std::nullopt));
    EXPECT_EQ(journalRecords({{"inputStage", "3"}}), 0u);
    EXPECT_EQ(journalRecords({{"inputStage", "4"}}), 0u);

    emitInput(stamped(RemoteInputEvent::pointerButton(9, RemotePointerButton::left(), true, 5, 5), 0));
    EXPECT_EQ(journalRecords({{"inputStage", "3"}, {"inputSequence", "9"}, {"inputEpoch", "0"}}), 1u);
    EXPECT_EQ(journalRecords({{"inputStage", "4"}, {"inputSequence", "9"}, {"inputEpoch", "0"}, {"inputInjectMs", "0"}}),
              1u);

    // Refused (stale epoch): the first record only.
    emitInput(stamped(RemoteInputEvent::pointerButton(10, RemotePointerButton::left(), true, 5, 5), 7));
    EXPECT_EQ(journalRecords({{"inputStage", "3"}, {"inputSequence", "10"}}), 1u);
    EXPECT_EQ(journalRecords({{"inputStage", "4"}, {"inputSequence", "10"}}), 0u);
}

TEST_F(MacRemoteSessionInputTest, APointerInputIsEchoedToAControllerThatDrawsTheCursorAndAKeyPressIsNot) {
    for (const bool overlay : {true, false}) {
        SCOPED_TRACE(overlay);
        cursors->currentImage = arrow;
        connect(claim(overlay));
        const auto atStart = sent<RemoteHostMessage::Cursor>().size();
        EXPECT_EQ(atStart, overlay ? 1u : 0u);
        cursors->currentImage = ibeam;  // a visible change waits for the next echo

        emitInput(stamped(RemoteInputEvent::keyboard(1, 4, {}, true), 0));
        const auto afterKey = inputSink->posted().size();
        ASSERT_GT(afterKey, 0u);
        EXPECT_EQ(sent<RemoteHostMessage::Cursor>().size(), atStart);

        emitInput(stamped(RemoteInputEvent::pointerMove(2, 3, 2), 0));
        ASSERT_GT(inputSink->posted().size(), afterKey);
        EXPECT_EQ(sent<RemoteHostMessage::Cursor>().size(), atStart + (overlay ? 1 : 0));
        end();
    }
}

TEST_F(MacRemoteSessionInputTest, AnUnlockRequestIsAnsweredOnlyWhenItCanBeTried) {
    struct Case {
        const char* name;
        bool support;
        std::optional<std::string> accountHash;
        bool ownGeneration;
        bool valid;
        std::optional<std::uint64_t> epoch;
        std::vector<Outcome> outcomes;
    };
    const std::vector<Case> cases{
        {"unsupported", false, kAccountHash, true, true, 0, {Outcome::unavailable}},
        {"no context", true, std::nullopt, true, true, 0, {Outcome::unavailable}},
        {"other generation", true, kAccountHash, false, true, 0, {Outcome::unavailable}},
        {"invalid", true, kAccountHash, true, false, 0, {}},
        {"stale epoch", true, kAccountHash, true, true, 3, {}},
        {"tried", true, kAccountHash, true, true, 0, {Outcome::started, Outcome::unlocked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto unlockClaim = claim();
        unlockClaim.supportsAutoUnlock = c.support;
        connect(unlockClaim, c.accountHash);
        auto unlocker = std::make_shared<CountingUnlocker>();
        MacRemoteSessionInputProbe::setAutoUnlock(
            *session, std::make_shared<HostAutoUnlockCoordinator>(
                          std::make_shared<ReadyStore>(), unlocker,
                          []() -> core::asio::awaitable<bool> { co_return true; }, runtime.workers(), clock));
        const auto readyBefore = sent<RemoteHostMessage::ControlReady>().size();
        auto request = stamped(RemoteInputEvent::unlockRequest(21, generation()), c.epoch);
        if (!c.ownGeneration) request.generation = "other";
        if (!c.valid) request.keyCode = 4;
        emitInput(request);
        EXPECT_EQ(unlockOutcomes(21), c.outcomes);
        const bool tried = c.outcomes.size() == 2;
        EXPECT_EQ(unlocker->attempts.load(), tried ? 1 : 0);
        // A successful unlock announces control again.
        EXPECT_EQ(sent<RemoteHostMessage::ControlReady>().size(), readyBefore + (tried ? 1 : 0));
        EXPECT_FALSE(session->stopped());
        end();
    }
}

TEST_F(MacRemoteSessionInputTest, AnUnlockIsTriedEvenWhenItsStartCannotBeSent) {
    auto unlockClaim = claim();
    unlockClaim.supportsAutoUnlock = true;
    connect(unlockClaim, kAccountHash);
    auto unlocker = std::make_shared<CountingUnlocker>();
    MacRemoteSessionInputProbe::setAutoUnlock(
        *session, std::make_shared<HostAutoUnlockCoordinator>(
                      std::make_shared<ReadyStore>(), unlocker, []() -> core::asio::awaitable<bool> { co_return true; },
                      runtime.workers(), clock));
    peer->failHostMessagesWith(std::make_exception_ptr(protocol::RemoteTransportError::closed()));
    emitInput(stamped(RemoteInputEvent::unlockRequest(5, generation()), 0));
    EXPECT_EQ(unlocker->attempts.load(), 1);
    EXPECT_FALSE(session->stopped());
}

TEST_F(MacRemoteSessionInputTest, OnThisSystemAnUnlockStartsAndIsUnavailable) {
    auto unlockClaim = claim();
    unlockClaim.supportsAutoUnlock = true;
    connect(unlockClaim, kAccountHash);
    emitInput(stamped(RemoteInputEvent::unlockRequest(8, generation()), 0));
    EXPECT_EQ(unlockOutcomes(8), (std::vector<Outcome>{Outcome::started, Outcome::unavailable}));
}

TEST_F(MacRemoteSessionInputTest, PrivacyRequestsAreFencedBySequenceBeforeEpoch) {
    auto privacyClaim = claim();
    privacyClaim.supportsPrivacy = true;
    connect(privacyClaim);
    ASSERT_TRUE(Probe::privacy(*session));
    const RemotePrivacySettings lock{.screen = false, .mute = false, .lockOnEnd = true};
    const auto states = [this] { return sent<RemoteHostMessage::PrivacyState>(); };
    const auto answered = [&](std::uint64_t requestId) {
        std::vector<RemotePrivacySettings> found;
        for (const auto& s : states()) {
            if (s.privacy.requestId == requestId) found.push_back(s.privacy.settings);
        }
        return found;
    };

    emitInput(stamped(RemoteInputEvent::privacySet(5, generation(), lock), 0));
    EXPECT_EQ(answered(5), std::vector<RemotePrivacySettings>{lock});
    const auto afterFirst = states().size();
    emitInput(stamped(RemoteInputEvent::privacySet(5, generation(), RemotePrivacySettings::off()), 0));  // same sequence
    emitInput(stamped(RemoteInputEvent::privacySet(4, generation(), RemotePrivacySettings::off()), 0));  // lower
    EXPECT_EQ(states().size(), afterFirst);

    // A stale epoch is acknowledged with the settings in force, and uses up its sequence.
    emitInput(stamped(RemoteInputEvent::privacySet(6, generation(), RemotePrivacySettings::off()), 9));
    EXPECT_EQ(answered(6), std::vector<RemotePrivacySettings>{lock});
    emitInput(stamped(RemoteInputEvent::privacySet(6, generation(), RemotePrivacySettings::off()), 0));
    EXPECT_EQ(answered(6).size(), 1u);

    // Another generation, or settings that do not decode: dropped.
    const auto before = states().size();
    auto foreign = stamped(RemoteInputEvent::privacySet(7, generation(), RemotePrivacySettings::off()), 0);
    foreign.generation = "other";
    emitInput(foreign);
    auto broken = stamped(RemoteInputEvent::privacySet(8, generation(), RemotePrivacySettings::off()), 0);
    broken.text = "{";
    emitInput(broken);
    EXPECT_EQ(states().size(), before);
    emitInput(stamped(RemoteInputEvent::privacySet(9, generation(), RemotePrivacySettings::off()), 0));
    EXPECT_EQ(answered(9), std::vector<RemotePrivacySettings>{RemotePrivacySettings::off()});
}

}  // namespace
}  // namespace lumorra::host
