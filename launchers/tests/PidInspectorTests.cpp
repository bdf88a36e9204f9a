#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "LumorraCore/testing/Eventually.h"
#include "tests/support/LauncherRig.h"

namespace lumorra::launchers::testing {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

const std::string usageLine = "usage: inspect PID | list SID | signal SID PID SEC USEC SIG TOKEN[8]\n";

struct Seen {
    long pid = 0, ppid = 0, pgid = 0, sid = 0, uid = 0, status = 0;
    std::string sec, usec;
    int tokenError = 0;
    std::vector<std::string> audit;
};

// One identity object, checked for the exact key order on the way.
Seen parseIdentity(const std::string& text) {
    static const std::regex shape(
        R"(\{"pid":(\d+),"ppid":(\d+),"pgid":(\d+),"sid":(-?\d+),"uid":(\d+),"status":(\d+),"birthSec":(\d+),)"
        R"("birthUsec":(\d+),"tokenError":(-?\d+),"audit":\[(\d+),(\d+),(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\]\})");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, shape)) << text;
    Seen seen;
    if (m.empty()) return seen;
    seen.pid = std::stol(m[1]);
    seen.ppid = std::stol(m[2]);
    seen.pgid = std::stol(m[3]);
    seen.sid = std::stol(m[4]);
    seen.uid = std::stol(m[5]);
    seen.status = std::stol(m[6]);
    seen.sec = m[7];
    seen.usec = m[8];
    seen.tokenError = std::stoi(m[9]);
    for (int i = 10; i < 18; ++i) seen.audit.push_back(m[i]);
    return seen;
}

char procState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// A pid that no process holds any more.
pid_t reapedPid() {
    ChildProcess gone("/bin/true", {});
    gone.wait();
    return gone.pid();
}

class PidInspectorTest : public ::testing::Test {
protected:
    PidInspectorTest() { installProgram(LUMORRA_PID_INSPECTOR_PROGRAM, program()); }

    fs::path program() const { return folder_.path() / "pid-inspector"; }

    Finished run(const std::vector<std::string>& arguments, ChildProcess::Options options = unprivileged()) {
        return runToEnd(program().string(), arguments, options);
    }

    // A shell run as the unprivileged user that says "ready" once `script` has set itself up; with
    // `ownSession` it leads a session of its own.
    std::unique_ptr<ChildProcess> helper(const std::string& script, bool ownSession,
                                         ChildProcess::Options options = unprivileged()) {
        std::vector<std::string> arguments{"-c", script};
        std::string path = "/bin/sh";
        if (ownSession) {
            arguments.insert(arguments.begin(), "/bin/sh");
            path = "/usr/bin/setsid";
        }
        auto child = std::make_unique<ChildProcess>(path, arguments, options);
        EXPECT_EQ(child->readLine(), "ready");
        return child;
    }

    // Runs the program as the leader of a fresh session, with "$$" in `arguments` standing for that
    // session's id: the tests' own session may be one the program refuses for another reason (init's).
    Finished runInOwnSession(const std::vector<std::string>& arguments) {
        std::string script = "exec \"$0\"";
        for (const std::string& argument : arguments) script += argument == "$$" ? " $$" : " '" + argument + "'";
        return runToEnd("/usr/bin/setsid", {"-w", "/bin/sh", "-c", script, program().string()}, unprivileged());
    }

    Seen inspect(pid_t pid) {
        const Finished done = run({"inspect", std::to_string(pid)});
        EXPECT_EQ(done.status, 0) << done.error;
        return parseIdentity(done.output.substr(0, done.output.size() - 1));
    }

    std::vector<std::string> signalArguments(const Seen& seen, const std::string& sig) {
        std::vector<std::string> arguments{"signal", std::to_string(seen.sid), std::to_string(seen.pid), seen.sec,
                                           seen.usec, sig};
        arguments.insert(arguments.end(), seen.audit.begin(), seen.audit.end());
        return arguments;
    }

    ScratchFolder folder_;
};

TEST_F(PidInspectorTest, PrivilegedRunsAreRefusedBeforeAnything) {
    if (!testsRunAsRoot()) GTEST_SKIP() << "needs root";
    const Finished done = run({"inspect", "nonsense"}, {});
    EXPECT_EQ(done.status, 77);
    EXPECT_EQ(done.output, "");
    EXPECT_EQ(done.error, "");
}

