#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/files/TraceLine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <span>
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

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// An existing file is kept only when the descriptor (not the path, which may change meanwhile) is an
// owned single-name regular file; a missing one is made here and by nobody else. -1 when neither.
int openTraceFile(core::FileSystem& fs, const std::filesystem::path& path) {
    int fd = fs.open(path, kOpenFlags, 0);
    if (fd == -ENOENT) {
        fd = fs.open(path, kOpenFlags | O_CREAT | O_EXCL, 0600);
        // Another writer made it between the two opens: append to theirs, under the same checks.
        if (fd == -EEXIST) fd = fs.open(path, kOpenFlags, 0);
    }
    if (fd < 0) return -1;
    struct ::stat status {};
    if (fs.fstat(fd, status) == 0 && core::isOwnedSingleLinkFile(status)) return fd;
    fs.close(fd);
    return -1;
}

void append(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    core::FileSystem& fs = core::FileSystem::system();
    const int fd = openTraceFile(fs, path);
    if (fd < 0) return;
    while (!bytes.empty()) {
        const ssize_t count = fs.write(fd, bytes);
        if (count <= 0) break;
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    fs.close(fd);  // a failing close loses nothing more
}

}  // namespace

WebRTCDiag::WebRTCDiag(const platform::PlatformPaths& paths, const core::Clock& clock)
    : path_(paths.traceFile()), clock_(clock) {}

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
        append(path_, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    } catch (...) {
        // A trace never fails its caller, not even when memory runs out.
    }
}

}  // namespace lumorra::webrtc
