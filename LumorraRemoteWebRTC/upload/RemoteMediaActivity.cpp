#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"

namespace lumorra::webrtc {

namespace asio = core::asio;
using core::detail::Box;

namespace detail {

struct UuidOrder {
    bool operator()(const core::Uuid& a, const core::Uuid& b) const noexcept { return a.bytes() < b.bytes(); }
};

struct MediaActivityState {
    mutable std::mutex mutex;
    std::set<core::Uuid, UuidOrder> peers;
    std::map<core::Uuid, std::function<void()>, UuidOrder> uploads;  // id -> asks that upload to stop
};

}  // namespace detail

namespace {

using detail::MediaActivityState;

// One running upload. The body runs as its own task on `strand`, whose slot belongs to `signal`; the
// signal is emitted only there, so the emit never races the task. It does not latch (an emit before
// the task is connected is lost), so `stopped` keeps the request, and the task checks it first.
struct UploadTask : std::enable_shared_from_this<UploadTask> {
    explicit UploadTask(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

    void stop() {
        stopped.store(true, std::memory_order_seq_cst);
        asio::post(strand, [self = shared_from_this()] { self->signal.emit(asio::cancellation_type::terminal); });
    }

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> stopped{false};
};

asio::awaitable<Box> runBody(std::shared_ptr<UploadTask> task, std::function<asio::awaitable<Box>()> body) {
    if (task->stopped.load(std::memory_order_seq_cst)) std::rethrow_exception(core::cancellationError());
    co_return co_await body();
}

// Spawned from the task's strand, so the slot is connected there and not while an emit may run.
void start(std::shared_ptr<UploadTask> task, std::shared_ptr<core::Promise<Box>> outcome,
           std::function<asio::awaitable<Box>()> body) {
    auto strand = task->strand;
    asio::post(strand, [task = std::move(task), outcome = std::move(outcome), body = std::move(body)]() mutable {
        auto slot = task->signal.slot();
        asio::co_spawn(task->strand, runBody(task, std::move(body)),
                       asio::bind_cancellation_slot(slot, [task, outcome](std::exception_ptr error, Box value) {
                           if (error) {
                               outcome->setError(std::move(error));
                           } else {
                               outcome->setValue(std::move(value));
                           }
                       }));
    });
}

// Removes the upload's entry however the waiting coroutine leaves, also when its frame is destroyed.
struct Registration {
    std::shared_ptr<MediaActivityState> state;
    core::Uuid id;
    ~Registration() {
        std::scoped_lock lock(state->mutex);
        state->uploads.erase(id);
    }
};

}  // namespace

namespace detail {

asio::awaitable<Box> uploadIfIdleBoxed(std::shared_ptr<MediaActivityState> state,
                                       std::function<asio::awaitable<Box>()> body, Box (*wrap)(Box)) {
    const core::Uuid id = core::Uuid::random();
    const asio::any_io_executor caller = co_await asio::this_coro::executor;
    auto task = std::make_shared<UploadTask>(asio::make_strand(caller));
    bool refused = false;
    {
        // One hold for the test and the registration: an upload is either refused or registered
        // before a lease that begins later copies the cancel actions.
        std::scoped_lock lock(state->mutex);
        refused = !state->peers.empty();
        if (!refused) {
            state->uploads.emplace(id, [weak = std::weak_ptr<UploadTask>(task)] {
                if (auto t = weak.lock()) t->stop();
            });
        }
    }
    if (refused) co_return wrap(nullptr);
    Registration registration{state, id};

    auto outcome = std::make_shared<core::Promise<Box>>();
    start(task, outcome, std::move(body));
    Box value;
    std::exception_ptr error;
    try {
        value = co_await outcome->get();
    } catch (...) {
        error = std::current_exception();
    }
    if (core::isCancellation(error)) {
        // The caller's cancellation (or the body's own): stop the upload and wait for it to end, so
        // that its entry stays until then and a lease begun meanwhile still reaches it.
        task->stop();
        const bool throwing = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
        while (!outcome->settled()) {
            try {
                co_await outcome->get();
            } catch (...) {
            }
        }
        co_await asio::this_coro::throw_if_cancelled(throwing);
    }
    // A stopped upload fails with the cancellation whatever the body gave.
    if (task->stopped.load(std::memory_order_seq_cst)) std::rethrow_exception(core::cancellationError());
    if (error) std::rethrow_exception(error);
    co_return wrap(std::move(value));
}

}  // namespace detail

RemoteMediaActivity::Lease::Lease(std::shared_ptr<MediaActivityState> owner, core::Uuid id) noexcept
    : owner_(std::move(owner)), id_(id) {}

RemoteMediaActivity::Lease::Lease(Lease&& other) noexcept : owner_(std::move(other.owner_)), id_(other.id_) {}

RemoteMediaActivity::Lease& RemoteMediaActivity::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        end();
        owner_ = std::move(other.owner_);
        id_ = other.id_;
    }
    return *this;
}

RemoteMediaActivity::Lease::~Lease() { end(); }

void RemoteMediaActivity::Lease::end() noexcept {
    if (!owner_) return;
    {
        std::scoped_lock lock(owner_->mutex);
        owner_->peers.erase(id_);
    }
    owner_.reset();
}

RemoteMediaActivity::RemoteMediaActivity() : state_(std::make_shared<MediaActivityState>()) {}

RemoteMediaActivity::~RemoteMediaActivity() = default;

RemoteMediaActivity& RemoteMediaActivity::shared() {
    static auto* gate = new RemoteMediaActivity();
    return *gate;
}

RemoteMediaActivity::Lease RemoteMediaActivity::begin() {
    const core::Uuid id = core::Uuid::random();
    std::vector<std::function<void()>> cancels;
    {
        std::scoped_lock lock(state_->mutex);
        state_->peers.insert(id);
        cancels.reserve(state_->uploads.size());
        for (const auto& [upload, cancel] : state_->uploads) cancels.push_back(cancel);
    }
    // Outside the lock: a cancel action may call back into the gate. Each upload removes its own
    // entry when it ends.
    for (const auto& cancel : cancels) cancel();
    return Lease(state_, id);
}

bool RemoteMediaActivity::busy() const {
    std::scoped_lock lock(state_->mutex);
    return !state_->peers.empty();
}

std::size_t RemoteMediaActivity::runningUploads() const {
    std::scoped_lock lock(state_->mutex);
    return state_->uploads.size();
}

}  // namespace lumorra::webrtc
