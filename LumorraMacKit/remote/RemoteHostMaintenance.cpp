#include "LumorraMacKit/remote/RemoteHostMaintenance.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::mackit {

struct RemoteHostMaintenance::State : std::enable_shared_from_this<State> {
    State(Operations ops, core::asio::any_io_executor blocking)
        : operations(std::move(ops)), strand(core::asio::make_strand(std::move(blocking))) {}

    Operations operations;
    core::Strand strand;

    std::mutex mutex;  // never held while an operation runs
    bool enabled = false;
    bool hasIntent = false;
    std::uint64_t generation = 0;
    bool pending = false;

    // Touched only on the strand.
    double nextAttempt = 0;
    double delay = initialDelaySeconds;
    std::optional<RemoteHostServiceEvidence> lastEvidence;

    bool current(std::uint64_t g) {
        std::scoped_lock lock(mutex);
        return enabled && generation == g;
    }

    void check() {
        std::uint64_t g = 0;
        {
            std::scoped_lock lock(mutex);
            if (!enabled || pending) return;
            pending = true;
            g = generation;
        }
        core::asio::post(strand, [self = shared_from_this(), g] { self->pass(g); });
    }

    void pass(std::uint64_t g) {
        if (current(g)) {
            const RemoteHostServiceEvidence evidence = operations.observe();
            if (current(g)) act(evidence);
        }
        bool again = false;
        {
            std::scoped_lock lock(mutex);
            pending = false;
            again = enabled && generation != g;
        }
        if (again) check();
    }

    void act(RemoteHostServiceEvidence evidence) {
        const std::string name(remoteHostServiceEvidenceName(evidence));
        if (lastEvidence != evidence) {
            operations.log("remote-host maintenance observed=" + name);
            lastEvidence = evidence;
        }
        switch (evidence) {
        case RemoteHostServiceEvidence::loaded:
        case RemoteHostServiceEvidence::missing: {
            if (nextAttempt > operations.now()) return;
            nextAttempt = operations.now() + delay;
            delay = std::min(2 * delay, maximumDelaySeconds);
            bool started = true;
            try {
                operations.start(evidence);
            } catch (...) {
                started = false;
            }
            operations.log(started ? "remote-host maintenance recovery requested reason=" + name
                                   : std::string("remote-host maintenance recovery failed"));
            return;
        }
        case RemoteHostServiceEvidence::running:
            nextAttempt = 0;
            delay = initialDelaySeconds;
            return;
        case RemoteHostServiceEvidence::blocked:
        case RemoteHostServiceEvidence::unknown:
            return;
        }
    }

    void stop() {
        operations.stop();
        nextAttempt = 0;
        delay = initialDelaySeconds;
        operations.log("remote-host maintenance stop requested");
    }
};

RemoteHostMaintenance::RemoteHostMaintenance(Operations operations, core::asio::any_io_executor blocking,
                                             core::Clock& clock) {
    if (!operations.now) {
        operations.now = [&clock] {
            return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
        };
    }
    state_ = std::make_shared<State>(std::move(operations), std::move(blocking));
}

void RemoteHostMaintenance::setEnabled(bool enabled, bool retryStop) {
    {
        std::scoped_lock lock(state_->mutex);
        const bool was = state_->enabled;
        const bool had = state_->hasIntent;
        state_->hasIntent = true;
        state_->enabled = enabled;
        if (was != enabled) ++state_->generation;
        if (had && !was && !enabled && !retryStop) return;  // already off
        if (!enabled) {
            // Queued under the lock, so it keeps its place against passes asked for meanwhile.
            core::asio::post(state_->strand, [self = state_] { self->stop(); });
            return;
        }
    }
    check();
}

void RemoteHostMaintenance::check() { state_->check(); }

core::asio::awaitable<void> RemoteHostMaintenance::drain() {
    co_await core::asio::post(state_->strand, core::asio::use_awaitable);
}

}  // namespace lumorra::mackit
