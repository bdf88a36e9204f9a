#include "LumorraMacKit/server/NativeEvents.h"

#include "LumorraMacKit/server/NativeWire.h"

#include <memory>

namespace lumorra::mackit {

NativeEvents NativeEvents::writingTo(std::function<void(std::string_view line)> output) {
    // Shared, so that copying the emitter (once per request) copies a pointer, not the function.
    return {[output = std::make_shared<const std::function<void(std::string_view)>>(std::move(output))](
                std::string_view name, const NativeJSON& data) { (*output)(NativeWire::event(name, data)); }};
}

}  // namespace lumorra::mackit
