#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::host {

class HostAgentObservationSignals;

// Tells the agent observation that what is in front may have changed: every activation of a program
// bumps the signals, and inside the terminal and agent programs coding agents run in, so does every
// change of the focused window or element. It decides nothing about agents. Started and stopped on the
// main context; stopping is for good. Made through make_shared: the platform's notices hold it weakly.
class HostAgentFocusObserver final : public std::enable_shared_from_this<HostAgentFocusObserver> {
public:
    // What the observer reaches the desktop through. `accessibility` is asked for the service only
    // when a listed program comes to the front; none: such programs are watched for activations only.
    struct Platform {
        core::asio::any_io_executor main;
        std::shared_ptr<const platform::RunningApplications> applications;
        std::function<std::shared_ptr<platform::Accessibility>()> accessibility;
    };

    // The programs whose focus changes are watched, compared exactly.
    static constexpr std::array<std::string_view, 6> observedBundleIdentifiers = {
        GhosttyAutomationAdmission::ghosttyBundleIdentifier, "com.apple.Terminal", "com.googlecode.iterm2", "com.openai.codex",
        "com.varnicle.dorvane.mac", "com.todesktop.230313mzl4w4u92"};
    static constexpr std::array<std::string_view, 2> notifications = {"AXFocusedWindowChanged",
                                                                      "AXFocusedUIElementChanged"};
    // How long a call into the watched program may block the main context.
    static constexpr double messagingTimeoutSeconds = 0.05;

    // Nothing is registered until start().
    HostAgentFocusObserver(std::shared_ptr<HostAgentObservationSignals> signals, Platform platform);
    ~HostAgentFocusObserver();
    HostAgentFocusObserver(const HostAgentFocusObserver&) = delete;
    HostAgentFocusObserver& operator=(const HostAgentFocusObserver&) = delete;

    // Registers for activations and looks at the program in front; once, and never after stop().
    void start();
    // Drops every registration for good.
    void stop();
    // Bumps the signals and moves the focus registration to the program in front.
    void observeForegroundApplication();

private:
    void removeAccessibilityObserver();
    void bump() const;

    std::shared_ptr<HostAgentObservationSignals> signals_;
    Platform platform_;
    std::shared_ptr<platform::Accessibility> accessibility_;
    bool stopped_ = false;
    std::unique_ptr<platform::RunningApplications::Observation> activation_;
    // The focus registrations of the observed program; a new registration gets a new generation, so a
    // notice already on its way to the main context for a dropped one is ignored.
    std::vector<std::unique_ptr<platform::Accessibility::Observer>> observer_;
    platform::AccessibilityElement application_;
    std::optional<std::int32_t> observedPID_;
    std::uint64_t generation_ = 0;
};

}  // namespace lumorra::host
