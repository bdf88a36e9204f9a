#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include "LumorraCore/async/Asio.h"

namespace lumorra::core {

struct SpawnedChildSpec {
    std::string executable;              // absolute path; run directly, never through a shell
    std::vector<std::string> arguments;  // argv[1...]
    std::optional<std::map<std::string, std::string>> environment;  // empty optional: inherit
    std::optional<std::string> workingDirectory;
    bool ownProcessGroup = true;  // the child leads a new process group
    bool pipeOutput = false;      // standard output into a pipe (readOutput); else the null device
    // Open descriptors the child's standard output and error go to (the caller keeps and closes them);
    // -1 is the null device. An output descriptor is ignored when the output is piped.
    int outputDescriptor = -1;
    int errorDescriptor = -1;
};

// A launched child whose end the caller awaits and which the caller may signal. Standard input is on
// the null device. A child still running when the handle goes is killed and reaped.
class SpawnedChild {
public:
    // Throws PosixError with the reason the child cannot start.
    static std::unique_ptr<SpawnedChild> spawn(const SpawnedChildSpec& spec);
    ~SpawnedChild();

    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    pid_t pid() const noexcept { return pid_; }
    bool leadsProcessGroup() const noexcept { return ownGroup_; }
    // The exit code, or 128 + the signal that ended it; set once the child has been reaped.
    std::optional<std::int32_t> exitStatus() const noexcept { return status_; }
    // The signal that ended the child, once reaped; none when it exited.
    std::optional<int> endingSignal() const noexcept { return signal_; }

    // Completes with the exit status when the child ends (at once when it has ended), on the caller's
    // executor. Cancellable; the child is left running then.
    asio::awaitable<std::int32_t> waitForExit();
    // Sends `signal` to the child's group when it leads one (the group may outlive its leader), else to
    // the child while it has not been reaped. Never reaches a recycled process id.
    void signalGroupOrChild(int signal);
    // The whole standard output, when piped; empty otherwise.
    asio::awaitable<std::vector<std::uint8_t>> readOutput();

private:
    SpawnedChild() = default;
    bool reap(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int output_ = -1;
    bool ownGroup_ = false;
    std::optional<std::int32_t> status_;
    std::optional<int> signal_;
};

}  // namespace lumorra::core
