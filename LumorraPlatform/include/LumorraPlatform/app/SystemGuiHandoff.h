#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/app/GuiHandoff.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <functional>

#include <sys/stat.h>

namespace lumorra::platform {

// The Linux form. Instances are the /proc entries of this user whose executable is the given one; a
// launch is a detached start of the executable; requests go as JSON lines ({"event":"reopen"},
// {"event":"openURL","url":...}) to the graphical instance's hand-off socket, which must be a Unix
// socket owned by this user with a listener of this user. Each line has 1 s to be written. Linux sends
// no quit reason: a log-out reaches an agent as SIGTERM, so no quit request is a session ending.
class SystemGuiHandoff final : public GuiHandoff {
public:
    // lstat(2) of the socket path; a seam so tests can claim another owner.
    using PathStat = std::function<int(const std::string& path, struct stat& into)>;

    // `main`: where launch completions run. `socket`: none refuses every hand-over.
    SystemGuiHandoff(core::asio::any_io_executor main, std::optional<std::filesystem::path> socket,
                     PathStat pathStat = {});

    // $XDG_RUNTIME_DIR/lumorra-gui-<uid>.sock; none without an absolute XDG_RUNTIME_DIR.
    static std::optional<std::filesystem::path> defaultSocket(const EnvironmentLookup& environment);

    std::vector<std::int64_t> runningInstances(const std::filesystem::path& executable) const override;
    void launch(const std::filesystem::path& executable, LaunchCompletion completion) override;
    // `pid` is not used: the socket is this user's one hand-off point.
    void deliver(std::int64_t pid, const std::vector<std::string>& urls) override;
    bool isSessionEnding() const override { return false; }

private:
    core::asio::any_io_executor main_;
    std::optional<std::filesystem::path> socket_;
    PathStat pathStat_;
};

}  // namespace lumorra::platform
