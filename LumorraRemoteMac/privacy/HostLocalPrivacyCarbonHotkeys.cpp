#include "LumorraRemoteMac/privacy/HostLocalPrivacyCarbonHotkeys.h"

#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyCenter.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace lumorra::host {

std::shared_ptr<HostLocalPrivacyCarbonHotkeys> HostLocalPrivacyCarbonHotkeys::create(Dependencies dependencies) {
    return std::shared_ptr<HostLocalPrivacyCarbonHotkeys>(new HostLocalPrivacyCarbonHotkeys(std::move(dependencies)));
}

HostLocalPrivacyCarbonHotkeys::HostLocalPrivacyCarbonHotkeys(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

bool HostLocalPrivacyCarbonHotkeys::installHandlerIfNeeded() {
    if (handlerInstalled_) return true;
    std::weak_ptr<HostLocalPrivacyCarbonHotkeys> weak = weak_from_this();
    auto main = deps_.main;
    handlerInstalled_ = deps_.hotkeys->installHandler([weak, main](std::optional<platform::GlobalHotkeyID> id) {
        if (!id || id->signature != signature) return platform::GlobalHotkeys::notHandled;
        const std::uint32_t number = id->id;
        boost::asio::post(main, [weak, number] {
            if (auto self = weak.lock()) self->pressed(number);
        });
        return platform::GlobalHotkeys::noError;
    });
    return handlerInstalled_;
}

void HostLocalPrivacyCarbonHotkeys::pressed(std::uint32_t id) {
    const auto& callback = id == enterID ? onEnter_ : onRelease_;
    if (callback) callback();
}

std::optional<platform::GlobalHotkeys::Reference> HostLocalPrivacyCarbonHotkeys::registerKey(
    const HostPrivacyHotkey& hotkey, std::uint32_t id) {
    if (!installHandlerIfNeeded()) return std::nullopt;
    return deps_.hotkeys->registerHotkey(hotkey.keyCode, HostPrivacyHotkeyCenter::carbonModifiers(hotkey.modifierSet()),
                                         {signature, id});
}

bool HostLocalPrivacyCarbonHotkeys::installEnter(std::function<void()> onPress) {
    if (enterRef_) return true;
    onEnter_ = std::move(onPress);
    enterRef_ = registerKey(HostLocalPrivacyEnterHotkey::hotkey, enterID);
    if (!enterRef_) {
        if (deps_.log) deps_.log->log("local privacy enter hotkey unavailable");
        return false;
    }
    return true;
}

void HostLocalPrivacyCarbonHotkeys::registerRelease(const std::vector<HostPrivacyHotkey>& releases,
                                                    std::function<void()> onPress) {
    unregisterRelease();
    onRelease_ = std::move(onPress);
    for (std::size_t i = 0; i < releases.size(); ++i)
        if (auto reference = registerKey(releases[i], static_cast<std::uint32_t>(2 + i)))
            releaseRefs_.push_back(*reference);
}

void HostLocalPrivacyCarbonHotkeys::unregisterRelease() {
    for (const auto reference : releaseRefs_) deps_.hotkeys->unregisterHotkey(reference);
    releaseRefs_.clear();
    onRelease_ = nullptr;
}

}  // namespace lumorra::host
