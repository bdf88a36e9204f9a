/*
 * Checks how the session in front of the user is worked out and reported. The idle time first
 * decides which engines may be asked; the contexts that come back are then filtered, and a focus
 * results only if a single session is left. That focus carries the device, the time of observation
 * and the idle time if it is usable. Uncertainty yields no focus rather than a guess.
 */
#include "LumorraRemoteProtocol/agent/RemoteComputerFocusPolicy.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace Policy = RemoteComputerFocusPolicy;
using Engine = RemoteAgentEngine;
using platform::RemoteComputerFocus;
using platform::RemoteComputerFocusEngine;

constexpr double infinity = std::numeric_limits<double>::infinity();
const std::string kUuid = "0f6a3c9e-1b2d-4e5f-8a9b-0c1d2e3f4a5b";

// The defaults make a context that passes the device check, so a test changes just the one
// property it is about.
RemoteAgentContext session(Engine engine, std::string id, std::string device = "dev") {
    return {.engine = engine, .sourceDeviceId = std::move(device), .displayId = "1", .surfaceId = "/dev/pts/3",
            .sessionId = std::move(id)};
}

// Codex needs a finite idle time of at least 0.5 s; unknown, infinite and NaN all count as not
// idle. The result has its own order, since grok is listed first among the candidates but claude
// comes first in the answer.
TEST(RemoteComputerFocusPolicyTest, CodexJoinsTheReadOnlyEnginesOnlyWhenTheUserIsIdle) {
    const RemoteAgentContext candidates{.engine = Engine::grok, .sourceDeviceId = "dev", .displayId = "1",
                                        .surfaceId = "terminal-app-4",
                                        .candidateEngines = std::vector{Engine::grok, Engine::claude, Engine::codex}};
    const struct {
        std::optional<double> idle;
        std::vector<Engine> engines;
    } cases[] = {{0.4, {Engine::claude, Engine::grok}},
                 {0.5, {Engine::claude, Engine::grok, Engine::codex}},
                 {std::nullopt, {Engine::claude, Engine::grok}},
                 {infinity, {Engine::claude, Engine::grok}},
                 {std::numeric_limits<double>::quiet_NaN(), {Engine::claude, Engine::grok}}};
    for (const auto& c : cases) EXPECT_EQ(Policy::engines(candidates, c.idle), c.engines) << c.idle.value_or(-1);

    // Without candidates the context's own engine is used under the same rule. Computer has
    // nothing to ask even at 5 s, cursor does not depend on idle time, and codex at 0.49 s is
    // still too early.
    RemoteAgentContext plain{.engine = Engine::computer, .sourceDeviceId = "dev", .displayId = "1", .surfaceId = "app-4"};
    EXPECT_EQ(Policy::engines(plain, 5), std::vector<Engine>{});
    plain.engine = Engine::cursor;
    EXPECT_EQ(Policy::engines(plain, 0), std::vector<Engine>{Engine::cursor});
    plain.engine = Engine::codex;
    EXPECT_EQ(Policy::engines(plain, 0.49), std::vector<Engine>{});
}

// An id has at most 200 characters and may not begin with a dash or a dot, though both are fine
// further on. Only the exact lower-case word "new" is refused, so "New" passes.
TEST(RemoteComputerFocusPolicyTest, SessionIdsAreShortPlainWords) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {{"new", false},           {"", false},        {"-a", false},         {".a", false},
                 {"a b", false},           {"a/b", false},     {std::string(201, 'a'), false},
                 {std::string(200, 'a'), true}, {"New", true}, {"a:b.c_d-e", true}, {kUuid, true}};
    for (const auto& c : cases) EXPECT_EQ(Policy::isValidSessionId(c.id), c.valid) << c.id;
}

