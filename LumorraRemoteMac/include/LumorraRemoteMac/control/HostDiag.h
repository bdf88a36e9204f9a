#pragma once

#include "LumorraRemoteMac/control/HostDiagLog.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/TraceFile.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::host {

// The host trace log in its file, `PlatformPaths::traceFile()` ("lumorramac-trace.log" in the temporary
// root), with one older generation beside it ("lumorramac-trace.log.1"). Every call formats the time,
// then under one lock for the whole process appends its line through a core::TraceFile that rotates a
// file above HostDiagLogPolicy::maxBytes, so nothing is buffered and nothing is written through a link,
// FIFO, second name or another user's file planted at either name; then the line goes to
// `PlatformPaths::traceFallbackFile()`. Failures leave no line and reach no caller. The WebRTC layer
// appends to the same files the same way and never rotates them; neither writer coordinates with the
// other or with other processes.
class HostDiag final : public HostDiagLog {
public:
    // Lines are stamped with `clock.wall()`; the clock must outlive the log.
    explicit HostDiag(const platform::PlatformPaths& paths, const core::Clock& clock = core::defaultClock());

    // The process-wide log over the environment's paths and the system clock, created on first use and
    // never freed, so a thread may still log while the process exits.
    static const std::shared_ptr<HostDiag>& shared();

    void log(std::string_view message) noexcept override;

    const std::filesystem::path& path() const noexcept { return file_.path(); }
    const std::filesystem::path& rotatedPath() const noexcept { return rotatedPath_; }
    const std::optional<std::filesystem::path>& fallbackPath() const noexcept { return file_.fallback(); }

private:
    core::TraceFile file_;
    std::filesystem::path rotatedPath_;
    const core::Clock& clock_;
};

}  // namespace lumorra::host
