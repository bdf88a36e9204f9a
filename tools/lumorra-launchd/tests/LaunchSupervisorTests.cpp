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
#include <sstream>

namespace lumorra::launchd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string domain() { return "gui/" + std::to_string(::getuid()); }

std::string jobFile(const std::string& label, const std::vector<std::string>& arguments, int throttle,
                    bool keepAlive = true) {
    std::string list;
    for (const std::string& argument : arguments) list += "<string>" + argument + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>Label</key><string>" + label + "</string>"
           "<key>ProgramArguments</key><array>" + list + "</array>"
           "<key>KeepAlive</key>" + (keepAlive ? "<true/>" : "<false/>") +
           "<key>RunAtLoad</key><true/>"
           "<key>ThrottleInterval</key><integer>" + std::to_string(throttle) + "</integer></dict></plist>";
}

class LaunchSupervisorTest : public ::testing::Test {
protected:
    LaunchSupervisorTest() { clock.attach(context); }

    Reply run(std::vector<std::string> arguments) {
        std::future<Reply> reply =
            boost::asio::co_spawn(context, supervisor.handle(std::move(arguments)), boost::asio::use_future);
        testing::runUntil(context, [&] { return reply.wait_for(0s) == std::future_status::ready; });
        return reply.get();
    }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const std::filesystem::path file = home.path() / name;
        std::ofstream(file) << text;
        return file;
    }

    std::size_t starts() const {
        std::ifstream in(home.path() / "starts");
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    // A child that notes each start in <home>/starts and then waits.
    std::vector<std::string> child(const std::string& before = "") const {
        return {"/bin/sh", "-c", before + "echo started >> \"$0\"; exec sleep 1000", (home.path() / "starts").string()};
    }

    std::optional<pid_t> pidOf(const std::string& label) {
        const Reply reply = run({"print", domain() + "/" + label});
        const std::size_t at = reply.output.find("\tpid = ");
        if (at == std::string::npos) return std::nullopt;
        return static_cast<pid_t>(std::stol(reply.output.substr(at + 7)));
    }

    testing::TemporaryHome home;
    boost::asio::io_context context;
    testing::ManualClock clock;
    LaunchSupervisor supervisor{context.get_executor(), clock};
};

TEST_F(LaunchSupervisorTest, PrintsAJobRunningThenWaitingAndUnknownLabelsAs113) {
    EXPECT_EQ(run({"print", domain() + "/ai.lumorra.remote-host"}).status, 113);
    const auto file = write("job.plist", jobFile("ai.lumorra.remote-host", child(), 5, false));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1; });
    const Reply running = run({"print", domain() + "/ai.lumorra.remote-host"});
    EXPECT_EQ(running.status, 0);
    EXPECT_TRUE(running.output.starts_with(domain() + "/ai.lumorra.remote-host = {\n\tpath = " + file.string() + "\n"))
        << running.output;
    EXPECT_NE(running.output.find("\n\tstate = running\n"), std::string::npos) << running.output;
    EXPECT_NE(running.output.find("\targuments = {\n\t\t/bin/sh\n\t\t-c\n"), std::string::npos) << running.output;
    EXPECT_EQ(run({"bootstrap", domain(), file.string()}).status, LaunchSupervisor::alreadyLoaded);

    // A job file that sets no variables has no "EnvironmentVariables" in its dictionary: absent means none.
    const nlohmann::json dictionary =
        nlohmann::json::parse(run({"dictionary", domain() + "/ai.lumorra.remote-host"}).output);
    EXPECT_FALSE(dictionary.contains("EnvironmentVariables")) << dictionary.dump();
    EXPECT_EQ(dictionary["Label"], "ai.lumorra.remote-host");

    ::kill(*pidOf("ai.lumorra.remote-host"), SIGKILL);
    testing::runUntil(context, [&] { return !pidOf("ai.lumorra.remote-host"); });
    const Reply waiting = run({"print", domain() + "/ai.lumorra.remote-host"});
    EXPECT_NE(waiting.output.find("\n\tstate = waiting\n"), std::string::npos) << waiting.output;
    // Not kept alive: no restart, whatever the time.
    clock.advance(60s);
    EXPECT_FALSE(pidOf("ai.lumorra.remote-host"));

    EXPECT_EQ(run({"kickstart", domain() + "/ai.lumorra.remote-host"}).status, 0);
    testing::runUntil(context, [&] { return starts() == 2; });
    EXPECT_EQ(run({"bootout", domain() + "/ai.lumorra.remote-host"}).status, 0);
    // Listed until the process has gone, but it can no longer be started.
    EXPECT_EQ(run({"kickstart", domain() + "/ai.lumorra.remote-host"}).status, 113);
    testing::runUntil(context, [&] { return run({"print", domain() + "/ai.lumorra.remote-host"}).status == 113; });
    EXPECT_EQ(run({"dictionary", domain() + "/ai.lumorra.remote-host"}).status, 113);
}

