#include "LumorraRemoteWebRTC/encoder/WebRTCEncoderPrewarmer.h"

#include <boost/asio/post.hpp>

#include <cstdint>
#include <mutex>
#include <optional>

namespace lumorra::webrtc {

struct WebRTCEncoderPrewarmer::State {
    State(core::asio::any_io_executor pool, Prepare prepare)
        : queue(core::asio::make_strand(std::move(pool))), prepare(std::move(prepare)) {}

    std::mutex lock;                         // guards generation and nextGeneration
    std::optional<std::uint64_t> generation;  // the current run; none while stopped
    std::uint64_t nextGeneration = 1;
    core::asio::strand<core::asio::any_io_executor> queue;
    const Prepare prepare;
    std::unique_ptr<EncoderWarmupResource> resource;  // touched only on queue

    bool current(std::uint64_t run) {
        std::lock_guard guard(lock);
        return generation == run;
    }
};

WebRTCEncoderPrewarmer::WebRTCEncoderPrewarmer(core::asio::any_io_executor blockingPool)
    : WebRTCEncoderPrewarmer(std::move(blockingPool), [] { return NativeEncoderWarmupResource::prepareSessionCodecs(); }) {}

WebRTCEncoderPrewarmer::WebRTCEncoderPrewarmer(core::asio::any_io_executor blockingPool, Prepare prepare)
    : state_(std::make_shared<State>(std::move(blockingPool), std::move(prepare))) {}

WebRTCEncoderPrewarmer::~WebRTCEncoderPrewarmer() {
    {
        std::lock_guard guard(state_->lock);
        state_->generation.reset();
    }
    boost::asio::post(state_->queue, [state = state_] {
        if (state->resource) state->resource->close();
        state->resource.reset();
    });
}

void WebRTCEncoderPrewarmer::start() {
    std::uint64_t run = 0;
    {
        std::lock_guard guard(state_->lock);
        if (state_->generation) return;
        run = state_->nextGeneration++;
        state_->generation = run;
    }
    boost::asio::post(state_->queue, [state = state_, run] {
        if (!state->current(run)) return;
        auto built = state->prepare();
        if (state->current(run)) {
            state->resource = std::move(built);
        } else if (built) {
            built->close();
        }
    });
}

void WebRTCEncoderPrewarmer::stop() {
    {
        std::lock_guard guard(state_->lock);
        if (!state_->generation) return;
        state_->generation.reset();
    }
    boost::asio::post(state_->queue, [state = state_] {
        if (state->resource) state->resource->close();
        state->resource.reset();
    });
}

bool WebRTCEncoderPrewarmer::running() const {
    std::lock_guard guard(state_->lock);
    return state_->generation.has_value();
}

}  // namespace lumorra::webrtc
