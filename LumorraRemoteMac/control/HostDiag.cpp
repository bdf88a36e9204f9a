#include "LumorraRemoteMac/control/HostDiag.h"

#include "LumorraRemoteMac/control/HostDiagLogPolicy.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/files/TraceLine.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace lumorra::host {

namespace {

// One lock for every HostDiag of the process, so rotation never races a write of another instance.
std::mutex& processLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Only a file that the append would accept is rotated: renaming a planted link or a second name of
// another file to ".1" would carry it into the place of our older generation.
void rotateIfOversized(const std::filesystem::path& path, const std::filesystem::path& rotated) {
    struct ::stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (!core::isOwnedSingleLinkFile(status)) return;
    if (!HostDiagLogPolicy::shouldRotate(static_cast<std::int64_t>(status.st_size))) return;
    ::unlink(rotated.c_str());
    std::rename(path.c_str(), rotated.c_str());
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
    : path_(paths.traceFile()), rotatedPath_(path_.string() + ".1"), clock_(clock) {}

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
        rotateIfOversized(path_, rotatedPath_);
        core::appendToOwnedFile(path_, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    } catch (...) {
        // A trace never fails its caller, not even when memory runs out.
    }
}

}  // namespace lumorra::host
