#pragma once

#include <string_view>

namespace lumorra::platform {

// How hot the machine runs, in the four steps the adaptation reads; serious and critical count as
// thermally limited.
enum class ThermalState { nominal, fair, serious, critical };

std::string_view toText(ThermalState state);

// The process's thermal state, read anew on every call.
class ProcessThermalState {
public:
    virtual ~ProcessThermalState() = default;
    virtual ThermalState thermalState() const = 0;

    bool isThermallyLimited() const {
        const ThermalState state = thermalState();
        return state == ThermalState::serious || state == ThermalState::critical;
    }
};

}  // namespace lumorra::platform
