#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "LumorraCore/async/Clock.h"

namespace lumorra::core {

struct ProcessSpec {
    std::string executable;              // absolute path; run directly, never through a shell
    std::vector<std::string> arguments;  // argv[1...]; argv[0] is the executable
    std::optional<std::map<std::string, std::string>> environment;  // empty optional: inherit
    std::optional<std::string> workingDirectory;
    std::vector<std::uint8_t> standardInput;  // written, then closed
    bool nullInput = false;                   // standard input on /dev/null instead (standardInput unused)
    std::size_t outputLimit = 16u << 20;      // bytes kept per stream; the rest is read and dropped
    std::optional<Duration> timeout;  // then the child is killed (SIGKILL) and reaped
    // With a drain limit, `timeout` bounds the child's exit only; after the exit both streams are read
    // for at most this long more (a descendant may hold them open), and the result keeps what was read.
    std::optional<Duration> drainLimit;
    // On time-out or cancellation: SIGTERM first, and SIGKILL only when the child still runs this long after.
    std::optional<Duration> terminateGrace;
    Clock* clock = nullptr;  // the time-outs' clock (null: defaultClock())
};

struct ProcessResult {
    // The exit code; 128 + signal when a signal ended the child; 127 when it could not start.
    int status = 0;
    std::optional<int> signal;
    bool timedOut = false;
    std::string launchError;  // why it could not start (status 127)
    std::vector<std::uint8_t> standardOutput;
    std::vector<std::uint8_t> standardError;
    bool outputTruncated = false;
    bool errorTruncated = false;
};

// Starts the child and collects both output streams side by side (no pipe deadlock), on the
// caller's executor. A cancelled caller's child is killed and reaped before operation_aborted is
// thrown, and the caller's cancellation state stays cancelled, so a check after the run (a caller that
// caught the error) still sees the cancellation; no other failure throws.
asio::awaitable<ProcessResult> runProcess(ProcessSpec spec);

// The same run finished on the calling thread, on an event loop of its own: for blocking-pool threads,
// never the main context or a strand.
ProcessResult runProcessBlocking(ProcessSpec spec);

}  // namespace lumorra::core
