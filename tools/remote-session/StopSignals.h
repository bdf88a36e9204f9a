#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lumorra::tools {

// SIGTERM, SIGINT and SIGHUP as a request to stop: the first one is noted (`received()`) and handed to
// `onStop` on the watcher's own thread, so that the session ends the way a finished one does and takes
// everything it started with it. A second one, or a first one the session has not finished within
// `grace` of, runs `onForce` and ends the process by that signal. Made before any thread or child, so
// that no signal finds the process without its handlers; a child gets the default handling back at exec.
class StopSignals {
public:
    using Handler = std::function<void(int signal)>;

    StopSignals(std::chrono::milliseconds grace, Handler onStop, Handler onForce);
    // Ends the watcher and gives the signals their default handling back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    std::optional<int> received() const;
    // The session has ended: a signal from now on no longer forces anything (the caller ends the process).
    void finished();

private:
    void watch();
    void force(int signal);

    const std::chrono::milliseconds grace_;
    const Handler onStop_;
    const Handler onForce_;
    int readEnd_ = -1;
    mutable std::mutex mutex_;
    std::optional<int> received_;
    bool finished_ = false;
    std::thread watcher_;
};

}  // namespace lumorra::tools
