#pragma once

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

// This user's jobs, each started from its job file's "Program"/"ProgramArguments", at load when
// "RunAtLoad", again after each exit while "KeepAlive" but never sooner than "ThrottleInterval" (10 s
// unless given) after its last start. Everything runs on one executor; the children inherit standard
// output and error.
class LaunchSupervisor {
public:
    static constexpr int jobMissing = 113;
    static constexpr int badRequest = 64;
    static constexpr int badDomain = 125;
    static constexpr int badJobFile = 22;
    static constexpr int alreadyLoaded = 5;
    static constexpr core::Duration killDelay = std::chrono::seconds(5);
    static constexpr core::Duration defaultThrottle = std::chrono::seconds(10);

    LaunchSupervisor(core::asio::any_io_executor executor, core::Clock& clock = core::defaultClock());
    ~LaunchSupervisor();

    // One launchctl command: print, print-disabled, bootstrap, bootout, kickstart.
    core::asio::awaitable<Reply> handle(std::vector<std::string> arguments);
    // SIGTERM to every running child, then SIGKILL after the kill delay; returns once all have ended.
    core::asio::awaitable<void> stopAll();

    struct Job;

private:
    core::asio::awaitable<Reply> bootstrap(const std::filesystem::path& file);
    core::asio::awaitable<Reply> bootout(const std::string& label);
    Reply print(const std::string& label) const;
    Reply kickstart(const std::string& label);
    std::optional<std::string> labelIn(const std::string& target) const;
    void start(const std::shared_ptr<Job>& job);
    core::asio::awaitable<void> watch(std::shared_ptr<Job> job, pid_t pid, int pidfd);
    core::asio::awaitable<void> restartLater(std::shared_ptr<Job> job);
    core::asio::awaitable<void> stop(std::shared_ptr<Job> job);
    core::asio::awaitable<void> killLater(std::shared_ptr<Job> job, pid_t pid);

    core::asio::any_io_executor executor_;
    core::Clock* clock_;
    std::string domain_;
    std::map<std::string, std::shared_ptr<Job>> jobs_;
};

}  // namespace lumorra::launchd
