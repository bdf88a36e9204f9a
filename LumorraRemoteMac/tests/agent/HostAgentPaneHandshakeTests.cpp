/*
 * Checks how the terminal device of Ghostty's focused pane is found among the agents' terminals.
 * When Ghostty names the tty itself, that answer is used; otherwise a probe directory is reported
 * on each candidate pane, Ghostty is polled for the directory it now sees, and the panes get their
 * real directory back. The tests arrange processes and Ghostty's answers through the shared
 * fixture, then read what arrived on the ptys and what was logged. Every probed pane must end with
 * its own directory, whether or not a match was found.
 */
#include "PaneHandshakeFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using testsupport::Pty;
using testsupport::report;

class HostAgentPaneHandshakeTest : public testsupport::PaneHandshakeFixture {};

TEST_F(HostAgentPaneHandshakeTest, AGhosttyThatNamesTheTTYIsTakenAtItsWord) {
    Pty pty;
    addProcess(kGhostty + 1, kGhostty, &pty);
    ghostty.tty = pty.path;
    EXPECT_EQ(focusedTTY({kGhostty + 1}), pty.path);
    // No byte written and no handshake logged: a tty named by Ghostty makes probing unnecessary.
    EXPECT_EQ(pty.output(), "");
    EXPECT_TRUE(handshakeLines().empty());
    // Another pane than the one asked about: nothing.
    EXPECT_EQ(focusedTTY({kGhostty + 1}, "0F0E0D0C-0000-4000-8000-000000000001"), std::nullopt);
    EXPECT_EQ(focusedTTY({kGhostty + 1}, *ghostty.id), pty.path);
}

TEST_F(HostAgentPaneHandshakeTest, TheFocusedPaneOfThreeIsFoundAndEveryPaneSetBack) {
    Pty first, second, third;
    addProcess(kGhostty + 1, kGhostty, &first, "/home/me/one");
    // The parent, kGhostty + 10, is only added on the next line. That works because ancestry is
    // looked up when the handshake runs, not when a process is added.
    addProcess(kGhostty + 2, kGhostty + 10, &second, "/home/me/two");  // below a shell of Ghostty
    addProcess(kGhostty + 10, kGhostty, nullptr);
    addProcess(kGhostty + 3, kGhostty, &third, "/home/me/three");
    focus(second);

    EXPECT_EQ(focusedTTY({kGhostty + 1, kGhostty + 2, kGhostty + 3}), second.path);
    EXPECT_EQ(handshakeLines(), std::vector<std::string>{"agent resolution pane handshake candidates=3 matched=true"});
    // A real probe continues the path after this prefix, while report() closes the sequence there.
    // The comparison below therefore leaves off the last character.
    const std::string probeStart = report((home.temporaryRoot() / ".lumorra-pane-").string());
    const std::vector<std::pair<Pty*, std::string>> panes = {
        {&first, "/home/me/one"}, {&second, "/home/me/two"}, {&third, "/home/me/three"}};
    for (const auto& [pty, directory] : panes) {
        // A probe below the temporary root, then the report of the process's own directory.
        EXPECT_EQ(pty->output().find(probeStart.substr(0, probeStart.size() - 1)), 0U) << pty->output();
        // Exactly one probe and one restore. A missing restore would leave the pane with a
        // directory that does not exist for its process.
        EXPECT_EQ(pty->reports(), 2U);
        EXPECT_TRUE(pty->output().ends_with(report(directory))) << pty->output();
    }
}

