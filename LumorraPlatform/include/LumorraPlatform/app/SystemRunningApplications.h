#pragma once

#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/RunningApplications.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// No Linux process has a bundle identifier; a program's identity is the path of its executable
// (/proc/<pid>/exe), none when that cannot be read (no such process, or one of another user).
//
// The running programs are this user's processes that own a window the window manager manages
// (_NET_CLIENT_LIST, _NET_WM_PID), in the order of that list, all "regular": the name is the program's
// accessible name when `names` is given and has one, else the class of its first window's WM_CLASS; the
// launch date is the process's start time; both URLs are the executable's path. The frontmost one owns
// _NET_ACTIVE_WINDOW; activation notices name programs by WM_CLASS alone. `display` empty means $DISPLAY.
class SystemRunningApplications final : public RunningApplications {
public:
    explicit SystemRunningApplications(std::string display = {}, std::shared_ptr<Accessibility> names = nullptr);

    std::optional<std::string> bundleIdentifier(std::int64_t pid) const override;
    std::vector<RunningApplicationInfo> runningApplications() const override;
    std::optional<RunningApplicationInfo> frontmostApplication() const override;
    std::unique_ptr<Observation> observeActivation(
        std::function<void(const RunningApplicationInfo&)> activated) const override;

private:
    std::string display_;
    std::shared_ptr<Accessibility> names_;
};

}  // namespace lumorra::platform
