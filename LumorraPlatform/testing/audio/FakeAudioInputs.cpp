/*
 * Hands out audio inputs that record how they are used and lets a test push buffers into the
 * newest one. Each input shares a State with made_, so its counters can still be read after the
 * input is gone. The owner's lock_ guards those states.
 */
#include "LumorraPlatform/testing/audio/FakeAudioInputs.h"

#include "LumorraCore/errors/Error.h"

namespace lumorra::testing {

// Uses the owner's lock and settings, so the owner must outlive the inputs it made.
class FakeAudioInputs::Input final : public platform::AudioInput {
public:
    Input(FakeAudioInputs& owner, std::shared_ptr<State> state) : owner_(owner), state_(std::move(state)) {}
    ~Input() override {
        const std::lock_guard guard(owner_.lock_);
        state_->destroyed = true;
    }

    platform::AudioFormat format() override { return owner_.format; }
    void installTap(std::uint32_t frames, Tap tap) override {
        const std::lock_guard guard(owner_.lock_);
        state_->tapFrames = frames;
        state_->tap = std::move(tap);
    }
    void removeTap() override {
        const std::lock_guard guard(owner_.lock_);
        ++state_->tapRemovals;
        state_->tap = nullptr;
    }
    void prepare() override {
        const std::lock_guard guard(owner_.lock_);
        ++state_->prepares;
        // Counted before throwing, so failed attempts show up in prepares; start does the same.
        if (owner_.failPrepare) throw core::Error("fake_input_prepare", "no device");
    }
    void start() override {
        const std::lock_guard guard(owner_.lock_);
        ++state_->starts;
        if (owner_.failStart) throw core::Error("fake_input_start", "refused");
    }
    void stop() override {
        const std::lock_guard guard(owner_.lock_);
        ++state_->stops;
    }

private:
    FakeAudioInputs& owner_;
    std::shared_ptr<State> state_;
};

platform::AudioInputMaker FakeAudioInputs::maker() {
    // Captures this, so the maker must not be called after the fake is destroyed.
    return [this]() -> std::unique_ptr<platform::AudioInput> {
        auto state = std::make_shared<State>();
        {
            const std::lock_guard guard(lock_);
            made_.push_back(state);
        }
        return std::make_unique<Input>(*this, state);
    };
}

std::vector<std::shared_ptr<FakeAudioInputs::State>> FakeAudioInputs::made() const {
    const std::lock_guard guard(lock_);
    // Copies the list but not the states, which go on changing as the inputs are used.
    return made_;
}

void FakeAudioInputs::deliver(const platform::AudioInputBuffer& buffer) {
    platform::AudioInput::Tap tap;
    {
        const std::lock_guard guard(lock_);
        // Only the most recently made input gets buffers. If its tap was removed, or none was
        // made, the buffer is dropped.
        if (!made_.empty()) tap = made_.back()->tap;
    }
    // Called without the lock, so the tap may itself remove the tap or stop the input.
    if (tap) tap(buffer);
}

}  // namespace lumorra::testing
