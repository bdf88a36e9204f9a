/*
 * Checks the decisions around finding the agent session that is open on a remote computer: whether
 * a reply answers the request, whether its session may be used, which list row it belongs to, what
 * the card shows, and when a bridge points at the wrong computer. The match tests start from one
 * target context and one reply that fits it, then alter a single trait and watch the verdict. The
 * two verdicts differ: a reply can finish a request by reporting a failure or an unusable session
 * without being accepted. The remaining policies are plain functions of flags or device lists and
 * share no state with the match tests.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentPickerRefreshPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteBridgeMismatchPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteCurrentSessionCardPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteCurrentSessionMatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace lumorra::protocol {
namespace {

using Engine = RemoteAgentEngine;

// The replies carry this id as their resolutionId, and the tests ask about the same id, so a reply
// counts as the answer unless a row changes it.
constexpr const char* kRequest = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// Written in UUID form because codex sessions are held to that format. One row also borrows it as
// a request id that differs from kRequest.
constexpr const char* kCodexSession = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Holds only the traits a reply has to repeat: engine, device, display and surface. It has neither
// a resolution id nor a session.
RemoteAgentContext target() { return {.engine = Engine::claude, .sourceDeviceId = "device", .displayId = "1", .surfaceId = "/dev/ttys003"}; }

// Copies the target first, so the reply agrees with it in each trait that is compared and differs
// only by the request id and the session.
RemoteAgentContext reply(std::optional<std::string> session) {
    RemoteAgentContext context = target();
    context.resolutionId = kRequest;
    context.sessionId = std::move(session);
    return context;
}

// A wrong request, surface, display or engine, or leftover candidates, means the reply is not the
// answer, so both results are false. Once it is the answer, the session text decides acceptance:
// "new", blank text, control characters and more than 256 bytes are refused, while padding with
// plain spaces is tolerated.
TEST(RemoteCurrentSessionMatch, FinishedAndAccepted) {
    const struct {
        const char* name;
        std::function<void(RemoteAgentContext&)> change;
        bool finished;
        bool accepted;
    } cases[] = {
        {"a session", [](auto&) {}, true, true},
        {"a failure", [](auto& c) {
             c.sessionId.reset();
             c.resolutionFailure = RemoteAgentResolutionFailure::timedOut;
         }, true, false},
        {"another request", [](auto& c) { c.resolutionId = kCodexSession; }, false, false},
        {"no request", [](auto& c) { c.resolutionId.reset(); }, false, false},
        {"another surface", [](auto& c) { c.surfaceId = "/dev/ttys004"; }, false, false},
        {"another display", [](auto& c) { c.displayId = "2"; }, false, false},
        {"another engine", [](auto& c) { c.engine = Engine::grok; }, false, false},
        {"candidates", [](auto& c) { c.candidateEngines = {{Engine::claude}}; }, false, false},
        {"session \"new\"", [](auto& c) { c.sessionId = "new"; }, true, false},
        {"blank session", [](auto& c) { c.sessionId = " \n "; }, true, false},
        {"session padded with spaces", [](auto& c) { c.sessionId = " abc "; }, true, true},
        {"session with a tab", [](auto& c) { c.sessionId = "ab\tc"; }, true, false},
        {"session with a trailing line break", [](auto& c) { c.sessionId = "abc\n"; }, true, false},
        {"session of 256 bytes", [](auto& c) { c.sessionId = std::string(256, 'a'); }, true, true},
        {"session of 257 bytes", [](auto& c) { c.sessionId = std::string(257, 'a'); }, true, false},
        {"codex session that is no UUID", [](auto& c) {
             c.engine = Engine::codex;
             c.sessionId = "abc";
         }, false, false},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh reply, so one row's change cannot leak into the next.
        RemoteAgentContext context = reply("abc");
        c.change(context);
        EXPECT_EQ(RemoteCurrentSessionMatch::finished(context, target(), kRequest), c.finished) << c.name;
        EXPECT_EQ(RemoteCurrentSessionMatch::accepts(context, target(), kRequest), c.accepted) << c.name;
    }
    // In the table the codex row fails early because the target still asks for claude. Here both
    // sides are codex, which isolates the id format: "abc" finishes the request but is not
    // accepted.
    RemoteAgentContext codexTarget = target();
    codexTarget.engine = Engine::codex;
    RemoteAgentContext codexReply = reply(kCodexSession);
    codexReply.engine = Engine::codex;
    EXPECT_TRUE(RemoteCurrentSessionMatch::accepts(codexReply, codexTarget, kRequest));
    codexReply.sessionId = "abc";
    EXPECT_TRUE(RemoteCurrentSessionMatch::finished(codexReply, codexTarget, kRequest));
    EXPECT_FALSE(RemoteCurrentSessionMatch::accepts(codexReply, codexTarget, kRequest));
    // Candidates on the target's side block the match as well, even though the reply itself has
    // none.
    RemoteAgentContext candidateTarget = target();
    candidateTarget.candidateEngines = {{Engine::claude}};
    EXPECT_FALSE(RemoteCurrentSessionMatch::finished(reply("abc"), candidateTarget, kRequest));
}

// A row matches only if session and device both agree with the reply. A row without a device id
// never counts as this device, and "new" on both sides is still no match because it names no real
// session.
TEST(RemoteCurrentSessionMatch, RowsMatchTheRealSessionOfTheDevice) {
    EXPECT_TRUE(RemoteCurrentSessionMatch::matchesRow("abc", "device", reply("abc")));
    EXPECT_FALSE(RemoteCurrentSessionMatch::matchesRow("abd", "device", reply("abc")));
    EXPECT_FALSE(RemoteCurrentSessionMatch::matchesRow("abc", "other", reply("abc")));
    EXPECT_FALSE(RemoteCurrentSessionMatch::matchesRow("abc", std::nullopt, reply("abc")));
    EXPECT_FALSE(RemoteCurrentSessionMatch::matchesRow("new", "device", reply("new")));
    EXPECT_FALSE(RemoteCurrentSessionMatch::matchesRow("abc", "device", reply(std::nullopt)));
    // The session id stays in place here, which shows that a recorded failure alone is enough to
    // rule the row out.
    RemoteAgentContext failed = reply("abc");
    failed.resolutionFailure = RemoteAgentResolutionFailure::busy;
    EXPECT_FALSE(RemoteCurrentSessionMatch::matchesRow("abc", "device", failed));
}

// Resolving hides an earlier match: with both flags set the card shows resolving, and the match
// appears only once resolving ends.
TEST(RemoteCurrentSessionCardPolicy, ResolvingWinsAndNothingOpensByItself) {
    using RemoteCurrentSessionCardPolicy::Presentation;
    using RemoteCurrentSessionCardPolicy::presentation;
    EXPECT_EQ(presentation(true, true), Presentation::resolving);
    EXPECT_EQ(presentation(false, true), Presentation::resolving);
    EXPECT_EQ(presentation(true, false), Presentation::matched);
    EXPECT_EQ(presentation(false, false), Presentation::unmatched);
    EXPECT_FALSE(RemoteCurrentSessionCardPolicy::autoOpens);
    EXPECT_TRUE(RemoteAgentPickerRefreshPolicy::shouldAwaitThenIdentify(true, false));
    EXPECT_FALSE(RemoteAgentPickerRefreshPolicy::shouldAwaitThenIdentify(true, true));
    EXPECT_FALSE(RemoteAgentPickerRefreshPolicy::shouldAwaitThenIdentify(false, false));
}

// A mismatch needs two findings together: the target is listed as a computer that is offline, and
// a computer with a different id is online. A phone that is online proves nothing, and a second,
// online entry for the target does not serve as the other computer.
TEST(RemoteBridgeMismatchPolicy, OnlyAnOfflineTargetWithAnotherComputerOnline) {
    using Devices = std::vector<RemoteBridgeDeviceEvidence>;
    const struct {
        const char* name;
        Devices devices;
        bool mismatch;
    } cases[] = {
        {"target absent", {{"other", true, true}}, false},
        {"target not a computer", {{"target", false, false}, {"other", true, true}}, false},
        {"target online", {{"target", true, true}, {"other", true, true}}, false},
        {"every computer offline", {{"target", true, false}, {"other", true, false}}, false},
        {"another computer online", {{"target", true, false}, {"other", true, true}}, true},
        {"only a phone online", {{"target", true, false}, {"phone", false, true}}, false},
        {"the first computer entry counts", {{"target", true, false}, {"target", true, true}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteBridgeMismatchPolicy::isMismatch("target", c.devices), c.mismatch) << c.name;
    // Hash and equality must cover the online flag too: the two identical entries collapse into
    // one, and the offline variant of "a" stays separate, which leaves two.
    const std::unordered_set<RemoteBridgeDeviceEvidence> seen{{"a", true, true}, {"a", true, true}, {"a", true, false}};
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace lumorra::protocol
