#pragma once

#include "LumorraMacKit/server/NativeJSON.h"

#include <functional>
#include <string_view>

namespace lumorra::mackit {

// The emitter a method gets for unsolicited event lines. It may be copied, kept and called from any
// thread.
struct NativeEvents {
    std::function<void(std::string_view name, const NativeJSON& data)> emit;

    // Emits each event as one `NativeWire::event` line through `output` (a whole line per call).
    static NativeEvents writingTo(std::function<void(std::string_view line)> output);
};

}  // namespace lumorra::mackit
