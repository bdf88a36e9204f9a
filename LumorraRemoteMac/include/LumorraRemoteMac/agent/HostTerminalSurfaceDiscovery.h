#pragma once

#include "LumorraRemoteMac/display/HostRect.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/AppleEvents.h"
#include "LumorraPlatform/app/AppleScriptRunner.h"
#include "LumorraPlatform/app/ProcessTable.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::host {

// Which pane of the frontmost terminal has the keyboard focus, and where its window and pane are.
// Ghostty is asked through events behind the cross-process automation admission; Terminal and iTerm2
// through short scripts, only when automating them is already allowed. Every operation answers none or
// false on failure and blocks for at most its time-outs; one call at a time.
class HostTerminalSurfaceDiscovery {
public:
    struct TerminalSurface {
        std::string surfaceId;  // Ghostty's id of the focused terminal, else the text the script returned
        std::optional<std::string> tty;  // always begins with "/dev/"
        std::optional<std::string> workingDirectory;

        bool operator==(const TerminalSurface&) const = default;
    };

    // Whether one Ghostty process answered the tty query with a device path, and when.
    struct TTYCapability {
        std::int32_t pid = 0;
        bool available = false;
        core::UptimePoint checked{};
    };

    struct Services {
        platform::AppleEvents& events;
        platform::AppleScriptRunner& scripts;
        platform::Accessibility& accessibility;
        const platform::ProcessTable& processes;
        core::Clock& clock;
        core::asio::any_io_executor blocking;
        std::filesystem::path admissionDirectory;  // the admission's observation folder
    };

    static constexpr std::string_view terminalBundleIdentifier = "com.apple.Terminal";
    static constexpr std::string_view itermBundleIdentifier = "com.googlecode.iterm2";
    static constexpr std::size_t maximumSurfaceBytes = 256;
    // Wait for the reply, never interact, do not record, do not ask for the user's consent.
    static constexpr std::int32_t sendOptions = 135187;
    static constexpr double minimumEventTimeout = 0.25;

    explicit HostTerminalSurfaceDiscovery(Services services) : services_(std::move(services)) {}

    // The focused pane of the terminal application with this bundle identifier and process.
    core::asio::awaitable<std::optional<TerminalSurface>> terminalSurface(std::string bundle, std::int32_t pid);
    // The focused terminal of the Ghostty process `pid`; `timeout` is the wanted time-out of each event.
    core::asio::awaitable<std::optional<TerminalSurface>> ghosttySurface(platform::AppleEventTarget target,
                                                                         std::int32_t pid, double timeout,
                                                                         bool useTTYCache, bool readTTY,
                                                                         bool readWorkingDirectory);
    // Whether the application's focused window intersects `intersects` (global points, top left).
    bool focusedWindow(std::int32_t pid, const HostRect& intersects);
    // The frame of the application's focused text area, when at least 100 × 80 points.
    std::optional<HostRect> focusedPane(std::int32_t pid);

    // For the whole process, one Ghostty at a time; only ever replaced.
    static std::optional<TTYCapability>& ghosttyTTYCapability();

private:
    std::optional<TerminalSurface> scriptedSurface(const std::string& bundle, std::string_view scriptLine);

    Services services_;
};

}  // namespace lumorra::host
