// The native packet-log decoder over arbitrary bytes: it fails only with its own error, and every
// event it emits is one a path trace accepts (a known stage, known value names, finite numbers).
#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include <cmath>
#include <cstdlib>

using lumorra::webrtc::NativePacketLog;
using lumorra::webrtc::RemotePathTrace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        NativePacketLog::decode(std::span<const std::uint8_t>(data, size), 100.0, 100.2,
                                [](std::string_view stage, double time, NativePacketLog::Values values) {
                                    if (!RemotePathTrace::isStage(stage) || !std::isfinite(time) || time < 0) std::abort();
                                    for (const auto& [name, value] : values) {
                                        if (!RemotePathTrace::isValueName(name) || !std::isfinite(value)) std::abort();
                                    }
                                });
    } catch (const NativePacketLog::Invalid&) {
    }
    return 0;
}
