#include "LumorraRemoteMac/control/HostDiag.h"

#include "LumorraRemoteMac/control/HostDiagLogPolicy.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/TraceLine.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace lumorra::host {

namespace {

// One lock for every HostDiag of the process, so rotation never races a write of another instance.
std::mutex& processLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// The log needs only the temporary root; a process without a home folder still traces.
platform::PlatformPaths environmentPaths() {
    try {
        return platform::PlatformPaths::fromEnvironment();
    } catch (const core::Error&) {
        return {"/", "/var/tmp/Lumorra", "/tmp"};
    }
}

}  // namespace

HostDiag::HostDiag(const platform::PlatformPaths& paths, const core::Clock& clock)
    : file_(paths.traceFile(), paths.traceFallbackFile(), HostDiagLogPolicy::maxBytes),
      rotatedPath_(core::TraceFile::rotatedPathOf(file_.path())),
      clock_(clock) {}

const std::shared_ptr<HostDiag>& HostDiag::shared() {
    static const auto* instance =
        new std::shared_ptr<HostDiag>(std::make_shared<HostDiag>(environmentPaths(), core::systemClock()));
    return *instance;
}

void HostDiag::log(std::string_view message) noexcept {
    try {
        // Taken before the lock: lines written at the same moment may land slightly out of time order.
        const std::string line = core::traceLine(clock_.wall(), message);
        const std::scoped_lock lock(processLock());
        file_.append({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    } catch (...) {
        // A trace never fails its caller, not even when memory runs out.
    }
}

}  // namespace lumorra::host
