/*
 * Checks how the processes seen in a terminal application decide which agent engine owns a pane.
 * Each case passes a pane id, an optional number of terminals and a process list, and compares the
 * whole match: the engine, its session if that is certain, and the candidates if the engine is
 * not. Evidence tied to the pane comes first; without it the policy falls back to the foreground
 * processes and reports them as candidates.
 */
#include "LumorraRemoteProtocol/agent/RemoteTerminalAgentPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Engine = RemoteAgentEngine;
using Match = RemoteTerminalAgentPolicy::Match;
using Process = RemoteTerminalAgentProcess;
using Engines = std::vector<Engine>;

// All three flags are true, so such a process counts as full evidence, and only surface and
// session decide what becomes of it.
Process leader(Engine engine, std::optional<std::string> surface, std::optional<std::string> session = std::nullopt) {
    return {engine, std::move(surface), std::move(session), true, true, true};
}

// Takes the process by value and sets all three flags, so a case must state those it wants to keep
// as well.
Process with(Process process, bool belongs, bool foreground, bool jobLeader) {
    process.belongsToApplication = belongs;
    process.isForeground = foreground;
    process.isJobLeader = jobLeader;
    return process;
}

// A session is reported only if all processes on the pane agree on it; "s" next to "t", or next to
// none, leaves it empty while the engine stays certain. With two engines, claude leads the
// candidates although codex comes first in the input, so input order does not decide.
TEST(RemoteTerminalAgentPolicy, OneEngineOnTheSurfaceOwnsIt) {
    const struct {
        std::string name;
        std::vector<Process> processes;
        std::optional<Match> match;
    } cases[] = {
        {"surface ids differ only in case",
         {leader(Engine::claude, "PANE-1", "s1"), leader(Engine::codex, "pane-2")},
         Match{Engine::claude, "s1", std::nullopt}},
        {"one shared session", {leader(Engine::claude, "pane-1", "s"), leader(Engine::claude, "pane-1", "s")},
         Match{Engine::claude, "s", std::nullopt}},
        {"different sessions", {leader(Engine::claude, "pane-1", "s"), leader(Engine::claude, "pane-1", "t")},
         Match{Engine::claude, std::nullopt, std::nullopt}},
        {"session and none", {leader(Engine::claude, "pane-1", "s"), leader(Engine::claude, "pane-1")},
         Match{Engine::claude, std::nullopt, std::nullopt}},
        {"two engines on the surface",
         {leader(Engine::codex, "pane-1", "s"), leader(Engine::claude, "pane-1", "t")},
         Match{Engine::claude, std::nullopt, Engines{Engine::claude, Engine::codex}}},
        {"not a job leader: candidates from the foreground",
         {with(leader(Engine::cursor, "pane-1"), true, true, false), leader(Engine::computer, "pane-2")},
         Match{Engine::cursor, std::nullopt, Engines{Engine::cursor, Engine::computer}}},
        {"background and foreign processes never count",
         {with(leader(Engine::claude, "pane-1"), true, false, true), with(leader(Engine::codex, "pane-1"), false, true, true)},
         std::nullopt},
        {"no process", {}, std::nullopt},
        {"no surface id without a terminal count", {leader(Engine::grok, std::nullopt)},
         Match{Engine::grok, std::nullopt, Engines{Engine::grok}}},
    };
    // No terminal count is given, so a process without a surface id can only become a candidate in
    // these rows.
    for (const auto& c : cases)
        EXPECT_EQ(RemoteTerminalAgentPolicy::resolve("pane-1", std::nullopt, c.processes), c.match) << c.name;
    // Full Unicode lower case: "É" and "é" match, and so do KELVIN SIGN and "k".
    EXPECT_EQ(RemoteTerminalAgentPolicy::resolve("écran-k", std::nullopt, {leader(Engine::grok, "ÉCRAN-\u212A")}),
              (Match{Engine::grok, std::nullopt, std::nullopt}));
}

// A process that names no surface can be placed only if there is exactly one terminal. With count
// 1 it owns the pane and keeps its session "s"; with 0 or 2 the same process drops to a candidate
// and its session is withheld.
TEST(RemoteTerminalAgentPolicy, ProcessWithoutSurfaceCountsOnlyInTheOneTerminal) {
    const std::vector processes = {leader(Engine::codex, std::nullopt, "s")};
    EXPECT_EQ(RemoteTerminalAgentPolicy::resolve("pane-1", 1, processes), (Match{Engine::codex, "s", std::nullopt}));
    for (std::optional<std::size_t> count : {std::optional<std::size_t>{0}, std::optional<std::size_t>{2}})
        EXPECT_EQ(RemoteTerminalAgentPolicy::resolve("pane-1", count, processes),
                  (Match{Engine::codex, std::nullopt, Engines{Engine::codex}}));
    // A surface id that names another pane never counts, even in the one terminal.
    EXPECT_EQ(RemoteTerminalAgentPolicy::resolve("pane-1", 1, {leader(Engine::codex, "pane-9"), processes[0]}),
              (Match{Engine::codex, "s", std::nullopt}));
}

}  // namespace
}  // namespace lumorra::protocol
