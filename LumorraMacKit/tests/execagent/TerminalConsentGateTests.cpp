/*
 * Exercises the lock file that limits how often consent is asked for, and the check that the
 * caller is a foreground command of the front application. withPermit takes the lock, refuses if a
 * deadline is pending, records a new deadline, runs the prompt and then records the final one. The
 * fixture's ask runs that sequence with a fixed answer and notes what the file held while the
 * prompt was open. The terminal tests need real sessions and process groups, so onTerminal forks a
 * child for each check and hands the result back as its exit code.
 */
#include "LumorraMacKit/execagent/TerminalConsentGate.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/ShortestDecimal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace lumorra::mackit {
namespace {

using Consent = ExecAgentConsent;
// The quarter is exact in binary, so kNow + 60 is exactly 1767000060.25 and deadlines can be
// compared as text.
constexpr double kNow = 1'767'000'000.25;

class TerminalConsentGateTest : public ::testing::Test {
protected:
    // The folder has to be there first: the gate does not make it, and answers unavailable without
    // it.
    void SetUp() override { std::filesystem::create_directories(lock.parent_path()); }

    Consent ask(Consent answer, core::FileSystem& fs = core::FileSystem::system()) {
        return TerminalConsentGate::withPermit(
            lock, [this] { return now; },
            [this, answer] {
                ++prompts;
                // Read while the gate still holds its lock. An flock belongs to the open file
                // description, so opening and closing the file here does not drop it, as it would
                // a POSIX record lock.
                contentDuringPrompt = content();
                return answer;
            },
            fs);
    }
    // A missing file reads as an empty string.
    std::string content() const {
        std::ifstream file(lock);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the gate opens it.
    void write(const std::string& text) const { std::ofstream(lock) << text; }

    testing::TemporaryHome home;
    // Built from home, so it has to be declared after it.
    std::filesystem::path lock = home.path() / ".lumorra" / "terminal-consent.lock";
    double now = kNow;
    int prompts = 0;
    std::string contentDuringPrompt;
};

TEST_F(TerminalConsentGateTest, APromptLeavesACooldownUnlessItWasAllowed) {
    const std::pair<Consent, double> cases[] = {
        {Consent::allowed, 0}, {Consent::denied, 60}, {Consent::abandoned, 60}, {Consent::unavailable, 60}};
    for (const auto& [answer, cooldown] : cases) {
        // Without this the cooldown left by one answer would refuse the next.
        std::filesystem::remove(lock);
        prompts = 0;
        EXPECT_EQ(ask(answer), answer);
        EXPECT_EQ(prompts, 1);
        // The full cooldown is on file before the prompt appears, so a process that dies while
        // asking still holds off the next request. An approval then moves the deadline back to
        // now.
        EXPECT_EQ(contentDuringPrompt, core::shortestDecimal(kNow + 60));
        EXPECT_EQ(content(), core::shortestDecimal(kNow + cooldown));
        EXPECT_EQ(std::filesystem::status(lock).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // The allowed one's deadline has come, so the next request is shown.
    std::filesystem::remove(lock);
    // The second request is shown because a deadline equal to now is no longer pending; its denial
    // sets kNow + 60, which refuses the third. That makes two prompts for three requests.
    prompts = 0;
    ASSERT_EQ(ask(Consent::allowed), Consent::allowed);
    EXPECT_EQ(ask(Consent::denied), Consent::denied);
    EXPECT_EQ(ask(Consent::allowed), Consent::recentRequest);
    EXPECT_EQ(prompts, 2);
}

TEST_F(TerminalConsentGateTest, AFileThatIsNotPlainlyOursIsNeverUsed) {
    const std::filesystem::path target = home.path() / "target";
    // An ordinary empty file, so in the link cases it is the link that gets refused and not what
    // it leads to.
    std::ofstream(target) << "";
    const std::map<std::string, std::function<void()>> cases = {
        {"symbolic link", [&] { std::filesystem::create_symlink(target, lock); }},
        {"folder", [&] { std::filesystem::create_directory(lock); }},
        {"two links", [&] { std::filesystem::create_hard_link(target, lock); }},
        {"another owner", [&] {
             write("");
             if (::geteuid() == 0) ASSERT_EQ(::chown(lock.c_str(), 12345, 12345), 0);
             else ::chmod(lock.c_str(), 0);  // unopenable for a user who cannot give a file away
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        // remove_all takes away a symbolic link without following it, so target is still there for
        // the hard link.
        std::filesystem::remove_all(lock);
        make();
        EXPECT_EQ(ask(Consent::allowed), Consent::unavailable);
        EXPECT_EQ(prompts, 0);
    }
    // No folder for the file: nothing is made.
    std::filesystem::remove_all(lock.parent_path());
    EXPECT_EQ(ask(Consent::allowed), Consent::unavailable);
    EXPECT_FALSE(std::filesystem::exists(lock.parent_path()));
}

// A deadline refuses only if it is later than now and at most 60 s ahead, so a clock set back or a
// far-off value cannot block requests for long. The text must be a number and nothing else: a
// leading space, a newline or a trailing letter makes it count as no deadline.
TEST_F(TerminalConsentGateTest, OnlyAPendingDeadlineWithinTheCooldownRefuses) {
    const std::pair<std::string, bool> cases[] = {
        {core::shortestDecimal(kNow + 30), true},
        {core::shortestDecimal(kNow + 60), true},
        {core::shortestDecimal(kNow + 61), false},
        {core::shortestDecimal(kNow - 1), false},
        {core::shortestDecimal(kNow), false},
        {"inf", false},
        {"nan", false},
        {" " + core::shortestDecimal(kNow + 30), false},
        {core::shortestDecimal(kNow + 30) + "\n", false},
        {core::shortestDecimal(kNow + 30) + "x", false},
        {"\xff\xfe", false},
        {std::string(64, '0') + "1", false},
    };
    for (const auto& [text, refused] : cases) {
        SCOPED_TRACE(text);
        write(text);
        prompts = 0;
        EXPECT_EQ(ask(Consent::denied), refused ? Consent::recentRequest : Consent::denied);
        EXPECT_EQ(prompts, refused ? 0 : 1);
        // A refusal leaves the file as it was. Otherwise the old text is fully replaced, even the
        // 65 characters of the last case by a much shorter number.
        EXPECT_EQ(content(), refused ? text : core::shortestDecimal(kNow + 60));
    }
}

TEST_F(TerminalConsentGateTest, ADeadlineThatCannotBeRecordedMakesItUnavailable) {
    using core::FileOperation;
    // Operation, which call of it fails, and prompts shown. The first pwrite, ftruncate and fsync
    // record the deadline before the prompt, so a failure there shows nothing; the second ones
    // follow the answer, and a failure there turns even an approval into unavailable.
    const std::tuple<FileOperation, int, int> cases[] = {
        {FileOperation::pwrite, 1, 0}, {FileOperation::ftruncate, 1, 0}, {FileOperation::fsync, 1, 0},
        {FileOperation::pwrite, 2, 1}, {FileOperation::ftruncate, 2, 1}, {FileOperation::fsync, 2, 1},
        {FileOperation::read, 1, 0},   {FileOperation::flock, 1, 0},
    };
    for (const auto& [operation, occurrence, promptsShown] : cases) {
        SCOPED_TRACE(static_cast<int>(operation) * 10 + occurrence);
        std::filesystem::remove(lock);
        prompts = 0;
        // A new file system for each case, so that occurrences and closes are counted from zero.
        testing::FaultInjectingFileSystem fs;
        fs.inject({operation, occurrence, testing::Fault::fail});
        EXPECT_EQ(ask(Consent::allowed, fs), Consent::unavailable);
        EXPECT_EQ(prompts, promptsShown);
        // Released on every way out.
        EXPECT_EQ(fs.count(FileOperation::close), 1);
    }
}

// The child holds the prompt open between two pipes: a byte on ready says that the lock is taken,
// and a byte on release lets the child answer.
TEST_F(TerminalConsentGateTest, APromptOpenInAnotherProcessRefusesAtOnce) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs neither the remaining tests nor the destructor
    // that cleans up the shared temporary home.
    if (child == 0) {
        const Consent answer = TerminalConsentGate::withPermit(
            lock, [] { return kNow; },
            [&] {
                char byte = 1;
                (void)!::write(ready[1], &byte, 1);
                (void)!::read(release[0], &byte, 1);
                return Consent::denied;
            });
        ::_exit(answer == Consent::denied ? 0 : 1);
    }
    char byte = 0;
    // Blocks until the child is inside its prompt; asking earlier could win the lock instead.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    now = kNow + 10;
    EXPECT_EQ(ask(Consent::allowed), Consent::recentRequest);
    // The lock is what refuses: the recorded deadline lies too far ahead of this clock to count.
    now = kNow - 100;
    // At kNow - 100 the child's deadline of kNow + 60 is 160 s ahead, beyond the 60 s that count.
    EXPECT_EQ(ask(Consent::allowed), Consent::recentRequest);
    // Written only after both refusals, so a gate that waited for the lock would hang here rather
    // than pass.
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lock is free again, and now the child's denial refuses: 50 s of its cooldown are left.
    now = kNow + 10;
    EXPECT_EQ(ask(Consent::allowed), Consent::recentRequest);
    EXPECT_EQ(prompts, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Runs `body` in a child whose standard input and error are the slave of a fresh pseudo-terminal that
// is its controlling terminal; the child's exit code is body's answer (1 true, 0 false, 2 set-up failed).
int onTerminal(const std::function<bool()>& body, bool standardErrorElsewhere = false) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The master stays open in the child on purpose, since closing it would hang up the slave.
        // O_NOCTTY leaves the choice of controlling terminal to the ioctl below.
        const auto slaveOf = [] {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(2);
            const char* name = ::ptsname(master);
            return name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
        };
        // Only a session leader without a controlling terminal can take one, so setsid has to come
        // before TIOCSCTTY.
        if (::setsid() < 0) ::_exit(2);
        const int slave = slaveOf();
        if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(2);
        ::dup2(slave, 0);
        ::dup2(standardErrorElsewhere ? slaveOf() : slave, 2);
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    // A child that was killed gives -1, which matches none of the expected answers.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(TerminalConsentGate, OnlyAForegroundCommandUnderTheFrontApplicationIsInteractive) {
    // Taken before the fork; getpid inside the body would name the child itself.
    const pid_t self = ::getpid();  // the child's parent
    const auto front = [](std::optional<std::int32_t> pid) { return [pid] { return pid; }; };
    EXPECT_EQ(onTerminal([&] { return TerminalConsentGate::callerIsInteractive(front(self)); }), 1);
    // Further up: the chain goes through this test program's own parents.
    const std::int32_t grandparent = ::getppid();
    // Process 1 is not accepted as the front application, as the check with front(1) below shows.
    if (grandparent >= 2) {
        EXPECT_EQ(onTerminal([&] { return TerminalConsentGate::callerIsInteractive(front(grandparent)); }), 1);
    }
    EXPECT_EQ(onTerminal([&] { return TerminalConsentGate::callerIsInteractive(front(std::nullopt)); }), 0);
    EXPECT_EQ(onTerminal([&] { return TerminalConsentGate::callerIsInteractive(front(1)); }), 0);
    // Standard error is a terminal here too, but of a second pair that does not control the
    // session.
    EXPECT_EQ(onTerminal([&] { return TerminalConsentGate::callerIsInteractive(front(self)); }, true), 0);
    // Standard input a pipe.
    EXPECT_EQ(onTerminal([&] {
                  int pipes[2];
                  // A failed set-up answers true, so that it fails the expected 0 instead of
                  // passing for a refusal.
                  if (::pipe(pipes) != 0) return true;
                  ::dup2(pipes[0], 0);
                  return TerminalConsentGate::callerIsInteractive(front(self));
              }),
              0);
    // A background process group.
    EXPECT_EQ(onTerminal([&] {
                  // The front application is the grandchild's own parent, so the ancestor walk
                  // would succeed and only the background group can refuse.
                  const pid_t leader = ::getpid();
                  const pid_t grandchild = ::fork();
                  if (grandchild == 0) {
                      if (::setpgid(0, 0) != 0) ::_exit(2);
                      ::_exit(TerminalConsentGate::callerIsInteractive(front(leader)) ? 1 : 0);
                  }
                  int status = 0;
                  ::waitpid(grandchild, &status, 0);
                  // Exit code 2 from a failed setpgid also counts as true and so fails the test.
                  return WIFEXITED(status) && WEXITSTATUS(status) != 0;
              }),
              0);
}

TEST(TerminalConsentGate, TheAncestorWalkStopsAfterSixtyFourIdsOrAtACycle) {
    // A made-up chain above the real parent: ids 1000, 1001, ... with the front application at its end.
    const auto chain = [](std::int32_t frontPid, bool cycle) {
        return onTerminal([=] {
            const std::int32_t parent = ::getppid();
            const TerminalConsentGate::ParentPid parentPid = [=](std::int32_t pid) -> std::optional<std::int32_t> {
                if (pid == parent) return 1000;
                // The ids run from 1000 to 1005 and start over, so a front application at 1010 is
                // never reached.
                if (cycle && pid == 1005) return 1000;
                return pid + 1;
            };
            return TerminalConsentGate::callerIsInteractive([=] { return frontPid; }, parentPid);
        });
    };
    // The parent is the first id compared; 1000 + k the (k + 2)-th.
    EXPECT_EQ(chain(1000 + 62, false), 1);
    EXPECT_EQ(chain(1000 + 63, false), 0);
    EXPECT_EQ(chain(1000 + 10, true), 0);
    // A record that cannot be read ends the walk.
    EXPECT_EQ(onTerminal([] {
                  // The real parent is compared and does not match, and there is no next id to
                  // try.
                  return TerminalConsentGate::callerIsInteractive([] { return 1'000'000; },
                                                                  [](std::int32_t) { return std::nullopt; });
              }),
              0);
}

TEST(TerminalConsentGate, TheProcessTableNamesEachParent) {
    EXPECT_EQ(TerminalConsentGate::procParentPid(::getpid()), ::getppid());
    EXPECT_EQ(TerminalConsentGate::procParentPid(-5), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
