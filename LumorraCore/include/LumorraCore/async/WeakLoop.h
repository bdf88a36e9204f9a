#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "LumorraCore/async/Asio.h"

namespace lumorra::core {

namespace detail {
asio::awaitable<void> weakLoopErased(std::function<std::shared_ptr<void>()> lock,
                                     std::function<asio::awaitable<void>()> pause,
                                     std::function<asio::awaitable<bool>(void*)> step);
}

// A background loop that does not keep its owner alive. Each round awaits `pause()` (typically a
// sleep) holding no reference to the owner, then locks `owner`; when the owner is gone the loop ends,
// otherwise it awaits `step(owner)` with the owner held only for that step. The loop ends when step
// returns false. Run it as a TaskGroup child or co_spawn it; both callables are passed uncalled.
template <class Owner>
asio::awaitable<void> weakLoop(std::weak_ptr<Owner> owner, std::function<asio::awaitable<void>()> pause,
                               std::function<asio::awaitable<bool>(Owner&)> step) {
    return detail::weakLoopErased(
        [owner = std::move(owner)]() -> std::shared_ptr<void> { return owner.lock(); }, std::move(pause),
        [step = std::move(step)](void* strong) { return step(*static_cast<Owner*>(strong)); });
}

}  // namespace lumorra::core
