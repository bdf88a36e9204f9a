#pragma once

#include "LumorraPlatform/input/InputEventSink.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

// An input sink that records what it is asked: posted events with their route (and user data),
// warps, sources made and the queries of pointer and applications. It refuses event creations on
// demand and creates events the way a system source would, with its own flags and user data.
class RecordingInputEventSink final : public platform::InputEventSink {
public:
    struct Posted {
        platform::InputEvent event;
        platform::InputEventRoute route;
        bool operator==(const Posted&) const = default;
    };

    platform::InputPoint pointerLocation() override;
    void warp(platform::InputPoint point) override;
    std::unique_ptr<platform::InputEventSource> makeSource() override;
    void post(const platform::InputEvent& event, const platform::InputEventRoute& route) override;
    std::vector<platform::RunningApplication> runningApplications(std::string_view bundleIdentifier) override;

    // Refuses every creation from the one with this index on (counted from 0 over the sink's life).
    void refuseCreationsFrom(std::size_t index);
    // Runs before each post is recorded, outside the lock.
    void onPost(std::function<void(const platform::InputEvent&)> hook);

    // What the test sets (before the calls).
    void setPointer(platform::InputPoint point);
    void setApplications(std::vector<platform::RunningApplication> applications);
    void setSourceState(std::int64_t userData, std::uint64_t keyFlags);

    std::vector<Posted> posted() const;
    std::vector<platform::InputPoint> warps() const;
    std::size_t sourcesMade() const;
    std::size_t pointerQueries() const;
    std::size_t applicationQueries() const;
    // Warps and posts in order, as "warp" and "post".
    std::vector<std::string> order() const;

private:
    class Source;
    std::optional<platform::InputEvent> create(platform::InputEvent::Body body);

    mutable std::mutex lock_;
    platform::InputPoint pointer_;
    std::vector<platform::RunningApplication> applications_;
    std::int64_t sourceUserData_ = 0;
    std::uint64_t sourceKeyFlags_ = 0;
    std::optional<std::size_t> refuseFrom_;
    std::size_t creations_ = 0;
    std::function<void(const platform::InputEvent&)> onPost_;
    std::vector<Posted> posted_;
    std::vector<platform::InputPoint> warps_;
    std::vector<std::string> order_;
    std::size_t sources_ = 0;
    std::size_t pointerQueries_ = 0;
    std::size_t applicationQueries_ = 0;
};

}  // namespace lumorra::testing
