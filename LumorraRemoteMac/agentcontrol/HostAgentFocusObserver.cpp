#include "LumorraRemoteMac/agentcontrol/HostAgentFocusObserver.h"

#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

bool isObserved(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return false;
    const auto& listed = HostAgentFocusObserver::observedBundleIdentifiers;
    return std::find(listed.begin(), listed.end(), *bundleIdentifier) != listed.end();
}

}  // namespace

HostAgentFocusObserver::HostAgentFocusObserver(std::shared_ptr<HostAgentObservationSignals> signals,
                                               Platform platform)
    : signals_(std::move(signals)), platform_(std::move(platform)) {}

HostAgentFocusObserver::~HostAgentFocusObserver() { stop(); }

void HostAgentFocusObserver::bump() const {
    if (signals_) signals_->invalidate();
}

void HostAgentFocusObserver::start() {
    if (stopped_ || activation_ || !platform_.applications) return;
    // Notices come on a thread of the service; they are handled on the main context, and not once stopped.
    activation_ = platform_.applications->observeActivation(
        [weak = weak_from_this(), main = platform_.main](const platform::RunningApplicationInfo&) {
            asio::post(main, [weak] {
                const auto self = weak.lock();
                if (self && !self->stopped_) self->observeForegroundApplication();
            });
        });
    observeForegroundApplication();
}

void HostAgentFocusObserver::observeForegroundApplication() {
    bump();
    const auto front = platform_.applications ? platform_.applications->frontmostApplication() : std::nullopt;
    if (!front) {
        removeAccessibilityObserver();
        return;
    }
    if (observedPID_ == front->pid) return;
    removeAccessibilityObserver();
    if (!isObserved(front->bundleIdentifier)) return;
    if (!accessibility_ && platform_.accessibility) accessibility_ = platform_.accessibility();
    if (!accessibility_ || !accessibility_->isProcessTrusted()) return;

    const platform::AccessibilityElement application = accessibility_->applicationElement(front->pid);
    (void)accessibility_->setMessagingTimeout(application, messagingTimeoutSeconds);
    const std::uint64_t generation = ++generation_;
    std::vector<std::unique_ptr<platform::Accessibility::Observer>> registrations;
    for (const std::string_view notification : notifications) {
        auto registered = accessibility_->observe(
            application, notification,
            [weak = weak_from_this(), main = platform_.main, generation](const platform::AccessibilityElement&,
                                                                         const std::string&) {
                asio::post(main, [weak, generation] {
                    const auto self = weak.lock();
                    if (self && !self->stopped_ && self->generation_ == generation) self->bump();
                });
            });
        if (auto* made = std::get_if<std::unique_ptr<platform::Accessibility::Observer>>(&registered)) {
            registrations.push_back(std::move(*made));
        }
    }
    // Nothing could be registered: the program's focus cannot be watched, its activations still count.
    if (registrations.empty()) return;
    observer_ = std::move(registrations);
    application_ = application;
    observedPID_ = front->pid;
}

void HostAgentFocusObserver::removeAccessibilityObserver() {
    // Destroying a registration ends its notices; the generation turns away those already posted.
    ++generation_;
    observer_.clear();
    application_ = {};
    observedPID_.reset();
}

void HostAgentFocusObserver::stop() {
    stopped_ = true;
    activation_.reset();
    removeAccessibilityObserver();
}

}  // namespace lumorra::host
