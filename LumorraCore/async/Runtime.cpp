#include "LumorraCore/async/Runtime.h"

#include <algorithm>

namespace lumorra::core {

Runtime::Runtime() : Runtime(std::max(2u, std::thread::hardware_concurrency()), 4) {}

Runtime::Runtime(unsigned workerThreads, unsigned blockingThreads) {
    mainGuard_.emplace(main_.get_executor());
    workersGuard_.emplace(workers_.get_executor());
    blockingGuard_.emplace(blocking_.get_executor());
    startPool(workers_, workerThreads);
    startPool(blocking_, blockingThreads);
}

void Runtime::startPool(asio::io_context& context, unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([&context] { context.run(); });
}

Runtime::~Runtime() {
    stop();
    workersGuard_.reset();
    blockingGuard_.reset();
    workers_.stop();
    blocking_.stop();
    for (auto& thread : threads_) {
        // A runtime destroyed from one of its own pool threads must not join itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    // Destroying pending work can queue more (a coroutine frame is destroyed through its own
    // executor), so shut down in rounds; only then free the services that strands and frames use.
    for (int round = 0; round < 3; ++round) {
        for (auto* context : {&main_, &workers_, &blocking_}) context->shutdown();
    }
    for (auto* context : {&main_, &workers_, &blocking_}) context->destroy();
}

void Runtime::run() { main_.run(); }

void Runtime::stop() {
    mainGuard_.reset();
    main_.stop();
}

}  // namespace lumorra::core
