#pragma once

#include <utility>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Call.h"

namespace lumorra::core {

using Strand = asio::strand<asio::any_io_executor>;

// Base of every actor: an object whose state changes all run on its own strand over a shared pool
// (Runtime::workers()). Public async operations are coroutines that first move onto the strand:
//
//     asio::awaitable<int> Counter::add(int n) {
//         return onStrand([this, n]() -> asio::awaitable<int> { co_return value_ += n; });
//     }
//
// Another actor is called the same way: call(other.strand(), op). Destroying an actor does not
// wait for work still queued on its strand: owners keep actors alive (shared_ptr) until their work
// is done, or cancel it first through a TaskGroup and await its join().
class Actor {
public:
    explicit Actor(asio::any_io_executor pool) : strand_(asio::make_strand(std::move(pool))) {}
    virtual ~Actor() = default;

    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    const Strand& strand() const noexcept { return strand_; }

protected:
    template <class Op>
    auto onStrand(Op op) const {
        return call(strand_, std::move(op));
    }

private:
    Strand strand_;
};

}  // namespace lumorra::core
