#pragma once

#include "LumorraPlatform/input/GlobeKeyTap.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace lumorra::testing {

// A globe-key tap whose events the test delivers. It counts creations (also refused ones), enables and
// disables of live taps and removals, and refuses every creation while `refuse` is set.
class ScriptedGlobeKeyTap final : public platform::GlobeKeyTap {
public:
    ScriptedGlobeKeyTap();
    ~ScriptedGlobeKeyTap() override;

    std::unique_ptr<Tap> create(Callback callback) override;

    // The live tap's answer to one event (true: swallowed); none when no tap is live.
    std::optional<bool> deliver(std::uint32_t type, std::uint16_t keyCode = 0);

    bool refuse = false;
    int creates() const { return state_->creates; }
    int enables() const { return state_->enables; }
    int disables() const { return state_->disables; }
    int removes() const { return state_->removes; }
    bool live() const { return state_->callback != nullptr; }
    bool enabled() const { return state_->enabled; }

    struct State {
        Callback callback;
        bool enabled = false;
        int creates = 0;
        int enables = 0;
        int disables = 0;
        int removes = 0;
    };

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::testing
