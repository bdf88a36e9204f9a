#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "LumorraCore/async/detail/Boxed.h"
#include "LumorraCore/crypto/Uuid.h"

namespace lumorra::webrtc {

namespace detail {
struct MediaActivityState;
// The one coroutine behind uploadIfIdle: yields wrap(null) when the gate refused, else wrap(the
// body's box), which is never null.
core::asio::awaitable<core::detail::Box> uploadIfIdleBoxed(std::shared_ptr<MediaActivityState> state,
                                                           std::function<core::asio::awaitable<core::detail::Box>()> body,
                                                           core::detail::Box (*wrap)(core::detail::Box));

template <class T>
core::detail::Box optionalBox(core::detail::Box value) {
    if (!value) return std::make_shared<std::optional<T>>();
    return std::make_shared<std::optional<T>>(core::detail::unbox<T>(value));
}
}  // namespace detail

// Keeps diagnostic uploads from running while live media runs. Every media peer connection holds a
// Lease; while one is held no upload starts, and taking one cancels every upload still running.
// Nothing is queued: a refused upload does not run at all and its caller decides when to try again.
// Any thread may call every operation; the one lock is held only for set and map updates, never
// while a cancel action runs.
class RemoteMediaActivity {
public:
    // Ends its lease when ended or destroyed, whichever comes first; moved-from leases hold nothing.
    // Keeps the gate's state alive, also past the gate object.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        void end() noexcept;
        const core::Uuid& id() const noexcept { return id_; }

    private:
        friend class RemoteMediaActivity;
        Lease(std::shared_ptr<detail::MediaActivityState> owner, core::Uuid id) noexcept;

        std::shared_ptr<detail::MediaActivityState> owner_;
        core::Uuid id_;
    };

    RemoteMediaActivity();  // a separate gate: no leases, no uploads
    RemoteMediaActivity(const RemoteMediaActivity&) = delete;
    RemoteMediaActivity& operator=(const RemoteMediaActivity&) = delete;
    ~RemoteMediaActivity();

    // The process-wide gate, made on first use and never freed.
    static RemoteMediaActivity& shared();

    // Registers a media peer and, before returning, asks every running upload to cancel.
    [[nodiscard]] Lease begin();

    // Runs `body` (a callable returning asio::awaitable<T>, passed uncalled; it may run on another
    // thread) as a cancellable upload when no lease is held, else yields nothing and never calls it.
    // The upload runs as its own task on a strand over the caller's executor. A lease begun while it
    // runs, or the caller's cancellation, stops it: then it fails with the cancellation error
    // (operation_aborted) whatever the body returned. Any other error of the body passes unchanged.
    template <class Body>
    auto uploadIfIdle(Body body)
        -> core::asio::awaitable<std::optional<typename core::detail::AwaitableValue<std::invoke_result_t<Body&>>::type>> {
        using T = typename core::detail::AwaitableValue<std::invoke_result_t<Body&>>::type;
        static_assert(!std::is_void_v<T>, "an upload yields a value (std::monostate when it has none)");
        auto shared = std::make_shared<Body>(std::move(body));
        return core::detail::unboxed<std::optional<T>>(detail::uploadIfIdleBoxed(
            state_, [shared]() { return core::detail::boxed((*shared)()); }, &detail::optionalBox<T>));
    }

    bool busy() const;                     // a lease is held
    std::size_t runningUploads() const;    // uploads registered and not yet finished

private:
    std::shared_ptr<detail::MediaActivityState> state_;
};

}  // namespace lumorra::webrtc