TEST_F(LaunchSupervisorTest, RestartsAKeptAliveJobNoSoonerThanItsThrottleAfterTheLastStart) {
    const auto file = write("job.plist", jobFile("job", child(), 5));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1; });
    clock.advance(2s);
    ::kill(*pidOf("job"), SIGKILL);
    testing::runUntil(context, [&] { return !pidOf("job"); });
    clock.advance(2999ms);
    EXPECT_EQ(starts(), 1u);
    EXPECT_FALSE(pidOf("job"));
    clock.advance(1ms);
    testing::runUntil(context, [&] { return starts() == 2 && pidOf("job").has_value(); });

    // Long after the last start, a crash restarts at once.
    clock.advance(30s);
    ::kill(*pidOf("job"), SIGKILL);
    testing::runUntil(context, [&] { return starts() == 3; });
    EXPECT_EQ(run({"bootout", domain() + "/job"}).status, 0);
}

TEST_F(LaunchSupervisorTest, BootoutAnswersAtOnceAndKeepsAJobThatIgnoresSigtermListedUntilItIsKilled) {
    const auto file = write("job.plist", jobFile("job", child("trap '' TERM; "), 5));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1; });
    const pid_t pid = *pidOf("job");
    EXPECT_EQ(run({"bootout", domain() + "/job"}).status, 0);
    testing::runUntil(context, [&] { return clock.pendingWaits() == 1; });
    clock.advance(4999ms);
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_EQ(run({"print", domain() + "/job"}).status, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    // A second bootout meanwhile changes nothing.
    EXPECT_EQ(run({"bootout", domain() + "/job"}).status, 0);
    clock.advance(1ms);
    testing::runUntil(context, [&] { return run({"print", domain() + "/job"}).status == 113; });
    EXPECT_NE(::kill(pid, 0), 0);
    // Gone for good: no restart although it was kept alive.
    clock.advance(60s);
    EXPECT_EQ(starts(), 1u);
}

