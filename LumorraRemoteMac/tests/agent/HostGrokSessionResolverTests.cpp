#include "LumorraRemoteMac/agent/HostGrokSessionResolver.h"

#include "PaneHandshakeFixture.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;
using testsupport::Pty;
using Record = HostGrokSessionResolver::Record;

constexpr const char* kPane = "6F2D3C1A-0000-4000-8000-00000000000A";

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string claudeFile(const std::string& session, const std::string& pid) {
    return R"({"sessionId":")" + session + R"(","pid":)" + pid + "}";
}

class HostGrokSessionResolverTest : public testsupport::PaneHandshakeFixture {
public:
    HostGrokSessionResolverTest() {
        platform::RunningApplicationInfo ghosttyApp, terminalApp;
        ghosttyApp.pid = kGhostty;
        ghosttyApp.bundleIdentifier = std::string(GhosttyAutomationAdmission::ghosttyBundleIdentifier);
        terminalApp.pid = kTerminal;
        terminalApp.bundleIdentifier = "com.apple.Terminal";
        applications->setApplications({ghosttyApp, terminalApp});
    }

    // An agent process of Ghostty's on `pty`.
    void agentOn(Pty& pty, std::int32_t pid) {
        addProcess(pid, kGhostty, &pty);
        table.listed.push_back(pid);
    }
    void writeGrok(const std::string& content) { writeFile(home.path() / ".grok/active_sessions.json", content); }
    void writeClaude(const std::string& name, const std::string& content) {
        writeFile(home.path() / ".claude/sessions" / name, content);
    }

    static RemoteAgentContext context(RemoteAgentEngine engine, std::string surface) {
        RemoteAgentContext made;
        made.engine = engine;
        made.sourceDeviceId = "device-1";
        made.displayId = "1";
        made.surfaceId = std::move(surface);
        made.resolutionId = "R-1";
        made.observationSequence = 7;
        return made;
    }

    static HostAgentSessionResolver::IsCurrent always() {
        return []() -> core::asio::awaitable<bool> { co_return true; };
    }

    std::optional<RemoteAgentContext> read(RemoteAgentContext asked,
                                           HostAgentSessionResolver::IsCurrent isCurrent = always()) {
        return run(resolver.read(std::move(asked), std::nullopt, true, std::move(isCurrent)));
    }

    // The outcome of the last resolution, from its trace line.
    std::string outcome() const {
        for (auto lines = log.lines(); !lines.empty(); lines.pop_back()) {
            const std::string& line = lines.back();
            if (!line.starts_with("agent resolution ") || line.find(" outcome=") == std::string::npos) continue;
            const auto start = line.find(" outcome=") + 9;
            EXPECT_NE(line.find(" elapsedMs=", start), std::string::npos) << line;
            return line.substr(start, line.find(' ', start) - start);
        }
        return "<none>";
    }

    RemoteAgentContext identified(RemoteAgentContext asked, const std::string& session) const {
        asked.sessionId = session;
        return asked;
    }

    const std::int32_t kTerminal = kGhostty + 90;
    std::shared_ptr<lumorra::testing::FixedRunningApplications> applications =
        std::make_shared<lumorra::testing::FixedRunningApplications>();
    HostGrokSessionResolver resolver{runtime.workers(),
                                     {handshake, processes, applications, runtime.main(), home.path(), log, clock}};
};

