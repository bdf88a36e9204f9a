#include "LumorraRemoteMac/privacy/HostLocalPrivacyInputBlocker.h"

#include "LumorraRemoteMac/privacy/HostLocalPrivacyInputFilter.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <limits>
#include <utility>

namespace lumorra::host {

// What the tap thread sees; lastFiddle is touched only there.
struct HostLocalPrivacyInputBlocker::Box {
    std::vector<HostPrivacyHotkey> releases;
    std::function<void()> onRelease;
    std::function<void()> onFiddle;
    double lastFiddle = -std::numeric_limits<double>::infinity();
};

HostLocalPrivacyInputBlocker::HostLocalPrivacyInputBlocker(core::asio::any_io_executor main,
                                                           std::shared_ptr<platform::HardwareInputTap> tap,
                                                           const core::Clock* clock)
    : main_(std::move(main)), tap_(std::move(tap)), clock_(clock ? *clock : core::defaultClock()) {}

HostLocalPrivacyInputBlocker::~HostLocalPrivacyInputBlocker() { stop(); }

bool HostLocalPrivacyInputBlocker::start(std::vector<HostPrivacyHotkey> releases, std::function<void()> onRelease,
                                         std::function<void()> onFiddle,
                                         std::function<void(const std::string&)> onUnblocked) {
    stop();
    auto box = std::make_shared<Box>();
    box->releases = std::move(releases);
    box->onRelease = std::move(onRelease);
    box->onFiddle = std::move(onFiddle);

    auto main = main_;
    const core::Clock* clock = &clock_;
    auto decide = [box, main, clock](const platform::HardwareInputEvent& event) {
        using platform::HardwareInputVerdict;
        if (event.sourcePID != 0) return HardwareInputVerdict::pass;
        const auto type = event.type;
        // Presses only: constant movement must not flood the main context.
        if (type == 1 || type == 3 || type == 10 || type == 22 || type == 25) {
            const double now =
                std::chrono::duration<double>(clock->uptime().time_since_epoch()).count();
            if (now >= box->lastFiddle + fiddleInterval) {
                box->lastFiddle = now;
                if (box->onFiddle) boost::asio::post(main, box->onFiddle);
            }
        }
        if (type == 10) {
            const auto decision = HostLocalPrivacyInputFilter::decide(
                10, 0, event.keyCode, protocol::RemoteKeyModifiers(event.modifiers), event.isRepeat, box->releases);
            if (decision == HostLocalPrivacyInputDecision::pass) return HardwareInputVerdict::pass;
            if (decision == HostLocalPrivacyInputDecision::release && box->onRelease)
                boost::asio::post(main, box->onRelease);
            return HardwareInputVerdict::swallow;
        }
        return HostLocalPrivacyInputFilter::decide(type, 0, 0, {}, false, box->releases) ==
                       HostLocalPrivacyInputDecision::pass
                   ? HardwareInputVerdict::pass
                   : HardwareInputVerdict::swallow;
    };
    tap_->setOnUnblocked([main, onUnblocked = std::move(onUnblocked)](const std::string& deviceName) {
        if (onUnblocked) boost::asio::post(main, [onUnblocked, deviceName] { onUnblocked(deviceName); });
    });
    running_ = tap_->start(threadName, HostLocalPrivacyInputFilter::mask(), std::move(decide));
    return running_;
}

void HostLocalPrivacyInputBlocker::stop() {
    if (!running_) return;
    running_ = false;
    tap_->stop();
}

}  // namespace lumorra::host