// A job of the bridge supervisor's form: restarted only after a failure, its own environment and logs.
std::string seatJobFile(const std::string& label, const std::vector<std::string>& arguments, const std::string& logs) {
    std::string list;
    for (const std::string& argument : arguments) list += "<string>" + argument + "</string>";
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
    // Each start notes itself and exits with the status in "starts.status" (0 without that file).
    const std::string script = "echo \"$LUMORRA_JOB_WORD\"; echo oops >&amp;2; echo started >> \"$0\"; "
                               "exit $(cat \"$0.status\" 2>/dev/null || echo 0)";
    const fs::path startsFile = home.path() / "starts";
    std::ofstream(home.path() / "starts.status") << "3";
    const auto file = write("seat.plist", seatJobFile("seat", {"/bin/sh", "-c", script, startsFile.string()}, home.path().string()));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1 && !pidOf("seat"); });
    // A failure restarts after the throttle; a clean exit leaves it stopped.
    fs::remove(home.path() / "starts.status");
    clock.advance(30s);
    testing::runUntil(context, [&] { return starts() == 2 && !pidOf("seat"); });
    clock.advance(120s);
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(run({"print", domain() + "/seat"}).status, 0);

    std::ifstream out(home.path() / "out.log");
    std::stringstream text;
    text << out.rdbuf();
    EXPECT_EQ(text.str(), "seat\nseat\n");
    std::ifstream error(home.path() / "error.log");
    std::stringstream errors;
    errors << error.rdbuf();
    EXPECT_EQ(errors.str(), "oops\noops\n");
    EXPECT_EQ(fs::status(home.path() / "out.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LaunchSupervisorTest, TheDictionaryNamesTheJobAndItsProcessAndKickstartKillRestartsIt) {
    const auto file = write("seat.plist", seatJobFile("seat", child(), home.path().string()));
    ASSERT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1 && pidOf("seat").has_value(); });
    const pid_t first = *pidOf("seat");
    const Reply dictionary = run({"dictionary", domain() + "/seat"});
    ASSERT_EQ(dictionary.status, 0);
    const nlohmann::json expected = {{"Label", "seat"},
                                     {"Program", "/bin/sh"},
                                     {"ProgramArguments", child()},
                                     {"EnvironmentVariables", {{"LUMORRA_JOB_WORD", "seat"}}},
                                     {"PID", first}};
    EXPECT_EQ(nlohmann::json::parse(dictionary.output), expected);

    // A plain kickstart of a running job changes nothing; with -k it runs a new process at once.
    EXPECT_EQ(run({"kickstart", domain() + "/seat"}).status, 0);
    EXPECT_EQ(pidOf("seat"), first);
    EXPECT_EQ(run({"kickstart", "-k", domain() + "/seat"}).status, 0);
    testing::runUntil(context, [&] { return starts() == 2 && pidOf("seat").has_value(); });
    EXPECT_NE(*pidOf("seat"), first);
    EXPECT_NE(::kill(first, 0), 0);
    EXPECT_EQ(run({"kickstart", "-k", domain() + "/other"}).status, 113);
    EXPECT_EQ(run({"bootout", domain() + "/seat"}).status, 0);
}

TEST_F(LaunchSupervisorTest, ADisabledLabelIsListedAndRefusesBootstrapUntilEnabled) {
    const auto file = write("seat.plist", seatJobFile("seat", child(), home.path().string()));
    EXPECT_EQ(run({"disable", domain() + "/seat"}).status, 0);
    EXPECT_EQ(run({"enable", domain() + "/other"}).status, 0);
    EXPECT_EQ(run({"print-disabled", domain()}),
              (Reply{0, "disabled services = {\n\t\"other\" => false\n\t\"seat\" => true\n}\n"}));
    EXPECT_EQ(run({"bootstrap", domain(), file.string()}).status, LaunchSupervisor::serviceDisabled);
    EXPECT_EQ(run({"print", domain() + "/seat"}).status, 113);
    EXPECT_EQ(run({"enable", domain() + "/seat"}).status, 0);
    EXPECT_EQ(run({"bootstrap", domain(), file.string()}).status, 0);
    testing::runUntil(context, [&] { return starts() == 1; });
    // Disabling a loaded job leaves it running, as launchd does.
    EXPECT_EQ(run({"disable", domain() + "/seat"}).status, 0);
    EXPECT_TRUE(pidOf("seat").has_value());
    EXPECT_EQ(run({"bootout", domain() + "/seat"}).status, 0);
}

TEST_F(LaunchSupervisorTest, RefusesOtherDomainsBadFilesAndUnknownCommands) {
    const std::string other = "gui/" + std::to_string(::getuid() + 1);
    const auto good = write("job.plist", jobFile("job", child(), 5));
    const auto relative = write("relative.plist", jobFile("job", {"sh", "-c", "true"}, 5));
    const auto broken = write("broken.plist", "<plist><dict><key>Label</key>");
    const auto unlabelled = write("unlabelled.plist", "<plist version=\"1.0\"><dict><key>Program</key><string>/bin/true</string></dict></plist>");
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
        {{"print", domain() + "/"}, LaunchSupervisor::badDomain},
        {{"disable", other + "/job"}, LaunchSupervisor::badDomain},
        {{"kickstart", "-x", domain() + "/job"}, LaunchSupervisor::badRequest},
        {{"load", good.string()}, LaunchSupervisor::badRequest},
        {{}, LaunchSupervisor::badRequest},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.arguments).status, c.status) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(run({"print-disabled", domain()}), (Reply{0, "disabled services = {\n}\n"}));
    EXPECT_EQ(starts(), 0u);
}

}  // namespace
}  // namespace lumorra::launchd