TEST_F(HostGrokSessionResolverTest, TheSessionOnTheFocusedTerminalIsNamed) {
    Pty pty, other;
    agentOn(pty, kGhostty + 1);
    agentOn(other, kGhostty + 2);
    writeGrok(R"([{"session_id":"grok-a","pid":)" + std::to_string(kGhostty + 1) + R"(},
                  {"sessionId":"grok-b","pid":)" + std::to_string(kGhostty + 2) + "}]");
    writeClaude("a.json", claudeFile("claude-a", std::to_string(kGhostty + 1)));

    // A claude pane named by its device needs no Ghostty in front.
    const auto onDevice = context(RemoteAgentEngine::claude, pty.path);
    EXPECT_EQ(read(onDevice), identified(onDevice, "claude-a"));
    EXPECT_EQ(outcome(), "identified");
    EXPECT_TRUE(log.lines().back().starts_with("agent resolution claude outcome=identified elapsedMs="));

    // grok in Ghostty in front: Ghostty names the tty, or the handshake finds it.
    applications->activate(kGhostty);
    ghostty.id = kPane;
    ghostty.tty = other.path;
    const auto inPane = context(RemoteAgentEngine::grok, kPane);
    EXPECT_EQ(read(inPane), identified(inPane, "grok-b"));
    ghostty.tty = std::nullopt;
    focus(pty);
    EXPECT_EQ(read(inPane), identified(inPane, "grok-a"));
    EXPECT_EQ(outcome(), "identified");
    EXPECT_EQ(pty.reports(), 2U);  // probed, then set back

    // A session already known for the pane stays as it is.
    EXPECT_EQ(read(identified(inPane, "bound")), identified(inPane, "bound"));
    EXPECT_EQ(outcome(), "verified_pane_binding");
}

TEST_F(HostGrokSessionResolverTest, WhatFindsNoSessionSaysHowFarItGot) {
    Pty pty;
    agentOn(pty, kGhostty + 1);
    agentOn(pty, kGhostty + 2);
    const std::string one = std::to_string(kGhostty + 1);
    const std::string two = std::to_string(kGhostty + 2);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        RemoteAgentContext asked;
        std::optional<std::string> session;
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {"codex is not for this resolver", [] {}, context(RemoteAgentEngine::codex, pty.path), std::nullopt,
         "ineligible"},
        {"Terminal in front",
         [&] {
             writeGrok(R"([{"session_id":"a","pid":)" + one + "}]");
             applications->activate(kTerminal);
         },
         context(RemoteAgentEngine::grok, kPane),
         std::nullopt, "tty_unavailable"},
        {"two sessions on the device",
         [&] { writeGrok(R"([{"session_id":"a","pid":)" + one + R"(},{"session_id":"b","pid":)" + two + "}]"); },
         context(RemoteAgentEngine::grok, pty.path), std::nullopt, "ambiguous_or_unmatched"},
        {"one session served twice",
         [&] { writeGrok(R"([{"session_id":"a","pid":)" + one + R"(},{"session_id":"a","pid":)" + two + "}]"); },
         context(RemoteAgentEngine::grok, pty.path), "a", "identified"},
        {"no session on the device", [&] { writeGrok(R"([{"session_id":"a","pid":1}])"); },
         context(RemoteAgentEngine::grok, pty.path), std::nullopt, "ambiguous_or_unmatched"},
        {"an empty file", [&] { writeGrok(""); }, context(RemoteAgentEngine::grok, pty.path), std::nullopt,
         "registry_unavailable"},
        {"a file one byte over",
         [&] {
             std::string big = R"([{"session_id":"a","pid":)" + one + "}]";
             writeGrok(big + std::string(HostGrokSessionResolver::maximumGrokFileBytes + 1 - big.size(), ' '));
         },
         context(RemoteAgentEngine::grok, pty.path), std::nullopt, "registry_unavailable"},
        {"a file at the limit",
         [&] {
             std::string big = R"([{"session_id":"a","pid":)" + one + "}]";
             writeGrok(big + std::string(HostGrokSessionResolver::maximumGrokFileBytes - big.size(), ' '));
         },
         context(RemoteAgentEngine::grok, pty.path), "a", "identified"},
        {"a link to a good file",
         [&] {
             const fs::path real = home.path() / "real.json";
             writeFile(real, R"([{"session_id":"a","pid":)" + one + "}]");
             fs::remove(home.path() / ".grok/active_sessions.json");
             fs::create_symlink(real, home.path() / ".grok/active_sessions.json");
         },
         context(RemoteAgentEngine::grok, pty.path), std::nullopt, "registry_unavailable"},
        {"no Claude session", [] {}, context(RemoteAgentEngine::claude, pty.path), std::nullopt,
         "registry_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto found = read(c.asked);
        EXPECT_EQ(found ? found->sessionId : std::nullopt, c.session);
        EXPECT_EQ(outcome(), c.outcome);
    }
}