TEST_F(PidInspectorTest, MalformedCommandLinesAreRefusedWithTheirMessage) {
    const std::string other = std::to_string(getsid(0) == 2 ? 3 : 2);
    const auto signal = [&](const std::string& usec, const std::string& sig, const std::string& lastWord) {
        return std::vector<std::string>{"signal", other, "2", "0", usec, sig, "0", "0", "0", "0", "0", "0", "0", lastWord};
    };
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{}, 64, usageLine},
        {{"inspect"}, 64, usageLine},
        {{"peer", "3"}, 64, usageLine},
        {{"lists", "5"}, 64, usageLine},
        {{"inspect", "5", "6"}, 64, usageLine},
        {{"inspect", "1"}, 64, "invalid_pid\n"},
        {{"inspect", "0"}, 64, "invalid_pid\n"},
        {{"list", "2147483648"}, 64, "invalid_pid\n"},
        {{"inspect", "+5"}, 64, "invalid_number\n"},
        {{"inspect", " 5"}, 64, "invalid_number\n"},
        {{"inspect", "5x"}, 64, "invalid_number\n"},
        {{"inspect", ""}, 64, "invalid_number\n"},
        {{"inspect", "18446744073709551616"}, 64, "invalid_number\n"},
        {signal("0", "32", "0"), 64, ""},
        {signal("1000000", "15", "0"), 64, ""},
        {signal("0", "15", "4294967296"), 64, ""},
        {signal("0", "15", "x"), 64, "invalid_number\n"},
        {signal("0", "2", "0"), 65, ""},
        {signal("0", "1", "0"), 65, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Finished done = run(c.arguments);
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.error, c.error);
        EXPECT_EQ(done.output, "");
    }
    std::vector<std::string> ownSession = signal("0", "15", "0");
    ownSession[1] = "$$";
    EXPECT_EQ(runInOwnSession(ownSession).status, 65);
}

TEST_F(PidInspectorTest, InspectDescribesALiveProcessWithItsToken) {
    const auto sleeper = helper("echo ready; exec sleep 100", false);
    const Seen seen = inspect(sleeper->pid());
    EXPECT_EQ(seen.pid, sleeper->pid());
    EXPECT_EQ(seen.ppid, getpid());
    EXPECT_EQ(seen.pgid, getpgrp());
    EXPECT_EQ(seen.sid, getsid(0));
    EXPECT_EQ(seen.uid, static_cast<long>(unprivilegedUid()));
    EXPECT_EQ(seen.tokenError, 0);
    ASSERT_EQ(seen.audit.size(), 8u);
    EXPECT_EQ(seen.audit[1], std::to_string(unprivilegedUid()));
    EXPECT_EQ(seen.audit[5], std::to_string(sleeper->pid()));
}

TEST_F(PidInspectorTest, InspectOfAGoneProcessFails) {
    const Finished done = run({"inspect", std::to_string(reapedPid())});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.output, "{\"error\":3}\n");
}

TEST_F(PidInspectorTest, AnotherUsersProcessIsDescribedWithoutToken) {
    if (!testsRunAsRoot()) GTEST_SKIP() << "needs root";
    const Seen seen = inspect(getpid());
    EXPECT_EQ(seen.uid, 0);
    EXPECT_EQ(seen.tokenError, 1);
    EXPECT_EQ(seen.audit, std::vector<std::string>(8, "0"));
}

TEST_F(PidInspectorTest, ListGivesEveryMemberOfASession) {
    const auto leader = helper("sleep 100 & sleep 100 & echo ready; wait", true);
    const pid_t sid = leader->pid();
    const Finished done = run({"list", std::to_string(sid)});
    kill(-sid, SIGKILL);
    EXPECT_EQ(done.status, 0);
    static const std::regex member(R"(\{"pid":\d+,[^}]*"audit":\[[^\]]*\]\})");
    const std::string& text = done.output;
    ASSERT_TRUE(text.starts_with("{\"members\":[") && text.ends_with("],\"complete\":true}\n")) << text;
    const std::string members = text.substr(12, text.size() - 12 - 19);
    std::vector<long> sids;
    for (std::sregex_iterator it(members.begin(), members.end(), member), end; it != end; ++it) {
        sids.push_back(parseIdentity(it->str()).sid);
    }
    EXPECT_EQ(sids, std::vector<long>(3, sid)) << text;
}

