#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/ProcessTable.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/clipboard/Pasteboard.h"
#include "LumorraPlatform/input/InputEventSink.h"
#include "LumorraPlatform/input/InputState.h"
#include "LumorraPlatform/input/KeyboardLayout.h"
#include "LumorraRemoteMac/agent/ClipboardBackup.h"
#include "LumorraRemoteMac/agent/HostAgentSessionResolver.h"
#include "LumorraRemoteMac/agent/HostCodexCopyShortcut.h"
#include "LumorraRemoteMac/clipboard/HostClipboardSuppression.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionFailure.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::platform {
class PlatformPaths;
}

namespace lumorra::host {

// Names the conversation in front in the Codex desktop app by pressing the app's own copy-link chord
// (Command+Option+L) for the user and reading the link it puts on the clipboard. Because that borrows
// the user's keyboard focus and clipboard, it acts only while the app is in front as asked, the chord is
// known to be free, nobody holds a key or button and the board's backup could be taken; it accepts only
// a well-formed link that is the first change after the press and stays for 0.1 s, puts the user's
// clipboard back while the board still shows the app's reply, and keeps the clipboard sync quiet
// meanwhile. An actor: one resolution at a time, an overlapping call is answered "busy" at once. Every
// answer is a context (with the session or a failure) and the step it reached; one trace line per
// attempt.
class HostCodexSessionResolver final : public core::Actor {
public:
    using Context = protocol::RemoteAgentContext;
    using IsCurrent = HostAgentSessionResolver::IsCurrent;
    using Answer = std::pair<std::optional<Context>, std::string>;

    struct Services {
        core::asio::any_io_executor pool;  // the resolver's strand runs here
        core::asio::any_io_executor main;  // the front application is read there
        std::shared_ptr<const platform::RunningApplications> applications;
        std::shared_ptr<platform::Accessibility> accessibility;
        std::shared_ptr<platform::WindowServer> windows;  // display bounds
        std::shared_ptr<platform::Pasteboard> pasteboard;  // none: there is no clipboard to back up
        std::shared_ptr<platform::InputEventSink> sink;
        std::shared_ptr<platform::InputState> input;
        std::shared_ptr<const platform::ProcessTable> processes;  // the app's environment
        std::shared_ptr<const platform::KeyboardLayout> layout;
        std::filesystem::path home;
        std::shared_ptr<HostDiagLog> log;
        core::Clock& clock;
        HostClipboardSuppression& suppression;
    };

    static constexpr std::string_view bundleIdentifier = "com.openai.codex";
    static constexpr std::uint16_t copyKeyCode = 37;  // L on the supported layouts
    static constexpr std::uint64_t copyFlags = platform::InputState::commandFlag | platform::InputState::optionFlag;
    static constexpr std::uint64_t heldModifierMask = platform::InputState::shiftFlag |
                                                      platform::InputState::controlFlag |
                                                      platform::InputState::optionFlag |
                                                      platform::InputState::commandFlag;
    static constexpr std::uint16_t keyCodeCount = 128;
    static constexpr std::int32_t buttonCount = 3;
    static constexpr std::size_t maximumReplyBytes = 128;
    static constexpr auto pollInterval = std::chrono::milliseconds(20);
    static constexpr double globalRepressAfterSeconds = 0.35;
    static constexpr auto quietPeriod = std::chrono::milliseconds(100);
    static constexpr double windowMessagingTimeout = 0.15;

    explicit HostCodexSessionResolver(Services services);

    // The process's resolver over the system's services, made on first use and kept for good; later
    // calls answer the first one.
    static std::shared_ptr<HostCodexSessionResolver> shared(std::string display, core::asio::any_io_executor main,
                                                            core::asio::any_io_executor pool,
                                                            std::shared_ptr<platform::WindowServer> windows,
                                                            std::shared_ptr<platform::Pasteboard> pasteboard,
                                                            std::shared_ptr<platform::InputEventSink> sink,
                                                            const platform::PlatformPaths& paths);
    // The session-resolver slot served by `resolver`.
    static HostAgentSessionResolver::Codex slot(std::shared_ptr<HostCodexSessionResolver> resolver);

    // `context` completed with the session in front or with a failure, and the step reached. The whole
    // resolution, a fresh attempt included, ends within the copy budget; `isCurrent` is awaited before
    // every step that commits. Cancelling the caller ends it at its next check, the clipboard put back.
    core::asio::awaitable<Answer> read(Context context, IsCurrent isCurrent);

    // The failure that a resolution stopped at `step` answers with.
    static protocol::RemoteAgentResolutionFailure failureOf(std::string_view step) noexcept;

    const std::optional<HostCodexCopyShortcut::CopyRouteCache>& copyRouteCache() const noexcept {
        return shortcut_.copyRouteCache();
    }

private:
    struct Front {
        std::int32_t pid = 0;
        std::string bundle;
        bool operator==(const Front&) const = default;
    };
    struct Reply {
        std::int64_t revision = 0;
        std::string text;
    };
    struct Attempt;
    struct AttemptOutcome {
        Answer answer;
        bool recordedReply = false;
    };

    core::asio::awaitable<AttemptOutcome> readAttempt(const Context& context, const IsCurrent& isCurrent,
                                                      core::ContinuousPoint deadline, bool allowsFreshAttempt,
                                                      std::optional<platform::AccessibilityElement> expectedWindow,
                                                      const ClipboardBackup* launcherBackup);
    core::asio::awaitable<Answer> runAttempt(Attempt& attempt);
    core::asio::awaitable<std::optional<Front>> currentForegroundApp() const;
    std::optional<platform::AccessibilityElement> focusedWindow(std::int32_t pid, std::uint32_t display) const;
    bool inputIsIdle() const;
    // Front application, keys, modifiers, buttons and window as before the press.
    core::asio::awaitable<bool> targetUnchanged(const Front& front, std::int32_t pid, std::uint32_t display,
                                                const platform::AccessibilityElement& window) const;
    core::asio::awaitable<bool> clipboardStayedQuiet(std::int64_t revision, const std::string& text,
                                                     core::ContinuousPoint deadline, const IsCurrent& isCurrent) const;
    // Posts key-down and key-up of the chord from a private-state source; false when they cannot be made.
    bool postCopyChord(const platform::InputEventRoute& route) const;
    bool deadlinePassed(core::ContinuousPoint deadline) const;
    static Answer failed(const Context& context, std::string step);

    Services services_;
    HostCodexCopyShortcut shortcut_;
    bool busy_ = false;
};

}  // namespace lumorra::host