TEST_F(HostGrokSessionResolverTest, StaleOrOverlappingResolutionsFindNothing) {
    Pty pty;
    agentOn(pty, kGhostty + 1);
    writeClaude("a.json", claudeFile("claude-a", std::to_string(kGhostty + 1)));
    const auto asked = context(RemoteAgentEngine::claude, pty.path);

    // isCurrent is asked before the device is searched, before the session is taken and before it is given.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        int calls = 0;
        EXPECT_EQ(read(asked, [&calls, failing]() -> core::asio::awaitable<bool> { co_return ++calls != failing; }),
                  std::nullopt);
        EXPECT_EQ(calls, failing);
        EXPECT_EQ(outcome(), failing == 1 ? "foreground_changed" : failing == 2 ? "tty_unavailable" : "ambiguous_or_unmatched");
    }

    // A resolution asked while another runs finds nothing at once and leaves the first one be.
    std::optional<std::optional<RemoteAgentContext>> overlapping;
    bool asking = true;
    const auto first = read(asked, [&]() -> core::asio::awaitable<bool> {
        if (asking) {
            asking = false;
            overlapping = co_await resolver.read(asked, std::nullopt, true, always());
        }
        co_return true;
    });
    ASSERT_TRUE(overlapping.has_value());
    EXPECT_EQ(*overlapping, std::nullopt);
    EXPECT_EQ(first, identified(asked, "claude-a"));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("agent resolution claude outcome=ineligible")) << lines[lines.size() - 2];
    EXPECT_EQ(read(asked), identified(asked, "claude-a"));  // not left busy
}

TEST_F(HostGrokSessionResolverTest, ClaudeSessionFilesAreTakenOneByOne) {
    writeClaude("good.json", claudeFile(" claude-good\\n", "4321"));
    writeClaude("whole.json", claudeFile("claude-float", "1234.9"));
    writeClaude("big.json", claudeFile("claude-big", "77") + std::string(16'385 - claudeFile("claude-big", "77").size(), ' '));
    writeClaude("x.txt", claudeFile("claude-text", "78"));
    writeClaude("new.json", claudeFile("new", "79"));
    writeClaude("zero.json", claudeFile("claude-zero", "0"));
    writeClaude("wide.json", claudeFile("claude-wide", "2147483648"));
    writeClaude("negative.json", claudeFile("claude-negative", "-5"));
    writeClaude("text-pid.json", R"({"sessionId":"claude-text-pid","pid":"80"})");
    writeClaude("list.json", "[1]");
    writeClaude(".hidden.json", claudeFile("claude-hidden", "81"));
    auto records = resolver.claudeRecords();
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.pid < b.pid; });
    EXPECT_EQ(records, (std::vector<Record>{{"claude-float", 1234}, {"claude-good", 4321}}));

    // Of a crowded folder only the first 128 entries of the listing are looked at.
    for (int i = 0; i < 200; ++i) writeClaude("s" + std::to_string(i) + ".json", claudeFile("s" + std::to_string(i), std::to_string(100 + i)));
    std::size_t listed = 0, goodAmongFirst = 0;
    for (const auto& entry : fs::directory_iterator(home.path() / ".claude/sessions")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.')) continue;
        if (listed++ >= HostGrokSessionResolver::maximumClaudeEntries) break;
        if (name.starts_with('s') || name == "good.json" || name == "whole.json") ++goodAmongFirst;
    }
    EXPECT_EQ(resolver.claudeRecords().size(), goodAmongFirst);
}

}  // namespace
}  // namespace lumorra::host
