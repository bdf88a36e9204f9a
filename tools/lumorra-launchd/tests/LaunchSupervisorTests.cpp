/*
 * Runs the supervisor against real child processes and checks its answers, its restarts and what
 * it leaves alive. Job files are written into a temporary home, and a job shows that it started by
 * adding a line to a file there, which the tests count. Time is a clock moved by hand while
 * process exits arrive through the io_context, so a test waits for a condition with runUntil and
 * then advances the clock by an exact step. Where nothing should happen, the context is often
 * polled a number of times first, to give a wrong action the chance to show.
 */
#include "LaunchSupervisor.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace lumorra::launchd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The domain is built from the user's own id, since the supervisor refuses that of another user.
std::string domain() { return "gui/" + std::to_string(::getuid()); }

std::string jobFile(const std::string& label, const std::vector<std::string>& arguments, int throttle,
                    bool keepAlive = true) {
    std::string list;
    // The words go into the XML as they are, so a caller must write "&" as "&amp;"; the ">>" of
    // the test scripts may stand unescaped.
    for (const std::string& argument : arguments) list += "<string>" + argument + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>Label</key><string>" + label + "</string>"
           "<key>ProgramArguments</key><array>" + list + "</array>"
           "<key>KeepAlive</key>" + (keepAlive ? "<true/>" : "<false/>") +
           "<key>RunAtLoad</key><true/>"
           "<key>ThrottleInterval</key><integer>" + std::to_string(throttle) + "</integer></dict></plist>";
}

// Sends requests straight to the supervisor's handler, with no socket in between, and reads state
// back through the same commands a client would use.
class LaunchSupervisorTest : public ::testing::Test {
protected:
    LaunchSupervisorTest() { clock.attach(context); }

    Reply run(std::vector<std::string> arguments) {
        std::future<Reply> reply =
            boost::asio::co_spawn(context, supervisor.handle(std::move(arguments)), boost::asio::use_future);
        // The handler needs the context to run, so the future is polled with a zero wait while the
        // context is driven; blocking on it would hang this single thread.
        testing::runUntil(context, [&] { return reply.wait_for(0s) == std::future_status::ready; });
        return reply.get();
    }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const std::filesystem::path file = home.path() / name;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when its path is returned. The string is written by its length, so NUL bytes in
        // it reach the file.
        std::ofstream(file) << text;
        return file;
    }

    std::size_t starts() const {
        // A missing file reads as no lines, so the count is 0 before the first start.
        std::ifstream in(home.path() / "starts");
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    // A child that notes each start in <home>/starts and then waits.
    std::vector<std::string> child(const std::string& before = "") const {
        // The word after the script is its "$0", here the file to write to. exec puts sleep in the
        // shell's place under the same pid, so a signal to the job's pid reaches the process that
        // waits.
        return {"/bin/sh", "-c", before + "echo started >> \"$0\"; exec sleep 1000", (home.path() / "starts").string()};
    }

    std::optional<pid_t> pidOf(const std::string& label) {
        const Reply reply = run({"print", domain() + "/" + label});
        // None both for a job without a process and for an unknown label, as neither answer has
        // this line. The text is 7 characters long, and stol stops at the end of the number.
        const std::size_t at = reply.output.find("\tpid = ");
        if (at == std::string::npos) return std::nullopt;
        return static_cast<pid_t>(std::stol(reply.output.substr(at + 7)));
    }

    testing::TemporaryHome home;
    boost::asio::io_context context;
    testing::ManualClock clock;
    // Declared last, so it is destroyed before the clock and the context it refers to.
    LaunchSupervisor supervisor{context.get_executor(), clock};
};

