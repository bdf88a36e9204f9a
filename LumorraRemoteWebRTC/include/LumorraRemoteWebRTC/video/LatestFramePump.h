#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace lumorra::webrtc {

namespace detail {

struct PumpBox {
    virtual ~PumpBox() = default;
};

// The pump's logic over boxed frames, compiled once for every frame type.
class LatestFramePumpCore : public std::enable_shared_from_this<LatestFramePumpCore> {
public:
    using Consumer = std::function<void(PumpBox&)>;

    LatestFramePumpCore(std::string label, core::asio::any_io_executor executor, Consumer consumer);

    std::int64_t submit(std::unique_ptr<PumpBox> frame, bool priority);
    std::int64_t dropped() const;
    std::int64_t submitted() const;
    const std::string& label() const noexcept { return label_; }

private:
    static void drain(const std::weak_ptr<LatestFramePumpCore>& weak);

    const std::string label_;
    const core::asio::strand<core::asio::any_io_executor> queue_;
    const Consumer consumer_;

    mutable std::mutex lock_;
    std::unique_ptr<PumpBox> latest_;
    std::unique_ptr<PumpBox> priorityLatest_;
    bool workerScheduled_ = false;
    std::int64_t dropped_ = 0;
    std::int64_t submitted_ = 0;
};

}  // namespace detail

// Hands frames from producers on any thread to one consumer on a serial queue of its own (a strand of
// `executor`), keeping only the newest undelivered frame of each kind, priority and plain, and
// counting what it replaces. A priority submission also evicts the pending plain frame, so a marked
// frame is never lost to an unmarked one; delivery follows submission order. The consumer runs
// outside the lock, one frame at a time, and must not throw. A drain queued when the pump is
// destroyed ends without calling the consumer.
template <class T>
class LatestFramePump {
public:
    LatestFramePump(std::string label, core::asio::any_io_executor executor, std::function<void(T)> consumer)
        : core_(std::make_shared<detail::LatestFramePumpCore>(
              std::move(label), std::move(executor),
              [consumer = std::move(consumer)](detail::PumpBox& box) {
                  consumer(std::move(static_cast<Box&>(box).value));
              })) {}

    LatestFramePump(const LatestFramePump&) = delete;
    LatestFramePump& operator=(const LatestFramePump&) = delete;

    // The number of frames submitted so far, this one included.
    std::int64_t submit(T frame, bool priority) {
        return core_->submit(std::make_unique<Box>(std::move(frame)), priority);
    }

    // Pending frames replaced or evicted before delivery.
    std::int64_t dropped() const { return core_->dropped(); }
    std::int64_t submitted() const { return core_->submitted(); }
    const std::string& label() const noexcept { return core_->label(); }

private:
    struct Box final : detail::PumpBox {
        explicit Box(T v) : value(std::move(v)) {}
        T value;
    };

    std::shared_ptr<detail::LatestFramePumpCore> core_;
};

}  // namespace lumorra::webrtc
