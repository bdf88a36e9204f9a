#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/input/HardwareInputTap.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::host {

// Keeps local hardware input from every application while local privacy mode is on. The tap decides
// on its own thread; a release chord and an attempt to use the machine (at most one per 4 s) are
// handed to the main context. Input a process posts always passes, so agents keep working.
// start and stop are called on the main context.
class HostLocalPrivacyInputBlocker {
public:
    static constexpr const char* threadName = "ai.lumorra.local-privacy.input";
    static constexpr double fiddleInterval = 4.0;

    HostLocalPrivacyInputBlocker(core::asio::any_io_executor main, std::shared_ptr<platform::HardwareInputTap> tap,
                                 const core::Clock* clock = nullptr);
    ~HostLocalPrivacyInputBlocker();

    HostLocalPrivacyInputBlocker(const HostLocalPrivacyInputBlocker&) = delete;
    HostLocalPrivacyInputBlocker& operator=(const HostLocalPrivacyInputBlocker&) = delete;

    // Stops any running tap first; false when no tap could be created. `onUnblocked` is handed, on the
    // main context, the name of each device that joined later and could not be blocked.
    bool start(std::vector<HostPrivacyHotkey> releases, std::function<void()> onRelease,
               std::function<void()> onFiddle, std::function<void(const std::string&)> onUnblocked = {});
    void stop();
    bool isRunning() const { return running_; }

private:
    struct Box;

    core::asio::any_io_executor main_;
    std::shared_ptr<platform::HardwareInputTap> tap_;
    const core::Clock& clock_;
    bool running_ = false;
};

}  // namespace lumorra::host