TEST_F(LaunchSupervisorTest, PrintsAJobRunningThenWaitingAndUnknownLabelsAs113) {
    EXPECT_EQ(run({"print", domain() + "/ai.lumorra.remote-host"}).status, 113);
    const auto file = write("job.plist", jobFile("ai.lumorra.remote-host", child(), 5, false));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    // The bootstrap answer does not wait for the child's script, so the line in the file is what
    // shows that it got going.
    testing::runUntil(context, [&] { return starts() == 1; });
    const Reply running = run({"print", domain() + "/ai.lumorra.remote-host"});
    EXPECT_EQ(running.status, 0);
    EXPECT_TRUE(running.output.starts_with(domain() + "/ai.lumorra.remote-host = {\n\tpath = " + file.string() + "\n"))
        << running.output;
    EXPECT_NE(running.output.find("\n\tstate = running\n"), std::string::npos) << running.output;
    // The words are listed as the process gets them: "/bin/sh" stands once, although the parsed
    // job holds it twice, first as the file and then as argv[0].
    EXPECT_NE(running.output.find("\targuments = {\n\t\t/bin/sh\n\t\t-c\n"), std::string::npos) << running.output;
    // Loading the same label again has a status of its own and leaves the running job alone.
    EXPECT_EQ(run({"bootstrap", domain(), file.string()}).status, LaunchSupervisor::alreadyLoaded);

    // A job file that sets no variables has no "EnvironmentVariables" in its dictionary: absent means none.
    const nlohmann::json dictionary =
        nlohmann::json::parse(run({"dictionary", domain() + "/ai.lumorra.remote-host"}).output);
    EXPECT_FALSE(dictionary.contains("EnvironmentVariables")) << dictionary.dump();
    EXPECT_EQ(dictionary["Label"], "ai.lumorra.remote-host");

    ::kill(*pidOf("ai.lumorra.remote-host"), SIGKILL);
    // The exit is noticed while the context runs, so the pid goes from the answer some time after
    // the kill and not with it.
    testing::runUntil(context, [&] { return !pidOf("ai.lumorra.remote-host"); });
    const Reply waiting = run({"print", domain() + "/ai.lumorra.remote-host"});
    EXPECT_NE(waiting.output.find("\n\tstate = waiting\n"), std::string::npos) << waiting.output;
    // Not kept alive: no restart, whatever the time.
    clock.advance(60s);
    // The check itself drives the context, so a restart that had come due would have its chance to
    // appear.
    EXPECT_FALSE(pidOf("ai.lumorra.remote-host"));

    // A job that is waiting is still loaded, so it can be started by hand although nothing
    // restarts it by itself.
    EXPECT_EQ(run({"kickstart", domain() + "/ai.lumorra.remote-host"}).status, 0);
    testing::runUntil(context, [&] { return starts() == 2; });
    EXPECT_EQ(run({"bootout", domain() + "/ai.lumorra.remote-host"}).status, 0);
    // Listed until the process has gone, but it can no longer be started.
    EXPECT_EQ(run({"kickstart", domain() + "/ai.lumorra.remote-host"}).status, 113);
    // The answer turns to 113 once the killed process has been collected, which takes some turns
    // of the context.
    testing::runUntil(context, [&] { return run({"print", domain() + "/ai.lumorra.remote-host"}).status == 113; });
    EXPECT_EQ(run({"dictionary", domain() + "/ai.lumorra.remote-host"}).status, 113);
}

TEST_F(LaunchSupervisorTest, RestartsAKeptAliveJobNoSoonerThanItsThrottleAfterTheLastStart) {
    const auto file = write("job.plist", jobFile("job", child(), 5));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1; });
    // The throttle counts from the start and not from the exit: killed at 2 s, the job is due at 5
    // s. The steps below go to 4.999 s and then to 5 s.
    clock.advance(2s);
    ::kill(*pidOf("job"), SIGKILL);
    testing::runUntil(context, [&] { return !pidOf("job"); });
    clock.advance(2999ms);
    EXPECT_EQ(starts(), 1u);
    // Asking for the pid runs the context as well, so a restart that came too early would be seen.
    EXPECT_FALSE(pidOf("job"));
    clock.advance(1ms);
    // The pid is awaited too, because the next kill needs it.
    testing::runUntil(context, [&] { return starts() == 2 && pidOf("job").has_value(); });

    // Long after the last start, a crash restarts at once.
    clock.advance(30s);
    ::kill(*pidOf("job"), SIGKILL);
    // The second start was at 5 s and the clock now stands at 35 s, well past the 10 s at which
    // another start was allowed, so no further advance is needed.
    testing::runUntil(context, [&] { return starts() == 3; });
    EXPECT_EQ(run({"bootout", domain() + "/job"}).status, 0);
}

