#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/TraceFile.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumorra::webrtc {

// The free-text trace of the media stack: one time-stamped line per call appended to
// `PlatformPaths::traceFile()` ("lumorramac-trace.log" in the temporary root), the file the host trace
// log also writes and rotates; this writer never rotates it. The temporary root is shared with other
// users, so the file goes through a core::TraceFile: created 0600, no link followed, an existing one
// written only when the opened descriptor is a regular file of this user with a single name, a FIFO
// never waited on; when it is refused the line goes to `PlatformPaths::traceFallbackFile()`. Every
// writer of the process appends under one lock; failures drop the line and reach no caller.
class WebRTCDiag {
public:
    // Lines are stamped with `clock.wall()`; the clock must outlive the writer.
    explicit WebRTCDiag(const platform::PlatformPaths& paths, const core::Clock& clock = core::defaultClock());

    // The writer over the environment's paths and the system clock, created on first use and never
    // freed, so a thread may still trace while the process exits.
    static const WebRTCDiag& shared();

    // Writes `message` through shared().
    static void log(std::string_view message) noexcept;

    // The time in UTC to whole seconds, one space, `message` unchanged, one line feed.
    void write(std::string_view message) const noexcept;

    const std::filesystem::path& path() const noexcept { return file_.path(); }
    const std::optional<std::filesystem::path>& fallbackPath() const noexcept { return file_.fallback(); }

private:
    // Appends change only its note of having said that the fallback is in use.
    mutable core::TraceFile file_;
    const core::Clock& clock_;
};

}  // namespace lumorra::webrtc
