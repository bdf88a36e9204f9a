/*
 * Hands out a tap whose counters, callback and enabled flag live in a state block shared with the
 * factory, so a test can still read them after the tap is gone. Keys reach the callback through
 * deliver().
 */
#include "LumorraPlatform/testing/input/ScriptedGlobeKeyTap.h"

#include <utility>

namespace lumorra::testing {

namespace {

class ScriptedTap final : public platform::GlobeKeyTap::Tap {
public:
    explicit ScriptedTap(std::shared_ptr<ScriptedGlobeKeyTap::State> state) : state_(std::move(state)) {}
    ~ScriptedTap() override {
        ++state_->removes;
        // Without a callback, later deliveries answer nullopt.
        state_->callback = nullptr;
        state_->enabled = false;
    }
    void enable() override {
        ++state_->enables;
        state_->enabled = true;
    }
    void disable() override {
        ++state_->disables;
        state_->enabled = false;
    }

private:
    std::shared_ptr<ScriptedGlobeKeyTap::State> state_;
};

}  // namespace

ScriptedGlobeKeyTap::ScriptedGlobeKeyTap() : state_(std::make_shared<State>()) {}

ScriptedGlobeKeyTap::~ScriptedGlobeKeyTap() = default;

std::unique_ptr<platform::GlobeKeyTap::Tap> ScriptedGlobeKeyTap::create(Callback callback) {
    ++state_->creates;
    // A refused call is still counted, and leaves the earlier callback as it was.
    if (refuse) return nullptr;
    state_->callback = std::move(callback);
    state_->enabled = false;
    return std::make_unique<ScriptedTap>(state_);
}

std::optional<bool> ScriptedGlobeKeyTap::deliver(std::uint32_t type, std::uint16_t keyCode) {
    // Only a missing callback stops delivery; the enabled flag is not looked at.
    if (!state_->callback) return std::nullopt;
    // A copy: the callback may remove the tap it runs in.
    const Callback callback = state_->callback;
    return callback(type, keyCode);
}

}  // namespace lumorra::testing
