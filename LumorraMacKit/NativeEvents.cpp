/*
 * Builds an event sink that encodes each event through NativeWire and hands the finished line to
 * output.
 */
#include "LumorraMacKit/NativeEvents.h"

#include "LumorraMacKit/NativeWire.h"

namespace lumorra::mackit {

NativeEvents NativeEvents::writingTo(std::function<void(std::string_view line)> output) {
    return {[output = std::move(output)](std::string_view name, const NativeJSON& data) {
        output(NativeWire::event(name, data));
    }};
}

}  // namespace lumorra::mackit
