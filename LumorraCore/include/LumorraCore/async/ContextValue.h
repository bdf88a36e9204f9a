#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "LumorraCore/async/Asio.h"

namespace lumorra::core {

// One value of T per execution context: made on first use, kept by the context and dropped when the
// context shuts down. An object that holds a runtime's executors (a strand, a timer) is kept this way
// in place of a process-wide static, so it ends with its runtime and a later runtime (a test, a
// restart) makes its own instead of reaching a dead one.
//
//     auto installer = ContextValue<Installer>::get(pool, [&] { return std::make_shared<Installer>(pool); });
//
// `make` runs under the context's lock for T, so it is called once per context; it may ask for the
// value of another type, never for the same one. Once the context has shut down, each call makes a
// value that nothing keeps.
template <class T>
class ContextValue final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit ContextValue(asio::execution_context& context) : asio::execution_context::service(context) {}

    template <class Make>
    static std::shared_ptr<T> get(asio::execution_context& context, Make&& make) {
        return asio::use_service<ContextValue>(context).value(std::forward<Make>(make));
    }

    template <class Make>
    static std::shared_ptr<T> get(const asio::any_io_executor& executor, Make&& make) {
        return get(asio::query(executor, asio::execution::context), std::forward<Make>(make));
    }

private:
    template <class Make>
    std::shared_ptr<T> value(Make&& make) {
        std::scoped_lock hold(lock_);
        if (ended_) return make();
        if (!value_) value_ = make();
        return value_;
    }

    // Called once per shutdown round of the context; the value goes while the context's other
    // services still exist, so its strands and timers can still take leave of them.
    void shutdown() override {
        std::shared_ptr<T> dropped;
        {
            std::scoped_lock hold(lock_);
            ended_ = true;
            dropped = std::move(value_);
        }
    }

    std::mutex lock_;
    std::shared_ptr<T> value_;
    bool ended_ = false;
};

}  // namespace lumorra::core
