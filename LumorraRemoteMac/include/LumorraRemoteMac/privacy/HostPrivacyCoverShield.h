#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/desktop/CoverWindowServer.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverLayout.h"
#include "LumorraRemoteMac/privacy/HostPrivacyOverlayDrawing.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::host {

// One opaque, click-through cover panel per screen. Staging creates or moves transparent panels and
// reports their window numbers, so the capture can leave them out before anything shows; revealing
// makes them opaque and starts a 1 s check that keeps them above windows that climb to their level and
// notices a cover gone missing. Screen changes settle for 0.3 s and are handed to the owner, who stages
// again. Used on the main context only; every delayed step holds the shield weakly.
class HostPrivacyCoverShield : public std::enable_shared_from_this<HostPrivacyCoverShield> {
public:
    static constexpr const char* remoteTitle = "Lumorra Privacy";
    static constexpr const char* localTitle = "Lumorra Local Privacy";
    // A window with one of these titles is a cover and never counts as a window above one.
    static const std::set<std::string>& coverTitles();

    struct Dependencies {
        core::asio::any_io_executor main;
        std::shared_ptr<platform::CoverWindowServer> server;
        std::shared_ptr<HostDiagLog> log;
        std::function<bool()> screenLocked;  // none: never locked
        core::Clock* clock = nullptr;        // defaultClock() when none
    };

    static std::shared_ptr<HostPrivacyCoverShield> create(Dependencies dependencies, std::string title,
                                                          std::function<void()> onScreensChanged,
                                                          std::function<std::string()> hint);
    ~HostPrivacyCoverShield();

    HostPrivacyCoverLayout stage();
    void reveal();
    // Takes every panel, view, timer and the observer down; `invalidated` stays as it is.
    void remove();
    // One view per cover made by `makeText`, faded out over 0.4 s after `seconds`.
    void showOverlay(double seconds, const std::function<std::string()>& makeText);
    // The same with one drawing per cover, made with the window server's text measure; with
    // `redrawEvery`, made and painted again at that period until the fade starts.
    using MakeDrawing = std::function<platform::CoverDrawing(const HostPrivacyOverlayDrawing::Measure&)>;
    void showDrawing(double seconds, MakeDrawing makeDrawing, std::optional<core::Duration> redrawEvery = std::nullopt);

    bool invalidated() const { return invalidated_; }
    void setInvalidated(bool invalidated) { invalidated_ = invalidated; }

    // The bounds of `windowNumber`, grown by 1 point on every side, contain the display's bounds.
    bool windowCovers(std::int64_t windowNumber, const platform::PlatformRect& display) const;
    // An on-screen window at `level`, not ignored and not a cover, above `windowNumber` and overlapping it.
    bool sameLevelWindowAbove(std::int64_t windowNumber, std::int64_t level, const std::set<std::int64_t>& ignoring) const;


private:
    HostPrivacyCoverShield(Dependencies dependencies, std::string title, std::function<void()> onScreensChanged,
                           std::function<std::string()> hint);

    struct Hint {
        platform::CoverWindowServer::View view;
        std::string text;
    };

    HostPrivacyCoverLayout layout() const;
    std::optional<platform::PlatformRect> displayBounds(std::uint32_t display) const;
    std::map<std::uint32_t, platform::PlatformRect> currentScreens() const;
    void startLevelProtection();
    void protectLevel();
    void protectCoverage();
    void scheduleScreenChange();
    void screenChangeSettled();
    void removeOverlays();
    void scheduleFade(double seconds);
    void fadeOverlays();
    void orderAllFront();

    Dependencies deps_;
    core::Clock& clock_;
    std::string title_;
    std::function<void()> onScreensChanged_;
    std::function<std::string()> hint_;

    std::map<std::uint32_t, platform::CoverWindowServer::Panel> panels_;
    std::map<std::uint32_t, Hint> hints_;
    std::vector<platform::CoverWindowServer::View> overlays_;
    std::uint64_t overlayGeneration_ = 0;
    bool overlayPending_ = false;
    bool invalidated_ = false;
    std::unique_ptr<platform::CoverWindowServer::Observation> screenObserver_;
    std::uint64_t screenChangeGeneration_ = 0;
    bool screenChangePending_ = false;
    std::map<std::uint32_t, platform::PlatformRect> stagedScreens_;
    std::uint64_t levelGeneration_ = 0;
    bool levelTimerRunning_ = false;
    std::optional<core::ContinuousPoint> lastLevelRaise_;
    std::set<std::uint32_t> suspectDisplays_;
};

}  // namespace lumorra::host