TEST_F(LaunchSupervisorTest, BootoutAnswersAtOnceAndKeepsAJobThatIgnoresSigtermListedUntilItIsKilled) {
    // An ignored signal stays ignored across exec, so the sleep that replaces the shell does not
    // react to SIGTERM either.
    const auto file = write("job.plist", jobFile("job", child("trap '' TERM; "), 5));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1; });
    // Kept for the probes below, which must ask about this very process after the supervisor has
    // stopped listing it.
    const pid_t pid = *pidOf("job");
    EXPECT_EQ(run({"bootout", domain() + "/job"}).status, 0);
    // The wait before the kill has to be on the clock before time moves; an advance made earlier
    // would not count towards its 5 seconds.
    testing::runUntil(context, [&] { return clock.pendingWaits() == 1; });
    clock.advance(4999ms);
    // At 4.999 s the kill is not due; the turns of the context would let one that came too soon
    // take effect.
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_EQ(run({"print", domain() + "/job"}).status, 0);
    // Signal 0 sends nothing and just tells whether the pid exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    // A second bootout meanwhile changes nothing.
    EXPECT_EQ(run({"bootout", domain() + "/job"}).status, 0);
    // Completes the 5 seconds. The second bootout has not begun them anew, or the job would still
    // be listed after this step.
    clock.advance(1ms);
    testing::runUntil(context, [&] { return run({"print", domain() + "/job"}).status == 113; });
    // A dead process that nobody has collected would still answer the probe, so this also shows
    // that the supervisor reaped it.
    EXPECT_NE(::kill(pid, 0), 0);
    // Gone for good: no restart although it was kept alive.
    clock.advance(60s);
    EXPECT_EQ(starts(), 1u);
}

// A job of the bridge supervisor's form: restarted only after a failure, its own environment and logs.
std::string seatJobFile(const std::string& label, const std::vector<std::string>& arguments, const std::string& logs) {
    std::string list;
    for (const std::string& argument : arguments) list += "<string>" + argument + "</string>";
    // SuccessfulExit false is the form that restarts after a failure alone. The throttle is 30
    // seconds, and both log files lie in the given folder.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>Label</key><string>" + label + "</string>"
           "<key>ProgramArguments</key><array>" + list + "</array>"
           "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"
           "<key>RunAtLoad</key><true/><key>ThrottleInterval</key><integer>30</integer>"
           "<key>EnvironmentVariables</key><dict><key>LUMORRA_JOB_WORD</key><string>seat</string></dict>"
           "<key>StandardOutPath</key><string>" + logs + "/out.log</string>"
           "<key>StandardErrorPath</key><string>" + logs + "/error.log</string></dict></plist>";
}

