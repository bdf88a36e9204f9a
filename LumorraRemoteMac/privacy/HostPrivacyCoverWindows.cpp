#include "LumorraRemoteMac/privacy/HostPrivacyCoverWindows.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverCopy.h"

#include <optional>
#include <string>
#include <utility>

namespace lumorra::host {

struct HostPrivacyCoverWindows::State {
    HostPrivacyCoverShield::Dependencies dependencies;
    std::shared_ptr<HostPrivacyPreferenceStore> store;
    protocol::LumorraLanguageSources languages;
    std::function<void()> onScreensChanged;
    std::shared_ptr<HostPrivacyCoverShield> shield;  // touched on the main context only
};

HostPrivacyCoverWindows::HostPrivacyCoverWindows(HostPrivacyCoverShield::Dependencies shieldDependencies,
                                                 std::shared_ptr<HostPrivacyPreferenceStore> store,
                                                 protocol::LumorraLanguageSources languages,
                                                 std::function<void()> onScreensChanged)
    : state_(std::make_shared<State>(State{std::move(shieldDependencies), std::move(store), std::move(languages),
                                           std::move(onScreensChanged), nullptr})) {}

std::shared_ptr<HostPrivacyCoverShield> HostPrivacyCoverWindows::resolvedShield(State& state) {
    if (state.shield) return state.shield;
    auto store = state.store;
    auto languages = state.languages;
    auto hint = [store, languages]() {
        const std::optional<std::string> chosen = languages.chosenLanguage ? languages.chosenLanguage() : std::nullopt;
        const auto system = languages.systemLanguages ? languages.systemLanguages() : std::vector<std::string>{};
        const auto locale = HostPrivacyCoverCopy::currentLocale(
            chosen ? std::optional<std::string_view>(*chosen) : std::nullopt, system);
        return HostPrivacyCoverCopy::hint(store ? store->releaseHotkey() : HostPrivacyHotkey::defaultRelease(), locale);
    };
    state.shield = HostPrivacyCoverShield::create(state.dependencies, HostPrivacyCoverShield::remoteTitle,
                                                  state.onScreensChanged, hint);
    return state.shield;
}

core::asio::awaitable<HostPrivacyCoverLayout> HostPrivacyCoverWindows::stageCovers() {
    auto state = state_;
    auto op = [state]() -> core::asio::awaitable<HostPrivacyCoverLayout> { co_return resolvedShield(*state)->stage(); };
    co_return co_await core::call(state->dependencies.main, op);
}

core::asio::awaitable<void> HostPrivacyCoverWindows::revealCovers() {
    auto state = state_;
    auto op = [state]() -> core::asio::awaitable<void> {
        if (state->shield) state->shield->reveal();
        co_return;
    };
    co_await core::call(state->dependencies.main, op);
}

core::asio::awaitable<void> HostPrivacyCoverWindows::removeCovers() {
    auto state = state_;
    auto op = [state]() -> core::asio::awaitable<void> {
        if (state->shield) state->shield->remove();
        co_return;
    };
    co_await core::call(state->dependencies.main, op);
}

core::asio::awaitable<void> HostPrivacyCoverWindows::invalidate() {
    auto state = state_;
    auto op = [state]() -> core::asio::awaitable<void> {
        auto shield = resolvedShield(*state);
        shield->setInvalidated(true);
        shield->remove();
        co_return;
    };
    co_await core::call(state->dependencies.main, op);
}

}  // namespace lumorra::host
