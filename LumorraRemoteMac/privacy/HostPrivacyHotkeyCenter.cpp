#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyCenter.h"

#include "LumorraRemoteMac/input/HostInjectedKeyLedger.h"

#include <boost/asio/post.hpp>

#include <string>
#include <utility>

namespace lumorra::host {

namespace {
constexpr double injectedWithin = 0.75;
}

std::shared_ptr<HostPrivacyHotkeyCenter> HostPrivacyHotkeyCenter::create(Dependencies dependencies) {
    return std::shared_ptr<HostPrivacyHotkeyCenter>(new HostPrivacyHotkeyCenter(std::move(dependencies)));
}

HostPrivacyHotkeyCenter::HostPrivacyHotkeyCenter(Dependencies dependencies)
    : deps_(std::move(dependencies)), clock_(deps_.clock ? *deps_.clock : core::defaultClock()) {}

std::uint32_t HostPrivacyHotkeyCenter::carbonModifiers(protocol::RemoteKeyModifiers modifiers) {
    using M = protocol::RemoteKeyModifiers;
    std::uint32_t mask = 0;
    if (modifiers.contains(M::command())) mask |= 0x0100;
    if (modifiers.contains(M::shift())) mask |= 0x0200;
    if (modifiers.contains(M::option())) mask |= 0x0800;
    if (modifiers.contains(M::control())) mask |= 0x1000;
    return mask;
}

protocol::RemoteKeyModifiers HostPrivacyHotkeyCenter::monitorModifiers(std::uint64_t flags) {
    using M = protocol::RemoteKeyModifiers;
    M modifiers;
    if (flags & 0x40000) modifiers |= M::control();
    if (flags & 0x80000) modifiers |= M::option();
    if (flags & 0x20000) modifiers |= M::shift();
    if (flags & 0x100000) modifiers |= M::command();
    return modifiers;
}

bool HostPrivacyHotkeyCenter::registerHotkey(HostPrivacyHotkey hotkey, std::function<void()> handler) {
    unregister();
    const bool carbon = registerSystemHotkey(hotkey);
    const bool monitor = installMonitors();
    if (!carbon && !monitor) return false;
    hotkey_ = hotkey;
    handler_ = std::move(handler);
    const bool ax = deps_.permissions && deps_.permissions->current().accessibility;
    auto word = [](bool on) { return on ? "true" : "false"; };
    if (deps_.log)
        deps_.log->log(std::string("privacy release paths carbon=") + word(carbon) + " monitor=" + word(monitor) +
                       " ax=" + word(ax));
    return true;
}

void HostPrivacyHotkeyCenter::unregister() {
    if (hotKeyRef_ && deps_.hotkeys) deps_.hotkeys->unregisterHotkey(*hotKeyRef_);
    hotKeyRef_.reset();
    if (deps_.monitors) {
        if (globalMonitor_) deps_.monitors->removeMonitor(*globalMonitor_);
        if (localMonitor_) deps_.monitors->removeMonitor(*localMonitor_);
    }
    globalMonitor_.reset();
    localMonitor_.reset();
    hotkey_.reset();
    handler_ = nullptr;
}

bool HostPrivacyHotkeyCenter::registerSystemHotkey(const HostPrivacyHotkey& hotkey) {
    if (!deps_.hotkeys) return false;
    if (!handlerInstalled_) {
        // The identifier number is not compared: every "LMPV" press is ours.
        std::weak_ptr<HostPrivacyHotkeyCenter> weak = weak_from_this();
        auto main = deps_.main;
        auto handler = [weak, main](std::optional<platform::GlobalHotkeyID> id) -> std::int32_t {
            if (!id || id->signature != hotkeySignature) return platform::GlobalHotkeys::notHandled;
            core::asio::post(main, [weak] {
                if (auto center = weak.lock()) center->fire("carbon");
            });
            return platform::GlobalHotkeys::noError;
        };
        if (!deps_.hotkeys->installHandler(std::move(handler))) return false;
        handlerInstalled_ = true;
    }
    hotKeyRef_ = deps_.hotkeys->registerHotkey(hotkey.keyCode, carbonModifiers(hotkey.modifierSet()),
                                               {hotkeySignature, hotkeyNumber});
    return hotKeyRef_.has_value();
}

bool HostPrivacyHotkeyCenter::installMonitors() {
    if (!deps_.monitors) return false;
    std::weak_ptr<HostPrivacyHotkeyCenter> weak = weak_from_this();
    auto main = deps_.main;
    auto onKeyDown = [weak, main](const platform::KeyDownEvent& event) {
        core::asio::post(main, [weak, event] {
            if (auto center = weak.lock()) center->keyDown(event);
        });
    };
    globalMonitor_ = deps_.monitors->addMonitor(platform::KeyDownMonitors::Scope::global, onKeyDown);
    localMonitor_ = deps_.monitors->addMonitor(platform::KeyDownMonitors::Scope::local, onKeyDown);
    return globalMonitor_.has_value();
}

void HostPrivacyHotkeyCenter::keyDown(const platform::KeyDownEvent& event) {
    if (event.isRepeat || !hotkey_) return;
    if (!hotkey_->matches(event.keyCode, monitorModifiers(event.flags))) return;
    fire("monitor");
}

void HostPrivacyHotkeyCenter::fire(std::string_view source) {
    if (!hotkey_ || !handler_) return;
    const double now = HostInjectedKeyLedger::uptimeSeconds(clock_);
    if (HostInjectedKeyLedger::wasInjected(hotkey_->keyCode, injectedWithin, now)) {
        if (deps_.log) deps_.log->log("privacy release hotkey ignored: injected by controller");
        return;
    }
    if (!deduper_.shouldFire(HostInjectedKeyLedger::uptimeSeconds(clock_))) return;
    if (deps_.log) deps_.log->log(std::string("privacy release hotkey pressed source=") + std::string(source));
    auto handler = handler_;
    handler();
}

}  // namespace lumorra::host