TEST_F(LaunchSupervisorTest, ASeatPolicyJobRestartsOnlyAfterAFailureWithItsEnvironmentAndLogs) {
    // Each start notes itself and exits with the status in "starts.status" (0 without that file); while
    // "starts.hold" exists a start waits instead, so a restart stays visible in the supervisor's own answers.
    const std::string script = "[ -e \"$0.hold\" ] &amp;&amp; exec sleep 1000; "
                               "echo \"$LUMORRA_JOB_WORD\"; echo oops >&amp;2; echo started >> \"$0\"; "
                               "exit $(cat \"$0.status\" 2>/dev/null || echo 0)";
    // This path is the script's "$0", so the status and hold files are its neighbours with a
    // suffix. The script writes "&amp;" for "&" because it is put into the XML unescaped.
    const fs::path startsFile = home.path() / "starts";
    // A status other than 0 makes the first run a failure.
    std::ofstream(home.path() / "starts.status") << "3";
    const auto file = write("seat.plist", seatJobFile("seat", {"/bin/sh", "-c", script, startsFile.string()}, home.path().string()));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    // The script ends by itself, so the job is awaited without a process and not caught while it
    // runs.
    testing::runUntil(context, [&] { return starts() == 1 && !pidOf("seat"); });
    // A failure restarts after the throttle; a clean exit leaves it stopped.
    fs::remove(home.path() / "starts.status");
    // Exactly the throttle, counted from the first start. The status file is gone by now, so this
    // second run falls back to 0 and exits cleanly.
    clock.advance(30s);
    testing::runUntil(context, [&] { return starts() == 2 && !pidOf("seat"); });
    // Gives the supervisor the turns in which it would set up a restart, so that the absence of a
    // pending wait means something.
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_EQ(clock.pendingWaits(), 0u) << "a restart is waiting for its throttle";
    // A wrong restart would now sleep instead of exiting at once, so the pid check below could not
    // miss it between two looks.
    std::ofstream(home.path() / "starts.hold") << "";
    // Four times the throttle, so a restart that was merely held back would be due.
    clock.advance(120s);
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_FALSE(pidOf("seat")) << "restarted after a clean exit";
    // Stopped is not unloaded: the job still has its entry.
    EXPECT_EQ(run({"print", domain() + "/seat"}).status, 0);

    std::ifstream out(home.path() / "out.log");
    std::stringstream text;
    text << out.rdbuf();
    // Two runs leave two lines, so a restart adds to the log instead of emptying it; the word
    // comes from the job's own environment.
    EXPECT_EQ(text.str(), "seat\nseat\n");
    std::ifstream error(home.path() / "error.log");
    std::stringstream errors;
    errors << error.rdbuf();
    EXPECT_EQ(errors.str(), "oops\noops\n");
    // The permissions must be 0600 exactly: the log is readable and writable by its owner and by
    // nobody else.
    EXPECT_EQ(fs::status(home.path() / "out.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LaunchSupervisorTest, TheDictionaryNamesTheJobAndItsProcessAndKickstartKillRestartsIt) {
    const auto file = write("seat.plist", seatJobFile("seat", child(), home.path().string()));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1 && pidOf("seat").has_value(); });
    const pid_t first = *pidOf("seat");
    const Reply dictionary = run({"dictionary", domain() + "/seat"});
    ASSERT_EQ(dictionary.status, 0);
    // The whole object is compared, so an extra key fails the test as a missing one does.
    // "ProgramArguments" holds the words as written in the job file, without the separate entry
    // for the program's file.
    const nlohmann::json expected = {{"Label", "seat"},
                                     {"Program", "/bin/sh"},
                                     {"ProgramArguments", child()},
                                     {"EnvironmentVariables", {{"LUMORRA_JOB_WORD", "seat"}}},
                                     {"PID", first}};
    EXPECT_EQ(nlohmann::json::parse(dictionary.output), expected);

    // A plain kickstart of a running job changes nothing; with -k it runs a new process at once.
    EXPECT_EQ(run({"kickstart", domain() + "/seat"}).status, 0);
    EXPECT_EQ(pidOf("seat"), first);
    // No time passes in this test, so the new process has to come without waiting out the 30
    // second throttle.
    EXPECT_EQ(run({"kickstart", "-k", domain() + "/seat"}).status, 0);
    testing::runUntil(context, [&] { return starts() == 2 && pidOf("seat").has_value(); });
    EXPECT_NE(*pidOf("seat"), first);
    // The old process must be gone and collected, not just replaced in the listing.
    EXPECT_NE(::kill(first, 0), 0);
    EXPECT_EQ(run({"kickstart", "-k", domain() + "/other"}).status, 113);
    EXPECT_EQ(run({"bootout", domain() + "/seat"}).status, 0);
}

