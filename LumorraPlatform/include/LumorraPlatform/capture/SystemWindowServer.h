#pragma once

#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/capture/WindowServer.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// The window server of an X11 display: displays from RandR 1.5 monitors (else one display numbered 1
// over the root; points equal pixels), windows from _NET_CLIENT_LIST_STACKING or the viewable children
// of the root, pictures through the same grab the capture streams use. The session dictionary describes
// logind's session of this process, read over the system bus (`systemBusAddress`, else the default system
// bus): "kCGSSessionUserIDKey" (its user), "kCGSSessionAuditIDKey" (its id when numeric),
// "kCGSSessionOnConsoleKey" (active on seat0), "kCGSessionLoginDoneKey" (state active or online) and
// "CGSSessionScreenIsLocked" (LockedHint), flags as booleans; no bus or session gives none. Preflight is the
// screen-recording permission. Windows carry their owner's process name (/proc/<pid>/comm) and layer
// 8 (the modal-panel level) when _NET_WM_STATE holds modal or above, else 0, and an alpha from
// _NET_WM_WINDOW_OPACITY when they set one. Reconfiguration is RandR's change events, watched on a thread of its own.
class SystemWindowServer final : public WindowServer {
public:
    SystemWindowServer(std::string displayName, std::shared_ptr<const HostPermissions> permissions,
                       std::optional<std::string> systemBusAddress = std::nullopt);
    ~SystemWindowServer() override;

    std::optional<SessionDictionary> sessionDictionary() override;
    std::uint32_t mainDisplayID() override;
    std::optional<std::vector<std::uint32_t>> activeDisplayIDs() override;
    std::optional<DisplayPixelSize> displayPixelSize(std::uint32_t displayID) override;
    std::optional<PlatformRect> displayBounds(std::uint32_t displayID) override;
    std::vector<PlatformDictionary> windowList() override;
    std::int64_t modalPanelLevel() override;
    std::optional<BGRAPicture> imageOfWindows(const std::vector<std::uint32_t>& windowIDs) override;
    std::optional<BGRAPicture> imageOfOnScreenWindows(const PlatformRect& rect) override;
    std::optional<BGRAPicture> imageOfDisplay(std::uint32_t displayID) override;
    bool preflightScreenCapture() override;
    std::unique_ptr<Observation> observeReconfiguration(std::function<void()> changed) override;

private:
    struct Bus;
    std::string displayName_;
    std::shared_ptr<const HostPermissions> permissions_;
    std::unique_ptr<Bus> bus_;
};

}  // namespace lumorra::platform