TEST(RemoteComputerFocusPolicyTest, TheFocusMustBeOneUnambiguousSession) {
    const auto focusOf = [](std::vector<std::optional<RemoteAgentContext>> contexts, std::optional<double> idle = 1.5) {
        return Policy::focus(contexts, "dev", idle, 1'700'000'000'123);
    };
    const RemoteComputerFocus claude{RemoteComputerFocusEngine::claude, "s-1", "dev", 1.5, 1'700'000'000'123};

    // Two surfaces showing the same engine and session id count as one session, so the surface
    // must not take part in the comparison.
    auto elsewhere = session(Engine::claude, "s-1");
    elsewhere.surfaceId = "/dev/pts/9";
    EXPECT_EQ(focusOf({session(Engine::claude, "s-1"), elsewhere}), claude);
    // A different engine or a different id makes the answer ambiguous, and then there is no focus
    // at all instead of the first match.
    EXPECT_EQ(focusOf({session(Engine::claude, "s-1"), session(Engine::grok, "s-2")}), std::nullopt);
    EXPECT_EQ(focusOf({session(Engine::claude, "s-1"), session(Engine::claude, "s-2")}), std::nullopt);
    EXPECT_EQ(focusOf({}), std::nullopt);

    // Skipped, so the claude session alone remains.
    auto failed = session(Engine::grok, "s-3");
    failed.resolutionFailure = RemoteAgentResolutionFailure::timedOut;
    auto candidate = session(Engine::grok, "s-4");
    candidate.sessionId.reset();
    candidate.candidateEngines = std::vector{Engine::grok, Engine::claude};
    // Each of these is paired with a valid claude session. If one were counted, there would be two
    // sessions and no focus, so getting claude back proves that it was dropped. The codex id would
    // do as a plain word, but codex asks for a UUID.
    const std::optional<RemoteAgentContext> skipped[] = {
        std::nullopt,          session(Engine::codex, "not-a-uuid"), failed, candidate,
        session(Engine::grok, "s-5", "other-device"), session(Engine::computer, "s-6"), session(Engine::grok, "new"),
        session(Engine::grok, "a b")};
    for (const auto& other : skipped) {
        EXPECT_EQ(focusOf({other, session(Engine::claude, "s-1")}), claude) << (other ? other->surfaceId : "none");
    }
    EXPECT_EQ(focusOf({session(Engine::codex, kUuid)}),
              (RemoteComputerFocus{RemoteComputerFocusEngine::codex, kUuid, "dev", 1.5, 1'700'000'000'123}));
}

// An unusable idle time does not cost the focus itself, only its idleSeconds. Zero is a real value
// and must not be mistaken for an unknown one.
TEST(RemoteComputerFocusPolicyTest, OnlyAKnownIdleTimeTravels) {
    const struct {
        std::optional<double> idle;
        std::optional<double> kept;
    } cases[] = {{-1, std::nullopt}, {infinity, std::nullopt}, {std::nullopt, std::nullopt}, {0, 0}, {2.25, 2.25}};
    for (const auto& c : cases) {
        const auto focus = Policy::focus({session(Engine::grok, "s-1")}, "dev", c.idle, 7);
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->idleSeconds, c.kept);
    }
    // An unknown idle time leaves its key out of the JSON altogether, and this comparison would
    // fail if it were written as null.
    const auto json = Policy::focus({session(Engine::grok, "s-1")}, "dev", std::nullopt, 7)->toJson();
    EXPECT_EQ(json, (nlohmann::json{{"engine", "grok"}, {"sessionId", "s-1"}, {"sourceDeviceId", "dev"}, {"observedAt", 7}}));
}

TEST(RemoteComputerFocusPolicyTest, EveryAgentEngineHasItsFocusEngine) {
    const std::pair<Engine, RemoteComputerFocusEngine> cases[] = {
        {Engine::claude, RemoteComputerFocusEngine::claude}, {Engine::codex, RemoteComputerFocusEngine::codex},
        {Engine::cursor, RemoteComputerFocusEngine::cursor}, {Engine::grok, RemoteComputerFocusEngine::grok},
        {Engine::computer, RemoteComputerFocusEngine::computer}};
    for (const auto& [engine, focus] : cases) EXPECT_EQ(Policy::focusEngine(engine), focus);
}

}  // namespace
}  // namespace lumorra::protocol