// The live processes of a process group, read from /proc (a zombie has ended).
std::set<pid_t> groupMembers(pid_t group) {
    std::set<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read; the text is then empty, no
        // parenthesis is found and the entry is skipped.
        std::ifstream in(entry.path() / "stat");
        std::string text;
        std::getline(in, text);
        // The command name stands in parentheses and may itself hold spaces or a ")", so the
        // fields are counted from the last one: "42 (a) b) S 1 40" leaves "S 1 40", that is state
        // S, parent 1 and group 40.
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(text.substr(end + 2));
        char state = 0;
        pid_t parent = 0;
        pid_t pgrp = 0;
        if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') members.insert(std::stoi(name));
    }
    return members;
}

// A job whose process starts a child that starts a grandchild; both of them ignore SIGTERM.
class ProcessGroupTest : public LaunchSupervisorTest {
protected:
    std::string groupJob(bool abandon) {
        const fs::path middle = home.path() / "middle.sh";
        // The middle shell puts the grandchild in the background and waits for it. "$$" is the
        // grandchild's own pid, which the exec keeps, so the file names the process that goes on
        // sleeping.
        std::ofstream(middle) << "trap '' TERM\n/bin/sh -c 'trap \"\" TERM; echo $$ > " << (home.path() / "grandchild").string()
                              << "; exec sleep 1000' &\nwait\n";
        // The job's own shell does not ignore SIGTERM, so the leader can end while the rest of its
        // group is still alive.
        const std::string script = "/bin/sh " + middle.string() + " &amp; echo started >> " +
                                   (home.path() / "starts").string() + "; exec sleep 1000";
        std::string file = jobFile("group", {"/bin/sh", "-c", script}, 1, false);
        // The last "</dict>" closes the outermost dictionary, so the key becomes one of the job's
        // own.
        if (abandon) file.insert(file.rfind("</dict>"), "<key>AbandonProcessGroup</key><true/>");
        return write("group.plist", file).string();
    }

    // Loads the job and waits until its grandchild runs; the job's pid, which is its group's id.
    pid_t started(bool abandon = false) {
        // An ASSERT would not compile here, since it returns without a value and this function
        // returns a pid.
        EXPECT_EQ(run({"bootstrap", domain(), groupJob(abandon)}).status, 0);
        // Both marks are needed: the leader writes its line without waiting for the processes it
        // has put in the background.
        testing::runUntil(context, [&] { return starts() == 1 && grandchild() > 0; });
        const pid_t leader = pidOf("group").value_or(-1);
        // Makes sure that the grandchild is in the group to begin with; otherwise an empty group
        // later would say nothing about it.
        EXPECT_TRUE(groupMembers(leader).contains(grandchild()));
        return leader;
    }

    pid_t grandchild() const {
        std::ifstream in(home.path() / "grandchild");
        pid_t pid = 0;
        // The shell creates the file before it writes the number, so an empty file is possible and
        // counts as not there yet, as a missing one does.
        return in >> pid ? pid : 0;
    }
};

