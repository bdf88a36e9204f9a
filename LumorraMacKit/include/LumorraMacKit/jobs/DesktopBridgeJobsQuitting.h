#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// The quit side of the app-owned desktop bridge jobs: what a quit would interrupt, the stop before
// the UI shell quits and the restore when the user stays.
class DesktopBridgeJobsQuitting {
public:
    struct QuitImpact {
        // The running agents, in the order their checks finished.
        std::vector<std::string> engines;
        // Whether every check gave an answer.
        bool complete = false;

        bool operator==(const QuitImpact&) const = default;
    };
    // A job that could not be handled: its subject (a label, or "services") and the phase ("inspect",
    // "stop", "busy").
    using FailureObserver = std::function<void(const std::string& subject, const std::string& phase)>;

    virtual ~DesktopBridgeJobsQuitting() = default;

    // Never fails.
    virtual boost::asio::awaitable<QuitImpact> quitImpact() = 0;
    // Stops the app-owned jobs, restoring them when that fails; true when they stopped. Blocks while
    // launchctl runs, so never on the main context.
    virtual bool shutdown(std::chrono::milliseconds timeout, FailureObserver onFailure) = 0;
    // Restores the jobs the last stop recorded. Blocks like shutdown. Never fails.
    virtual void cancelPreparedQuit(std::chrono::milliseconds timeout) = 0;
    // Abandons a restore that an earlier stop prepared. Any thread; never fails.
    virtual void invalidateQuitRecovery() noexcept = 0;
};

}  // namespace lumorra::mackit
