#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentSessionIdentity.h"
#include "LumorraRemoteProtocol/agent/RemoteCodexIdentityPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace lumorra::protocol {
namespace {

using Engine = RemoteAgentEngine;
using RemoteAgentIdentityPolicy::explicitContext;

constexpr const char* kPane = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

RemoteAgentContext probedAt(Engine engine, std::string surface, std::optional<std::string> session) {
    return {.engine = engine,
            .sourceDeviceId = "device",
            .displayId = "1",
            .surfaceId = std::move(surface),
            .sessionId = std::move(session),
            .observationSequence = 4,
            .canBindSession = true};
}

RemoteAgentContext fresh(Engine engine, std::string surface) {
    return {.engine = engine, .sourceDeviceId = "device", .displayId = "1", .surfaceId = std::move(surface)};
}

TEST(RemoteAgentIdentityPolicyExplicitContext, Cases) {
    const RemoteAgentContext claudeWithSession = probedAt(Engine::claude, "/dev/ttys003", "s-1");
    const RemoteAgentContext claudeWithout = probedAt(Engine::claude, "/dev/ttys003", std::nullopt);
    const RemoteAgentContext codexWithSession = probedAt(Engine::codex, "app-42", "s-2");
    RemoteAgentContext candidate = claudeWithSession;
    candidate.candidateEngines = {{Engine::claude, Engine::grok}};
    RemoteAgentContext elsewhere = claudeWithSession;
    elsewhere.displayId = "2";
    const struct {
        const char* name;
        Engine engine;
        std::optional<std::string> requested;
        std::string display;
        std::optional<RemoteAgentContext> probed;
        std::optional<RemoteAgentContext> expected;
    } cases[] = {
        {"empty display", Engine::claude, "/dev/ttys003", "", claudeWithSession, std::nullopt},
        {"claude on the probed surface keeps its session", Engine::claude, "/dev/ttys003", "1", claudeWithSession, claudeWithSession},
        {"claude without a named surface", Engine::claude, std::nullopt, "1", claudeWithSession, std::nullopt},
        {"claude named elsewhere than its session", Engine::claude, kPane, "1", claudeWithSession, fresh(Engine::claude, kPane)},
        {"a candidate context is not carried over", Engine::claude, "/dev/ttys003", "1", candidate, fresh(Engine::claude, "/dev/ttys003")},
        {"a probe of another display", Engine::claude, std::nullopt, "1", elsewhere, std::nullopt},
        {"no session, no named surface: the probed one", Engine::claude, std::nullopt, "1", claudeWithout,
         fresh(Engine::claude, "/dev/ttys003")},
        {"no session, a named surface other than the probed one", Engine::claude, "terminal-app-77", "1", claudeWithout,
         fresh(Engine::claude, "terminal-app-77")},
        {"no session, a named surface that is no identity", Engine::claude, "app-5", "1", claudeWithout, std::nullopt},
        {"nothing probed, an identity surface named", Engine::grok, kPane, "1", std::nullopt, fresh(Engine::grok, kPane)},
        {"another engine probed", Engine::grok, std::nullopt, "1", claudeWithout, std::nullopt},
        {"codex session without a named surface", Engine::codex, std::nullopt, "1", codexWithSession, std::nullopt},
        {"codex session and a named app surface", Engine::codex, "app-42", "1", codexWithSession, fresh(Engine::codex, "app-42")},
        {"codex named a terminal", Engine::codex, "/dev/ttys003", "1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(explicitContext(c.engine, c.requested, "device", c.display, c.probed), c.expected) << c.name;
    EXPECT_EQ(explicitContext(Engine::claude, "/dev/ttys003", "", "1", claudeWithSession), std::nullopt);
}

TEST(RemoteAgentIdentityPolicyExplicitContext, CodexCopyTakesNoOtherEngine) {
    const RemoteAgentContext probed = probedAt(Engine::codex, "app-42", std::nullopt);
    EXPECT_EQ(RemoteCodexIdentityPolicy::copyContext(std::nullopt, std::nullopt, "device", "1", probed),
              fresh(Engine::codex, "app-42"));
    EXPECT_EQ(RemoteCodexIdentityPolicy::copyContext(Engine::codex, "app-7", "device", "1", std::nullopt),
              fresh(Engine::codex, "app-7"));
    EXPECT_EQ(RemoteCodexIdentityPolicy::copyContext(Engine::cursor, "app-42", "device", "1", probed), std::nullopt);
    EXPECT_EQ(RemoteCodexIdentityPolicy::copyBudget, std::chrono::seconds(3));
}

TEST(RemoteAgentIdentityPolicy, FocusedTerminal) {
    const std::string upper = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    EXPECT_TRUE(RemoteAgentIdentityPolicy::acceptsFocusedTerminal(kPane, upper, 0));
    EXPECT_FALSE(RemoteAgentIdentityPolicy::acceptsFocusedTerminal("6f9619ff-8b86-d011-b42d-00c04fc96400", upper, 77));
    EXPECT_TRUE(RemoteAgentIdentityPolicy::acceptsFocusedTerminal("/dev/ttys003", "terminal-app-77", 77));
    EXPECT_FALSE(RemoteAgentIdentityPolicy::acceptsFocusedTerminal("/dev/ttys003", "terminal-app-77", 78));
    EXPECT_FALSE(RemoteAgentIdentityPolicy::acceptsFocusedTerminal("/dev/ttys003", "terminal-app-0", 0));
    EXPECT_FALSE(RemoteAgentIdentityPolicy::acceptsFocusedTerminal("/dev/ttys003", "terminal-app--1", -1));
    EXPECT_FALSE(RemoteAgentIdentityPolicy::acceptsFocusedTerminal("/dev/ttys003", "/dev/ttys003", 77));
}

TEST(RemoteAgentSessionIdentity, AnExplicitBindMustBeLive) {
    const std::set<std::string> live{"stored", "bound"};
    EXPECT_EQ(RemoteAgentSessionIdentity::sessionId("bound", "stored", live), "bound");
    EXPECT_EQ(RemoteAgentSessionIdentity::sessionId("gone", "stored", live), std::nullopt);
    EXPECT_EQ(RemoteAgentSessionIdentity::sessionId(std::nullopt, "stored", live), "stored");
    EXPECT_EQ(RemoteAgentSessionIdentity::sessionId(std::nullopt, "gone", live), std::nullopt);
    EXPECT_EQ(RemoteAgentSessionIdentity::sessionId(std::nullopt, std::nullopt, live), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
