#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/TraceLine.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace lumorra::webrtc {

namespace {

std::mutex& processLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// The trace needs only the temporary root; a process without a home folder still traces.
platform::PlatformPaths environmentPaths() {
    try {
        return platform::PlatformPaths::fromEnvironment();
    } catch (const core::Error&) {
        return {"/", "/var/tmp/Lumorra", "/tmp"};
    }
}

}  // namespace

WebRTCDiag::WebRTCDiag(const platform::PlatformPaths& paths, const core::Clock& clock)
    : file_(paths.traceFile(), paths.traceFallbackFile(), std::nullopt), clock_(clock) {}

const WebRTCDiag& WebRTCDiag::shared() {
    static const auto* instance = new WebRTCDiag(environmentPaths(), core::systemClock());
    return *instance;
}

void WebRTCDiag::log(std::string_view message) noexcept {
    try {
        shared().write(message);
    } catch (...) {
    }
}

void WebRTCDiag::write(std::string_view message) const noexcept {
    try {
        // Taken before the lock: lines written at the same moment may land slightly out of time order.
        const std::string line = core::traceLine(clock_.wall(), message);
        const std::scoped_lock lock(processLock());
        file_.append({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    } catch (...) {
        // A trace never fails its caller, not even when memory runs out.
    }
}

}  // namespace lumorra::webrtc
