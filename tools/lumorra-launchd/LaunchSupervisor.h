#pragma once

#include "LaunchdJobFile.h"
#include "LaunchdSocket.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::launchd {

// This user's jobs, each started from its job file's "Program"/"ProgramArguments" with its
// "EnvironmentVariables" over the supervisor's own, at load when "RunAtLoad", again after an exit that
// "KeepAlive" asks for (true: every exit; {SuccessfulExit: false}: a crash or non-zero status only) but
// never sooner than "ThrottleInterval" (10 s unless given) after its last start. Standard output and error
// go to "StandardOutPath"/"StandardErrorPath" when given, else to the supervisor's. Each job leads its
// own session and process group: stopping it signals the whole group, and when the job's process ends
// whatever is left of its group is killed, unless the job file sets "AbandonProcessGroup". A booted-out
// job stays listed until its process has ended. Disabled labels are kept for the supervisor's life and
// refuse "bootstrap". Everything runs on one executor.
class LaunchSupervisor {
public:
    static constexpr int jobMissing = 113;
    static constexpr int badRequest = 64;
    static constexpr int badDomain = 125;
    static constexpr int badJobFile = 22;
    static constexpr int alreadyLoaded = 5;
    static constexpr int serviceDisabled = 119;
    static constexpr core::Duration killDelay = std::chrono::seconds(5);
    static constexpr core::Duration defaultThrottle = LaunchdJobFile::defaultThrottle;

    LaunchSupervisor(core::asio::any_io_executor executor, core::Clock& clock = core::defaultClock());
    ~LaunchSupervisor();

    // One launchctl command: print, print-disabled, dictionary (the job as a JSON object), bootstrap,
    // bootout, kickstart [-k], enable, disable.
    core::asio::awaitable<Reply> handle(std::vector<std::string> arguments);
    // SIGTERM to every running job's group, then SIGKILL after the kill delay; returns once all have ended.
    core::asio::awaitable<void> stopAll();

    struct Job;

private:
    core::asio::awaitable<Reply> bootstrap(const std::filesystem::path& file);
    Reply print(const std::string& label) const;
    Reply printDisabled() const;
    Reply dictionary(const std::string& label) const;
    Reply kickstart(const std::string& label, bool killRunning);
    Reply bootout(const std::string& label);
    std::optional<std::string> labelIn(const std::string& target) const;
    void start(const std::shared_ptr<Job>& job);
    core::asio::awaitable<void> watch(std::shared_ptr<Job> job, pid_t pid, int pidfd);
    core::asio::awaitable<void> restartLater(std::shared_ptr<Job> job);
    // Asks the running child to end (SIGKILL after the kill delay).
    void terminate(const std::shared_ptr<Job>& job);
    void forget(const std::shared_ptr<Job>& job);
    core::asio::awaitable<void> killLater(std::shared_ptr<Job> job, pid_t pid);

    core::asio::any_io_executor executor_;
    core::Clock* clock_;
    std::string domain_;
    std::map<std::string, std::shared_ptr<Job>> jobs_;
    // Labels whose last word was "disable" (true) or "enable" (false).
    std::map<std::string, bool> disabled_;
};

}  // namespace lumorra::launchd
