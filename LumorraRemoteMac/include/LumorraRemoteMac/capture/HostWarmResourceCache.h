#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/detail/Boxed.h"
#include "LumorraCore/crypto/Uuid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumorra::host {

namespace detail {

// The untyped logic of HostWarmResourceCache, compiled once: values travel as boxes, and `copy` makes
// each caller its own copy of a shared one.
class WarmResourceCacheCore final : public core::Actor, public std::enable_shared_from_this<WarmResourceCacheCore> {
public:
    using Box = core::detail::Box;
    using Loader = std::function<core::asio::awaitable<Box>()>;
    using Copy = Box (*)(const Box&);

    WarmResourceCacheCore(core::asio::any_io_executor pool, Copy copy, std::uint64_t revision);

    core::asio::awaitable<Box> value(bool forceRefresh, Loader load);
    core::asio::awaitable<void> invalidate();

private:
    struct Load;
    struct InFlight {
        core::Uuid id{std::array<std::uint8_t, 16>{}};
        std::uint64_t revision = 0;
        std::shared_ptr<Load> task;
    };

    static core::asio::awaitable<Box> awaitLoad(std::shared_ptr<Load> load);
    core::asio::awaitable<Box> valueOnStrand(bool forceRefresh, Loader load);
    InFlight start(const Loader& load);

    core::asio::any_io_executor pool_;
    Copy copy_;
    Box cached_;
    std::optional<InFlight> inFlight_;
    std::uint64_t revision_;
};

}  // namespace detail

// One value kept warm for every caller. An actor: `cached`, the load in flight and `revision` change
// only on its strand. Concurrent callers share one load; a load runs in a task of its own (on a fresh
// strand of `pool`) that no caller's cancellation reaches, and a cancelled caller still waits for
// the result and sees its cancellation at its next await. A value is stored only when no
// invalidation came after its load began; waiters of an overtaken load start over (joining or
// starting the next load). A failure is handed to the load's waiters and not remembered. Nothing
// expires by age. `V` must be copyable: every caller gets its own copy.
template <class V>
class HostWarmResourceCache {
public:
    using Load = std::function<core::asio::awaitable<V>()>;

    // `startingRevision` is 0 but for tests of the wrap-around.
    explicit HostWarmResourceCache(core::asio::any_io_executor pool, std::uint64_t startingRevision = 0)
        : core_(std::make_shared<detail::WarmResourceCacheCore>(std::move(pool), &copyBox, startingRevision)) {}

    // The stored value unless `forceRefresh`, else the outcome of the running load or a new one (a
    // forced refresh joins a running load rather than starting a second). `load` may run on any
    // thread; it and what it uses must stay valid until it ends.
    core::asio::awaitable<V> value(bool forceRefresh, Load load) {
        auto boxedLoad = [load = std::move(load)]() { return core::detail::boxed(load()); };
        return core::detail::unboxed<V>(core_->value(forceRefresh, std::move(boxedLoad)));
    }

    // Moves `revision` on (wrapping) and drops the stored value; a running load goes on, but its
    // result is thrown away.
    core::asio::awaitable<void> invalidate() { return core_->invalidate(); }

    const core::Strand& strand() const noexcept { return core_->strand(); }

private:
    static core::detail::Box copyBox(const core::detail::Box& box) {
        return std::make_shared<V>(*static_cast<const V*>(box.get()));
    }

    std::shared_ptr<detail::WarmResourceCacheCore> core_;
};

}  // namespace lumorra::host
