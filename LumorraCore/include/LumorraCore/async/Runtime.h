#pragma once

#include <array>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "LumorraCore/async/Asio.h"

namespace lumorra::core {

// The process's three execution contexts:
// - main: the main io_context, run by whoever calls run() (the process's main thread);
// - workers: the pool that actors' strands run on;
// - blocking: a separate pool for work that blocks (large file IO, hashing, blocking child APIs).
// Each pool is an io_context run by N threads; with zero threads nothing runs it but the caller,
// which is how tests drive everything from the test thread (see testing/ManualClock.h).
class Runtime {
public:
    Runtime();  // workers: one per hardware thread (at least 2); blocking: 4
    Runtime(unsigned workerThreads, unsigned blockingThreads);
    ~Runtime();  // stops every context and joins the pool threads (never the calling thread)

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor main() { return main_.get_executor(); }
    asio::any_io_executor workers() { return workers_.get_executor(); }
    asio::any_io_executor blocking() { return blocking_.get_executor(); }

    asio::io_context& mainContext() { return main_; }
    asio::io_context& workerContext() { return workers_; }
    asio::io_context& blockingContext() { return blocking_; }
    std::array<asio::io_context*, 3> contexts() { return {&main_, &workers_, &blocking_}; }

    // Runs the main context on the calling thread until stop().
    void run();
    void stop();

private:
    // Lets the destructor shut all three down before destroying any: pending work of one context
    // (a coroutine frame, a strand) refers to the others.
    class Context : public asio::io_context {
    public:
        using asio::io_context::io_context;
        using asio::io_context::destroy;
        using asio::io_context::shutdown;
    };
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
    void startPool(asio::io_context& context, unsigned threads);

    Context main_{1};
    Context workers_;
    Context blocking_;
    std::optional<Guard> mainGuard_;
    std::optional<Guard> workersGuard_;
    std::optional<Guard> blockingGuard_;
    std::vector<std::thread> threads_;
};

}  // namespace lumorra::core
