#pragma once

#include "LumorraPlatform/system/ProcessThermalState.h"

#include <atomic>

namespace lumorra::testing {

// Answers the state the test last set (nominal at first); safe to set from another thread.
class SettableThermalState final : public platform::ProcessThermalState {
public:
    explicit SettableThermalState(platform::ThermalState state = platform::ThermalState::nominal) : state_(state) {}

    platform::ThermalState thermalState() const override { return state_.load(); }
    void setThermalState(platform::ThermalState state) { state_.store(state); }

private:
    std::atomic<platform::ThermalState> state_;
};

}  // namespace lumorra::testing