TEST_F(ProcessGroupTest, NoProcessOfTheJobsGroupOutlivesABootoutAKickstartOrACrash) {
    const struct {
        const char* how;
        std::function<void(pid_t)> end;
    } ways[] = {
        {"bootout", [this](pid_t) { EXPECT_EQ(run({"bootout", domain() + "/group"}).status, 0); }},
        {"kickstart -k", [this](pid_t) { EXPECT_EQ(run({"kickstart", "-k", domain() + "/group"}).status, 0); }},
        {"crash", [](pid_t leader) { ::kill(leader, SIGKILL); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // The marks of the round before would satisfy the waits in started() at once and give the
        // pid of a process that has ended.
        fs::remove(home.path() / "starts");
        fs::remove(home.path() / "grandchild");
        const pid_t leader = started();
        // Stops the test when no pid was found: started() gives -1 then, and a kill of -1 would
        // reach every process this user may signal.
        ASSERT_GT(leader, 0);
        way.end(leader);
        // The clock is not moved here, so the processes that ignore SIGTERM have to go without a
        // timed wait running out.
        testing::runUntil(context, [&] { return groupMembers(leader).empty(); });
        // After a bootout or a crash there is no pid, after kickstart -k a new one; either differs
        // from the old leader.
        EXPECT_NE(pidOf("group"), leader);
        // The status is not checked, because the label may already be gone in the round that began
        // with a bootout.
        run({"bootout", domain() + "/group"});
        // The next round loads the same label, which would be refused while this one is still
        // listed.
        testing::runUntil(context, [&] { return run({"print", domain() + "/group"}).status == 113; });
    }
}

TEST_F(ProcessGroupTest, AJobThatAbandonsItsGroupLeavesItsChildrenRunning) {
    const pid_t leader = started(true);
    ::kill(leader, SIGKILL);
    testing::runUntil(context, [&] { return !pidOf("group"); });
    // Gives the supervisor time to clean up after the leader, which is when it would signal the
    // rest of the group.
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_EQ(::kill(grandchild(), 0), 0);
    ::kill(-leader, SIGKILL);
    // The negative pid above addressed the whole group, so the children that were left running do
    // not outlast the test.
    EXPECT_EQ(run({"bootout", domain() + "/group"}).status, 0);
}

TEST_F(LaunchSupervisorTest, ADisabledLabelIsListedAndRefusesBootstrapUntilEnabled) {
    const auto file = write("seat.plist", seatJobFile("seat", child(), home.path().string()));
    // The label need not be loaded: the switch is kept for the label and not for a job.
    EXPECT_EQ(run({"disable", domain() + "/seat"}).status, 0);
    EXPECT_EQ(run({"enable", domain() + "/other"}).status, 0);
    // An enabled label is listed too, with false, and the names come in sorted order although
    // "seat" was switched first.
    EXPECT_EQ(run({"print-disabled", domain()}),
              (Reply{0, "disabled services = {\n\t\"other\" => false\n\t\"seat\" => true\n}\n"}));
    EXPECT_EQ(run({"bootstrap", domain(), file.string()}).status, LaunchSupervisor::serviceDisabled);
    // The refused bootstrap has left nothing behind under this label.
    EXPECT_EQ(run({"print", domain() + "/seat"}).status, 113);
    EXPECT_EQ(run({"enable", domain() + "/seat"}).status, 0);
    EXPECT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1; });
    // Disabling a loaded job leaves it running, as launchd does.
    EXPECT_EQ(run({"disable", domain() + "/seat"}).status, 0);
    EXPECT_TRUE(pidOf("seat").has_value());
    EXPECT_EQ(run({"bootout", domain() + "/seat"}).status, 0);
}

TEST_F(LaunchSupervisorTest, AVariableNameHoldingANulRefusesTheFileAsTheAppsReadersDo) {
    // {Label: "nul-name", Program: "/bin/true", EnvironmentVariables: {"é", NUL, "B": "v"}} as a binary list, the
    // name in UTF-16: the library's own read of a key that holds a NUL asserts, and its lookups would take the
    // name cut at the NUL for another.
    using namespace std::string_literals;
    // The s suffix takes the length from the literal, so the NUL bytes inside it do not end the
    // string early.
    const auto file = write("nul-name.plist",
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x07\x08\x5f\x10\x14\x45\x6e\x76\x69\x72\x6f\x6e\x6d"
        "\x65\x6e\x74\x56\x61\x72\x69\x61\x62\x6c\x65\x73\x55\x4c\x61\x62\x65\x6c\x57\x50\x72\x6f\x67\x72\x61\x6d"
        "\xd1\x05\x06\x63\x00\xe9\x00\x00\x00\x42\x51\x76\x58\x6e\x75\x6c\x2d\x6e\x61\x6d\x65\x59\x2f\x62\x69\x6e"
        "\x2f\x74\x72\x75\x65\x08\x0f\x26\x2c\x34\x37\x3e\x40\x49\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00"
        "\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x53"s);
    EXPECT_EQ(run({"bootstrap", domain(), file.string()}).status, LaunchSupervisor::badJobFile);
    // A refused file must not leave an entry under the label it names.
    EXPECT_EQ(run({"print", domain() + "/nul-name"}).status, 113);
    EXPECT_EQ(starts(), 0u);
}

