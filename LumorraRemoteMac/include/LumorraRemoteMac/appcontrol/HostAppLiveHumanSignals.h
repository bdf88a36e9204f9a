#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/input/ListenTap.h"
#include "LumorraRemoteMac/appcontrol/HostAppHumanSignalSource.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// Tells app control which application a person uses: every activation of a program, and, where the
// process may listen to input, the mouse downs, scrolls and key downs of a listen tap, attributed to the
// window under the pointer or (keys) to the program in front. Events of our own marked poster never
// count. Everything runs on the main context; made through create(): the tap and the notices hold the
// source weakly.
class HostAppLiveHumanSignals final : public HostAppHumanSignalSource,
                                      public std::enable_shared_from_this<HostAppLiveHumanSignals> {
public:
    using TapHandler = platform::ListenTap::Handler;
    using StopFunction = platform::ListenTap::Stop;
    // (event mask, handler) -> the running tap's stop function; none when the tap cannot be made.
    using TapFactory = std::function<std::optional<StopFunction>(std::uint64_t mask, TapHandler handler)>;
    using ProcessLookup = std::function<std::optional<std::int32_t>()>;
    using WindowOwner = std::function<std::optional<std::int32_t>(platform::InputPoint)>;
    using SecondsClock = std::function<double()>;

    // Left, right and other mouse down, scroll wheel, key down.
    static constexpr std::array<std::uint32_t, 5> tapTypes{1, 3, 25, 22, 10};
    static constexpr std::uint64_t tapMask = [] {
        std::uint64_t bits = 0;
        for (const std::uint32_t type : tapTypes)
            if (type < 64) bits |= std::uint64_t{1} << type;
        return bits;
    }();
    // A scroll gesture is many wheel events: at most one counts per this many seconds.
    static constexpr double scrollSpacingSeconds = 0.1;

    // The desktop the defaults reach: activation notices and the program in front (`applications`),
    // the window list (`windows`) and the listen tap with its access preflight (`tap`). A missing
    // service gives nothing: no activations, no program in front, no window, no tap.
    struct Desktop {
        core::asio::any_io_executor main;
        std::shared_ptr<const platform::RunningApplications> applications;
        std::shared_ptr<platform::WindowServer> windows;
        std::shared_ptr<platform::ListenTap> tap;
    };
    // Each function left empty takes its default over the desktop; the clock's is the uptime.
    struct Functions {
        std::function<bool()> listenAccess;
        TapFactory tapFactory;
        ProcessLookup frontmost;
        WindowOwner windowOwner;
        SecondsClock clock;
    };

    static std::shared_ptr<HostAppLiveHumanSignals> create(Desktop desktop, Functions functions = {});

    // The factory over a platform tap: the system turning the tap off turns it on again at once, and
    // every other event goes to the handler unchanged.
    static TapFactory liveTap(std::shared_ptr<platform::ListenTap> tap);
    // The owner of the first window, front to back, whose bounds hold the point, that is not fully
    // transparent (no alpha: opaque) and that names its owner; windows without readable bounds are
    // passed over.
    static std::optional<std::int32_t> windowOwner(const std::vector<platform::PlatformDictionary>& windows,
                                                   platform::InputPoint at);

    std::string humanSignal() const override { return humanSignal_; }
    std::optional<std::int32_t> frontmostProcess() override;
    // Replaces any earlier start: its handler is never called again.
    void start(std::function<void(std::int32_t)> onHuman) override;
    void stop() override;

    // The process one tapped event is aimed at; none for a type not tapped, our own marked input and
    // scrolls inside the spacing of the last one that counted.
    std::optional<std::int32_t> attribute(std::uint32_t type, platform::InputPoint location, std::int64_t userData);

    struct Token {
        explicit Token() = default;
    };
    HostAppLiveHumanSignals(Token, Desktop desktop, Functions functions);
    ~HostAppLiveHumanSignals() override;
    HostAppLiveHumanSignals(const HostAppLiveHumanSignals&) = delete;
    HostAppLiveHumanSignals& operator=(const HostAppLiveHumanSignals&) = delete;

private:
    Desktop desktop_;
    Functions functions_;
    std::unique_ptr<platform::RunningApplications::Observation> observer_;
    std::optional<StopFunction> stopTap_;
    // Raised by every stop: handlers of an earlier start see another number and report nothing.
    std::uint64_t generation_ = 0;
    double lastScroll_ = -std::numeric_limits<double>::infinity();
    std::string humanSignal_ = "activation_only";
};

}  // namespace lumorra::host
