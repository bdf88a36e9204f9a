#pragma once

#include "LumorraMacKit/privacy/HostLocalPrivacyService.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

using mackit::HostLocalPrivacyEnterResult;
using mackit::HostPrivacyHotkey;
using mackit::HostPrivacyKeycap;

// The privacy subsystem's service, recording what the methods do to it.
class FakeHostLocalPrivacy final : public mackit::HostLocalPrivacyService {
public:
    bool active = false;
    HostLocalPrivacyEnterResult nextEnter = HostLocalPrivacyEnterResult::entered;
    bool hotkeyRegisters = true;
    int hotkeyInstalls = 0;
    std::function<void()> pressEnterHotkey;
    std::map<ObserverToken, std::function<void()>> observers;
    std::optional<HostPrivacyHotkey> storedRelease;
    std::vector<std::string> exits;

    void postChanged() {
        const auto current = observers;
        for (const auto& [token, changed] : current) changed();
    }

    bool isActive() const override { return active; }
    HostLocalPrivacyEnterResult enter() override {
        if (nextEnter != HostLocalPrivacyEnterResult::needsAccessibility) active = true;
        return nextEnter;
    }
    void exit(std::string_view reason) override {
        active = false;
        exits.emplace_back(reason);
    }
    ObserverToken observeChanges(std::function<void()> changed) override {
        observers.emplace(++lastToken_, std::move(changed));
        return lastToken_;
    }
    void removeObserver(ObserverToken token) override { observers.erase(token); }
    bool installEnterHotkey(std::function<void()> pressed) override {
        ++hotkeyInstalls;
        if (!hotkeyRegisters) return false;
        pressEnterHotkey = std::move(pressed);
        return true;
    }
    HostPrivacyHotkey releaseHotkey() const override {
        return storedRelease.value_or(HostPrivacyHotkey::defaultRelease());
    }
    void setReleaseHotkey(std::optional<HostPrivacyHotkey> hotkey) override {
        storedRelease = hotkey == HostPrivacyHotkey::defaultRelease() ? std::nullopt : hotkey;
    }
    // Control or command, no modifier key, not the enter chord (L with control and option).
    bool isAcceptableRelease(const HostPrivacyHotkey& h) const override {
        return (h.modifiers & (2 | 8)) != 0 && !(h.keyCode >= 54 && h.keyCode <= 63) &&
               !(h.keyCode == 37 && h.modifiers == (2 | 4));
    }
    std::string displayString(const HostPrivacyHotkey& h) const override {
        return "chord " + std::to_string(h.keyCode) + "/" + std::to_string(h.modifiers);
    }
    std::vector<HostPrivacyKeycap> keycaps(const HostPrivacyHotkey& h) const override {
        std::vector<HostPrivacyKeycap> caps;
        if (h.modifiers & 8) caps.push_back({"command", "\xe2\x8c\x98", "command"});
        caps.push_back({"key", "k" + std::to_string(h.keyCode), std::nullopt});
        return caps;
    }

private:
    ObserverToken lastToken_ = 0;
};

}  // namespace lumorra::testing