TEST_F(PidInspectorTest, ListOfAnEmptySessionOrItsOwnSession) {
    EXPECT_EQ(run({"list", std::to_string(reapedPid())}).output, "{\"members\":[],\"complete\":true}\n");
    const Finished own = runInOwnSession({"list", "$$"});
    EXPECT_EQ(own.status, 65);
    EXPECT_EQ(own.output, "");
}

TEST_F(PidInspectorTest, AMatchingSignalIsDelivered) {
    const auto sleeper = helper("echo ready; exec sleep 100", true);
    const Seen seen = inspect(sleeper->pid());
    const Finished done = run(signalArguments(seen, "15"));
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.output, "{\"pid\":" + std::to_string(seen.pid) + ",\"signal\":15,\"error\":0}\n");
    EXPECT_EQ(sleeper->wait(), 128 + SIGTERM);
}

TEST_F(PidInspectorTest, StopAndContinueUseTheirWireNumbers) {
    const auto sleeper = helper("echo ready; exec sleep 100", true);
    const Seen seen = inspect(sleeper->pid());
    EXPECT_EQ(run(signalArguments(seen, "17")).output, "{\"pid\":" + std::to_string(seen.pid) + ",\"signal\":17,\"error\":0}\n");
    EXPECT_TRUE(lumorra::testing::eventually([&] { return procState(sleeper->pid()) == 'T'; }));
    // The program's own answer names the stopped state by the platform's number.
    EXPECT_EQ(inspect(sleeper->pid()).status, 4);
    EXPECT_EQ(run(signalArguments(seen, "19")).output, "{\"pid\":" + std::to_string(seen.pid) + ",\"signal\":19,\"error\":0}\n");
    EXPECT_TRUE(lumorra::testing::eventually([&] { return procState(sleeper->pid()) != 'T'; }));
    EXPECT_TRUE(lumorra::testing::eventually([&] { return inspect(sleeper->pid()).status == 3; }));
}

TEST_F(PidInspectorTest, ASignalForAnotherProcessIsNotSent) {
    const auto sleeper = helper("echo ready; exec sleep 100", true);
    const Seen seen = inspect(sleeper->pid());
    Seen otherTime = seen;
    otherTime.usec = std::to_string((std::stol(seen.usec) + 1) % 1000000);
    Seen otherPid = seen;
    otherPid.audit[5] = std::to_string(seen.pid + 1);
    Seen otherSession = seen;
    otherSession.sid = getsid(0) == seen.sid + 1 ? seen.sid + 2 : seen.sid + 1;
    for (const Seen* wrong : {&otherTime, &otherPid, &otherSession}) {
        const Finished done = run(signalArguments(*wrong, "9"));
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.output, "{\"pid\":" + std::to_string(seen.pid) + ",\"signal\":9,\"error\":70}\n");
    }
    // Had a SIGKILL gone out, it would end the helper before this SIGTERM.
    ASSERT_EQ(run(signalArguments(seen, "15")).status, 0);
    EXPECT_EQ(sleeper->wait(), 128 + SIGTERM);
}

TEST_F(PidInspectorTest, AnotherUsersProcessIsNeverSignalled) {
    if (!testsRunAsRoot()) GTEST_SKIP() << "needs root";
    const auto rootSleeper = helper("echo ready; exec sleep 100", true, {});
    const Seen seen = inspect(rootSleeper->pid());
    const Finished done = run(signalArguments(seen, "9"));
    EXPECT_EQ(done.output, "{\"pid\":" + std::to_string(seen.pid) + ",\"signal\":9,\"error\":70}\n");
    kill(rootSleeper->pid(), SIGTERM);
    EXPECT_EQ(rootSleeper->wait(), 128 + SIGTERM);
}

TEST_F(PidInspectorTest, PeerReportsTheOtherEndOfASocketOnDescriptorThree) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ChildProcess::Options options = unprivileged();
    options.descriptor3 = pair[1];
    const Finished done = run({"peer"}, options);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.output, "{\"uid\":" + std::to_string(getuid()) + ",\"gid\":" + std::to_string(getgid()) + "}\n");
    close(pair[0]);
    close(pair[1]);

    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const int unconnected = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (const int descriptor : {-1, pipeEnds[0], unconnected}) {
        SCOPED_TRACE(descriptor);
        options.descriptor3 = descriptor;
        const Finished refused = run({"peer"}, options);
        EXPECT_EQ(refused.status, 78);
        EXPECT_EQ(refused.output, "");
        EXPECT_EQ(refused.error, "");
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(unconnected);
}

}  // namespace
}  // namespace lumorra::launchers::testing