// Each case arranges the agents on the pty (and another one) and names them; Ghostty then reports a
// directory no probe names, so every probed pane is polled for the whole second and set back.
TEST_F(HostAgentPaneHandshakeTest, OnlyAgentsWorthAProbeAreProbed) {
    using Arrange = std::function<std::vector<std::int32_t>(HostAgentPaneHandshakeTest&, Pty&, Pty&)>;
    struct Case {
        const char* name;
        Arrange arrange;
        // The candidate count expected in the log line. It covers both ptys, so it can be 1 while
        // `pty` itself got no report.
        std::size_t probes;
        std::size_t reportsOnPty;  // a probe and its restore, or none
    };
    // `depth` shells between Ghostty and the agent.
    const auto below = [](int depth) {
        return [depth](HostAgentPaneHandshakeTest& t, Pty& pty, Pty&) {
            std::int32_t parent = t.kGhostty;
            // Builds the chain from Ghostty downwards. With depth 14 the shells are kGhostty + 20
            // to kGhostty + 33 and Ghostty is the agent's fifteenth ancestor; a fifteenth shell
            // makes it the sixteenth, which is too far.
            for (int i = 0; i < depth; ++i) {
                t.addProcess(t.kGhostty + 20 + i, parent, nullptr);
                parent = t.kGhostty + 20 + i;
            }
            t.addProcess(t.kGhostty + 1, parent, &pty);
            return std::vector<std::int32_t>{t.kGhostty + 1};
        };
    };
    const std::vector<Case> cases = {
        {"Ghostty fifteen generations up", below(14), 1, 2},
        {"Ghostty sixteen generations up", below(15), 0, 0},
        {"two agents on one tty",
         [](HostAgentPaneHandshakeTest& t, Pty& pty, Pty&) {
             // Candidates are counted by terminal, not by process: two agents here give one probe
             // and one restore, not four reports.
             t.addProcess(t.kGhostty + 1, t.kGhostty, &pty);
             t.addProcess(t.kGhostty + 2, t.kGhostty, &pty);
             return std::vector<std::int32_t>{t.kGhostty + 1, t.kGhostty + 2};
         },
         1, 2},
        {"a directory with a control character",
         [](HostAgentPaneHandshakeTest& t, Pty& pty, Pty& other) {
             // The tab rules out this agent alone. Its pane gets no report, while the agent on
             // `other` is still probed, hence 1 candidate and 0 reports on `pty`.
             t.addProcess(t.kGhostty + 1, t.kGhostty, &pty, "/home/me/a\tb");
             t.addProcess(t.kGhostty + 2, t.kGhostty, &other);
             return std::vector<std::int32_t>{t.kGhostty + 1, t.kGhostty + 2};
         },
         1, 0},
        {"no terminal, a relative directory, pid 1",
         [](HostAgentPaneHandshakeTest& t, Pty& pty, Pty&) {
             // Each of the three pids fails for a different reason, so the expected zero would
             // break if any one of these checks were lost.
             t.addProcess(t.kGhostty + 1, t.kGhostty, nullptr);
             t.addProcess(t.kGhostty + 2, t.kGhostty, &pty, "home/me");
             return std::vector<std::int32_t>{t.kGhostty + 1, t.kGhostty + 2, 1};
         },
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This removes Ghostty's own entry along with the agents of the previous case, so it is
        // added again before the ancestry walk needs it.
        table.processes.clear();
        addProcess(kGhostty, 1, nullptr);
        log.clear();
        Pty pty, other;
        const auto agents = c.arrange(*this, pty, other);
        ghostty.reportWorkingDirectory = [] { return std::optional<std::string>("/home/me/elsewhere"); };
        const auto started = clock.uptime();
        EXPECT_EQ(run(handshake.paneHandshakeTTY(kGhostty, *ghostty.id, agents)), std::nullopt);
        EXPECT_EQ(handshakeLines(), std::vector<std::string>{"agent resolution pane handshake candidates=" +
                                                             std::to_string(c.probes) + " matched=false"});
        EXPECT_EQ(pty.reports(), c.reportsOnPty) << pty.output();
        if (c.reportsOnPty > 0) {
            // The restore names the directory a process gets from addProcess when none is passed.
            EXPECT_TRUE(pty.output().ends_with(report("/home/me/project")));
        }
        // Without a candidate there is nothing to poll for, so the waiting time is only checked
        // when a pane was probed.
        if (c.probes > 0) {
            EXPECT_GE(clock.uptime() - started, HostAgentPaneHandshake::pollTime);
        }
    }
}

TEST_F(HostAgentPaneHandshakeTest, AnotherFocusedTerminalEndsThePollAndThePanesAreSetBack) {
    Pty pty;
    addProcess(kGhostty + 1, kGhostty, &pty);
    int polls = 0;
    ghostty.reportWorkingDirectory = [&] {
        // The focus changes during the second poll, while the reported directory still matches no
        // probe. Only the new id can end the wait early.
        if (++polls == 2) ghostty.id = "0F0E0D0C-0000-4000-8000-000000000002";
        return std::optional<std::string>("/home/me/elsewhere");
    };
    const auto started = clock.uptime();
    EXPECT_EQ(run(handshake.paneHandshakeTTY(kGhostty, *ghostty.id, {kGhostty + 1})), std::nullopt);
    EXPECT_LT(clock.uptime() - started, HostAgentPaneHandshake::pollTime);
    // Giving up early does not skip the restore: the probe and the real directory both arrived.
    EXPECT_EQ(pty.reports(), 2U);
    EXPECT_TRUE(pty.output().ends_with(report("/home/me/project")));
}

TEST_F(HostAgentPaneHandshakeTest, OnlyOurOwnTerminalDevicesAreWritten) {
    const std::vector<std::uint8_t> bytes{'h', 'i'};
    Pty pty;
    EXPECT_TRUE(HostAgentPaneHandshake::writeTTY(pty.path, bytes));
    EXPECT_EQ(pty.output(), "hi");
    // A device that is no terminal, then a path that does not exist, then a pts number with no pty
    // behind it.
    EXPECT_FALSE(HostAgentPaneHandshake::writeTTY("/dev/null", bytes));
    EXPECT_FALSE(HostAgentPaneHandshake::writeTTY((home.path() / "tty").string(), bytes));
    EXPECT_FALSE(HostAgentPaneHandshake::writeTTY("/dev/pts/999999", bytes));
    // Skipping here rather than at the top keeps the checks above in force for every user.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a pty to another user needs root";
    // Only the owner changes; -1 leaves the group as it is. Root could open the device regardless
    // of its mode, so the refusal has to come from a look at the owner.
    ASSERT_EQ(::fchown(pty.slave, 12345, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(HostAgentPaneHandshake::writeTTY(pty.path, bytes));
    EXPECT_EQ(pty.output(), "hi");
}

TEST_F(HostAgentPaneHandshakeTest, AnEndpointIsAProcessTerminalAndAbsoluteDirectory) {
    Pty pty;
    addProcess(kGhostty + 1, kGhostty, &pty, "/home/me/project");
    EXPECT_EQ(handshake.paneEndpoint(kGhostty + 1), (HostAgentPaneHandshake::Endpoint{pty.path, "/home/me/project"}));
    // With the slash this is 1025 bytes, one too many; the 1 + 1023 = 1024 bytes of the next path
    // are still accepted.
    addProcess(kGhostty + 2, kGhostty, &pty, "/" + std::string(1024, 'a'));
    EXPECT_EQ(handshake.paneEndpoint(kGhostty + 2), std::nullopt);
    addProcess(kGhostty + 3, kGhostty, &pty, "/" + std::string(1023, 'a'));
    EXPECT_TRUE(handshake.paneEndpoint(kGhostty + 3));
    addProcess(kGhostty + 4, kGhostty, nullptr);
    EXPECT_EQ(handshake.paneEndpoint(kGhostty + 4), std::nullopt);
    EXPECT_EQ(handshake.paneEndpoint(kGhostty + 99), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
