/*
 * Keeps a small JSON status file up to date while at least one session id is active, and tries to
 * remove it when the last id goes. set changes the id set under the mutex, then posts the file
 * work to a strand, so that writing, removing, and starting or stopping the refresh loop do not
 * overlap. While the loop runs it rewrites the file with a new timestamp, once per
 * refreshInterval. It holds a weak pointer between writes, so it does not keep the object alive.
 */
#include "LumorraRemoteMac/session/ActivePresence.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <string_view>
#include <system_error>

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

namespace lumorra::host {

namespace asio = core::asio;

// The running refresh: its signal stops the loop, and lives as long as the loop does.
struct ActivePresence::Refresh {
    asio::cancellation_signal signal;
};

namespace {

asio::awaitable<void> refreshLoop(std::weak_ptr<ActivePresence> weak, core::Clock& clock,
                                  void (*write)(ActivePresence&)) {
    const core::Timer timer(clock);
    // The first deadline is one interval away because set has already written the file. Later
    // deadlines are counted from the one before, not from the end of a write, so they do not
    // drift: a start at T gives T+I, T+2I, T+3I.
    core::ContinuousPoint next = clock.continuous() + ActivePresence::refreshInterval;
    for (;;) {
        co_await timer.waitUntil(next);
        next += ActivePresence::refreshInterval;
        // Locked after the sleep and released at the end of the pass; held across the wait, it
        // would keep the destructor from running.
        const std::shared_ptr<ActivePresence> self = weak.lock();
        if (!self) co_return;
        write(*self);
    }
}

}  // namespace

std::shared_ptr<ActivePresence> ActivePresence::create(std::filesystem::path url, asio::any_io_executor blocking,
                                                       core::Clock& clock) {
    return std::make_shared<ActivePresence>(Key{}, std::move(url), std::move(blocking), clock);
}

ActivePresence::ActivePresence(Key, std::filesystem::path url, asio::any_io_executor blocking, core::Clock& clock)
    : url_(std::move(url)), clock_(clock), strand_(asio::make_strand(std::move(blocking))) {}

ActivePresence::~ActivePresence() {
    if (refresh_) {
        // The loop runs on the strand, so it is stopped there.
        asio::post(strand_, [refresh = refresh_] { refresh->signal.emit(asio::cancellation_type::terminal); });
    }
}

void ActivePresence::set(const std::string& id, bool active) {
    std::size_t size = 0;
    {
        const std::scoped_lock lock(mutex_);
        // Adding an id twice or removing an unknown one changes nothing, so no file work is
        // posted.
        const bool changed = active ? ids_.insert(id).second : ids_.erase(id) > 0;
        if (!changed) return;
        size = ids_.size();
    }
    asio::post(strand_, [self = shared_from_this(), size] {
        if (size == 0) {
            self->stopRefresh();
            std::error_code ignored;
            std::filesystem::remove(self->url_, ignored);
        } else {
            self->write();
            self->startRefresh();
        }
    });
}

void ActivePresence::write() {
    std::size_t count = 0;
    {
        const std::scoped_lock lock(mutex_);
        count = ids_.size();
    }
    // The count is read afresh: an id set active and inactive in quick succession can leave none
    // by now, and no file is then written.
    if (count == 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count();
    // Two ids at second 1700000000 give {"updatedAt":1700000000,"sessions":2}.
    const std::string text =
        "{\"updatedAt\":" + std::to_string(seconds) + ",\"sessions\":" + std::to_string(count) + "}";
    try {
        core::createPrivateDirectory(url_.parent_path());
    } catch (const std::exception&) {
        // The write below then fails too; both are ignored.
    }
    try {
        core::writeFileAtomically(url_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                  {.mode = 0600});
    } catch (const std::exception&) {
    }
}

void ActivePresence::startRefresh() {
    std::shared_ptr<Refresh> refresh;
    {
        const std::scoped_lock lock(mutex_);
        // set comes here on each change that leaves ids, and one loop serves them all.
        if (refresh_) return;
        refresh_ = std::make_shared<Refresh>();
        refresh = refresh_;
    }
    // The completion handler holds refresh, so the signal behind the slot survives stopRefresh
    // dropping the member.
    asio::co_spawn(strand_,
                   refreshLoop(weak_from_this(), clock_, [](ActivePresence& presence) { presence.write(); }),
                   asio::bind_cancellation_slot(refresh->signal.slot(), [refresh](std::exception_ptr) {}));
}

void ActivePresence::stopRefresh() {
    std::shared_ptr<Refresh> refresh;
    {
        const std::scoped_lock lock(mutex_);
        // Emptying the member under the lock lets a later set start a new loop; the signal is
        // emitted after the lock is released.
        refresh = std::move(refresh_);
        refresh_.reset();
    }
    if (refresh) refresh->signal.emit(asio::cancellation_type::terminal);
}

}  // namespace lumorra::host
