/*
 * Stands in for the input system, recording what is posted, warped and asked, and answering with
 * values the test set. Sources from makeSource() forward creation to the sink, so refusals, user
 * data and key flags are decided in one place for all of them. The recorded state sits behind one
 * lock, and warps and posts share one order list.
 */
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"

#include <utility>

namespace lumorra::testing {

// Holds a plain reference to the sink, so the sink must outlive its sources.
class RecordingInputEventSink::Source final : public platform::InputEventSource {
public:
    explicit Source(RecordingInputEventSink& sink) : sink_(sink) {}
    std::optional<platform::InputEvent> create(platform::InputEvent::Body body) override {
        return sink_.create(std::move(body));
    }

private:
    RecordingInputEventSink& sink_;
};

platform::InputPoint RecordingInputEventSink::pointerLocation() {
    std::scoped_lock hold(lock_);
    ++pointerQueries_;
    return pointer_;
}

void RecordingInputEventSink::warp(platform::InputPoint point) {
    std::scoped_lock hold(lock_);
    warps_.push_back(point);
    order_.push_back("warp");
    // A later pointerLocation() answers the warped point, as if the pointer had moved there.
    pointer_ = point;
}

std::unique_ptr<platform::InputEventSource> RecordingInputEventSink::makeSource() {
    std::scoped_lock hold(lock_);
    ++sources_;
    return std::make_unique<Source>(*this);
}

std::optional<platform::InputEvent> RecordingInputEventSink::create(platform::InputEvent::Body body) {
    std::scoped_lock hold(lock_);
    // The index rises for refused creations too and is shared by all sources. With refuseFrom_ at
    // 2, creations 0 and 1 succeed and those from 2 onward give nullopt.
    const std::size_t index = creations_++;
    if (refuseFrom_ && index >= *refuseFrom_) return std::nullopt;
    // Key events get the source's flags in place of whatever the body carried; other kinds pass
    // unchanged.
    if (auto* key = std::get_if<platform::KeyInputEvent>(&body)) key->flags = sourceKeyFlags_;
    return platform::InputEvent{std::move(body), sourceUserData_};
}

void RecordingInputEventSink::post(const platform::InputEvent& event, const platform::InputEventRoute& route) {
    std::function<void(const platform::InputEvent&)> hook;
    {
        std::scoped_lock hold(lock_);
        // The hook is copied and called without the lock, so it may call back into the sink. It
        // runs before the event is recorded, so posted() read from the hook does not yet hold this
        // event.
        hook = onPost_;
    }
    if (hook) hook(event);
    std::scoped_lock hold(lock_);
    posted_.push_back({event, route});
    order_.push_back("post");
}

std::vector<platform::RunningApplication> RecordingInputEventSink::runningApplications(std::string_view bundleIdentifier) {
    std::scoped_lock hold(lock_);
    ++applicationQueries_;
    std::vector<platform::RunningApplication> matching;
    for (const auto& application : applications_) {
        if (application.bundleIdentifier == bundleIdentifier) matching.push_back(application);
    }
    return matching;
}

void RecordingInputEventSink::refuseCreationsFrom(std::size_t index) {
    std::scoped_lock hold(lock_);
    refuseFrom_ = index;
}

void RecordingInputEventSink::onPost(std::function<void(const platform::InputEvent&)> hook) {
    std::scoped_lock hold(lock_);
    onPost_ = std::move(hook);
}

// Places the pointer without leaving a trace in warps or order.
void RecordingInputEventSink::setPointer(platform::InputPoint point) {
    std::scoped_lock hold(lock_);
    pointer_ = point;
}

void RecordingInputEventSink::setApplications(std::vector<platform::RunningApplication> applications) {
    std::scoped_lock hold(lock_);
    applications_ = std::move(applications);
}

void RecordingInputEventSink::setSourceState(std::int64_t userData, std::uint64_t keyFlags) {
    std::scoped_lock hold(lock_);
    sourceUserData_ = userData;
    sourceKeyFlags_ = keyFlags;
}

std::vector<RecordingInputEventSink::Posted> RecordingInputEventSink::posted() const {
    std::scoped_lock hold(lock_);
    return posted_;
}

std::vector<platform::InputPoint> RecordingInputEventSink::warps() const {
    std::scoped_lock hold(lock_);
    return warps_;
}

std::size_t RecordingInputEventSink::sourcesMade() const {
    std::scoped_lock hold(lock_);
    return sources_;
}

std::size_t RecordingInputEventSink::pointerQueries() const {
    std::scoped_lock hold(lock_);
    return pointerQueries_;
}

std::size_t RecordingInputEventSink::applicationQueries() const {
    std::scoped_lock hold(lock_);
    return applicationQueries_;
}

std::vector<std::string> RecordingInputEventSink::order() const {
    std::scoped_lock hold(lock_);
    return order_;
}

}  // namespace lumorra::testing