TEST_F(LaunchSupervisorTest, RefusesOtherDomainsBadFilesAndUnknownCommands) {
    // Any id but the user's own will do; no such user has to exist.
    const std::string other = "gui/" + std::to_string(::getuid() + 1);
    const auto good = write("job.plist", jobFile("job", child(), 5));
    // "sh" would be found through PATH in a shell, but a job's program has to be an absolute path.
    const auto relative = write("relative.plist", jobFile("job", {"sh", "-c", "true"}, 5));
    const auto broken = write("broken.plist", "<plist><dict><key>Label</key>");
    const auto unlabelled = write("unlabelled.plist", "<plist version=\"1.0\"><dict><key>Program</key><string>/bin/true</string></dict></plist>");
    // A text holding a NUL byte, wherever it stands, refuses the file (the library's plain string read
    // would end the process).
    using namespace std::string_literals;
    // Left open after the label, so that the next files can each add their own keys and close it.
    // The s suffix matters in each of them, as a plain literal would end at its NUL.
    const std::string labelled = "<plist version=\"1.0\"><dict><key>Label</key><string>nul</string>"s;
    const auto nulProgram = write("nul-program.plist", labelled + "<key>Program</key><string>/bin/a\0b</string></dict></plist>"s);
    const auto nulArgument = write("nul-argument.plist", labelled + "<key>ProgramArguments</key><array><string>/bin/true</string>"
                                                                  "<string>a\0b</string></array></dict></plist>"s);
    const auto nulEnvironment = write("nul-environment.plist", labelled + "<key>Program</key><string>/bin/true</string>"
                                                                        "<key>EnvironmentVariables</key><dict><key>A</key>"
                                                                        "<string>a\0b</string></dict></dict></plist>"s);
    const auto nulLabel = write("nul-label.plist", "<plist version=\"1.0\"><dict><key>Label</key><string>a\0b</string>"
                                                   "<key>Program</key><string>/bin/true</string></dict></plist>"s);
    // One request and the status it must get. Several are wrong in a single respect, such as a
    // good file in another user's domain, so the status shows which rule refused them.
    struct Case {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"print", other + "/job"}, LaunchSupervisor::badDomain},
        {{"print-disabled", other}, LaunchSupervisor::badDomain},
        {{"bootstrap", other, good.string()}, LaunchSupervisor::badDomain},
        {{"bootstrap", domain(), "job.plist"}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), (home.path() / "absent.plist").string()}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), relative.string()}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), broken.string()}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), unlabelled.string()}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), nulProgram.string()}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), nulArgument.string()}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), nulEnvironment.string()}, LaunchSupervisor::badJobFile},
        {{"bootstrap", domain(), nulLabel.string()}, LaunchSupervisor::badJobFile},
        {{"print", domain() + "/"}, LaunchSupervisor::badDomain},
        {{"disable", other + "/job"}, LaunchSupervisor::badDomain},
        {{"kickstart", "-x", domain() + "/job"}, LaunchSupervisor::badRequest},
        {{"load", good.string()}, LaunchSupervisor::badRequest},
        {{}, LaunchSupervisor::badRequest},
    };
    // The arguments are printed with a failure, since the statuses alone would not tell which case
    // it was.
    for (const Case& c : cases) EXPECT_EQ(run(c.arguments).status, c.status) << ::testing::PrintToString(c.arguments);
    // The refused disable in the cases has left no entry in the list.
    EXPECT_EQ(run({"print-disabled", domain()}), (Reply{0, "disabled services = {\n}\n"}));
    // None of the files, the good one included, has led to a start.
    EXPECT_EQ(starts(), 0u);
}

}  // namespace
}  // namespace lumorra::launchd
