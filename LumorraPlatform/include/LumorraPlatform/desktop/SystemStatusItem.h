#pragma once

#include "LumorraPlatform/desktop/StatusItem.h"
#include "LumorraPlatform/desktop/TrayDesktop.h"

#include "LumorraCore/async/Asio.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// The status item as a StatusNotifierItem on the session bus (or the bus at `busAddress`), registered with
// the desktop's org.kde.StatusNotifierWatcher. The desktop draws the button; its place is known only from the
// point an activation reports. Without a bus or a watcher the item has no button and says so on standard
// error; when the bus goes away the item says so once and the process goes on without it (the button and
// its last place stay, for an open panel not to move). Bus work runs on a GLib loop thread of its own; the
// action runs on `main`.
class SystemStatusItem final : public StatusItem {
public:
    static constexpr const char* kNoHostLine = "LumorraTrayPanel: no status notifier host; the panel can only be previewed";
    static constexpr const char* kLostBusLine =
        "LumorraTrayPanel: the session bus went away; the panel goes on without its status item";

    // `desktop` (may be none: light) picks the tint of template images.
    SystemStatusItem(core::asio::any_io_executor main, std::optional<std::string> busAddress = std::nullopt,
                     const TrayDesktop* desktop = nullptr);
    ~SystemStatusItem() override;
    SystemStatusItem(const SystemStatusItem&) = delete;
    SystemStatusItem& operator=(const SystemStatusItem&) = delete;

    bool hasButton() const override;
    void setImage(std::optional<StatusItemImage> image) override;
    void setTooltip(std::string tooltip) override;
    void setAction(std::function<void()> action) override;
    std::optional<PlatformRect> buttonScreenRect() const override;
    std::optional<std::uint64_t> buttonWindow() const override { return std::nullopt; }
    void setOpacity(double opacity) override;

    // The bus name the item is served under; empty without a button.
    std::string serviceName() const;

private:
    struct Bus;
    void publishIcon();

    core::asio::any_io_executor main_;
    const TrayDesktop* desktop_;
    std::shared_ptr<Bus> bus_;
    std::optional<StatusItemImage> image_;
    double opacity_ = 1;
    std::shared_ptr<std::function<void()>> action_ = std::make_shared<std::function<void()>>();
    std::shared_ptr<std::optional<PlatformRect>> rect_ = std::make_shared<std::optional<PlatformRect>>();
};

}  // namespace lumorra::platform
