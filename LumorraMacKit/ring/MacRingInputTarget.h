#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/input/ListenTap.h"
#include "LumorraPlatform/input/SecureInputProbe.h"
#include "dictation/MacDictationAX.h"
#include "ring/RingInputCapability.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The focused editable text field captured for one ring lease: it watches whether the field keeps the
// focus and its content, and writes the recording's text into it. Field values and texts are never
// logged. Main context only; the services' notices are brought to it.
class MacRingInputTarget : public std::enable_shared_from_this<MacRingInputTarget> {
public:
    struct Services {
        platform::Accessibility& accessibility;
        const platform::RunningApplications& applications;
        platform::SecureInputProbe& secureInput;
        platform::ListenTap& listenTap;
    };

    // Left and right mouse down and key down.
    static constexpr std::uint64_t watchedEvents = (1u << 1) | (1u << 3) | (1u << 10);
    static constexpr core::Duration pollInterval = std::chrono::milliseconds(50);
    static constexpr core::Duration reverifyDelay = std::chrono::milliseconds(120);
    static constexpr std::size_t maximumValueBytes = 2000000;

    // Captures the focused field and starts watching it; throws NativeFailure "ring_accessibility" when
    // the process may not use accessibility, "ring_target_changed" when there is no field to capture.
    static std::shared_ptr<MacRingInputTarget> capture(Services services, core::asio::any_io_executor main,
                                                       core::Clock& clock = core::defaultClock());
    ~MacRingInputTarget();

    MacRingInputTarget(const MacRingInputTarget&) = delete;
    MacRingInputTarget& operator=(const MacRingInputTarget&) = delete;

    // The lease's view; it keeps the target alive.
    RingInputCapability::Target ports();

    bool invalidated() const noexcept { return invalidated_; }

private:
    struct PollTask;
    enum class Check { gone, shows, misses };

    MacRingInputTarget(Services services, core::asio::any_io_executor main, core::Clock& clock);

    void captureFocused();
    void watch();
    void invalidate() { invalidated_ = true; }
    bool sameTarget() const;
    bool current() const;
    void close();
    void tick();
    std::optional<platform::AccessibilityElement> window(const platform::AccessibilityElement& element) const;
    std::string expectedValue(const std::string& text) const;
    Check check(const std::string& expected, const std::function<bool()>& stillCurrent) const;
    void stopWatching();

    static core::asio::awaitable<std::string> write(std::shared_ptr<MacRingInputTarget> self, std::string text,
                                                    std::function<bool()> stillCurrent);
    static core::asio::awaitable<void> poll(std::weak_ptr<MacRingInputTarget> owner, std::shared_ptr<PollTask> task,
                                            core::Clock& clock);

    Services services_;
    core::asio::any_io_executor main_;
    core::Clock& clock_;
    MacDictationAX ax_;

    std::int32_t pid_ = 0;
    platform::AccessibilityElement element_;
    platform::AccessibilityElement window_;
    std::optional<std::string> document_;
    std::optional<std::string> windowTitle_;
    std::string value_;
    platform::AccessibilityRange selection_;
    bool invalidated_ = false;
    bool writing_ = false;
    std::shared_ptr<PollTask> poll_;
    std::unique_ptr<platform::RunningApplications::Observation> workspaceObserver_;
    std::optional<platform::ListenTap::Running> keyMonitor_;
};

// The production ports of the capability: a fresh target per capture, the clock's uptime in seconds.
RingInputCapability::Ports macRingInputPorts(MacRingInputTarget::Services services, core::asio::any_io_executor main,
                                             core::Clock& clock = core::defaultClock());

}  // namespace lumorra::mackit
