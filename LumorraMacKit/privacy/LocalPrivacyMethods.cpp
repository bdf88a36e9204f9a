#include "LumorraMacKit/privacy/LocalPrivacyMethods.h"

#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/server/NativeLocale.h"

namespace lumorra::mackit {

namespace {

using Backend = std::shared_ptr<NativeLocalPrivacyBackend>;

NativeJSON hotkeyObject(const HostLocalPrivacyService& privacy, const HostPrivacyHotkey& hotkey) {
    NativeJSON::Array caps;
    for (const HostPrivacyKeycap& cap : privacy.keycaps(hotkey)) {
        caps.emplace_back(NativeJSON::Object{
            {"id", cap.id}, {"symbol", cap.symbol}, {"name", cap.name ? NativeJSON(*cap.name) : NativeJSON()}});
    }
    return NativeJSON::Object{{"keyCode", hotkey.keyCode},
                              {"modifiers", hotkey.modifiers},
                              {"display", privacy.displayString(hotkey)},
                              {"keycaps", std::move(caps)}};
}

NativeJSON status(NativeLocalPrivacyBackend& backend, const std::optional<std::string>& error = std::nullopt) {
    HostLocalPrivacyService& privacy = backend.privacy();
    NativeJSON::Object object{
        {"active", privacy.isActive()},
        {"supported", true},
        {"skipConfirm", backend.defaults().boolean(std::string(LocalPrivacyMethods::skipConfirmKey)).value_or(false)},
        {"hotkey", hotkeyObject(privacy, privacy.releaseHotkey())},
    };
    if (error) object.emplace("error", *error);
    return object;
}

// Stores the matched tag of "language", not the parameter itself.
void storeLanguage(NativeLocalPrivacyBackend& backend, const NativeJSON& params) {
    const NativeJSON* language = params.find("language");
    const std::string* tag = language ? language->stringValue() : nullptr;
    const std::optional<std::string_view> matched =
        protocol::LumorraLocale::match(tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    if (!matched) throw NativeFailure("local_privacy_language_invalid");
    backend.defaults().setString(std::string(NativeLocale::preferenceKey), std::string(*matched));
}

std::optional<HostPrivacyHotkey> releaseHotkeyParameter(const HostLocalPrivacyService& privacy, const NativeJSON& value) {
    if (value.isNull()) return HostPrivacyHotkey::defaultRelease();
    const NativeJSON* keyCode = value.find("keyCode");
    const NativeJSON* modifiers = value.find("modifiers");
    const std::optional<std::int64_t> code = keyCode ? keyCode->intValue() : std::nullopt;
    const std::optional<std::int64_t> mods = modifiers ? modifiers->intValue() : std::nullopt;
    if (!code || *code < 0 || *code > 65535 || !mods || *mods < 0 || *mods > 15) return std::nullopt;
    const HostPrivacyHotkey hotkey{static_cast<std::uint16_t>(*code), static_cast<std::uint16_t>(*mods)};
    if (!privacy.isAcceptableRelease(hotkey)) return std::nullopt;
    return hotkey;
}

boost::asio::awaitable<NativeJSON> statusMethod(Backend backend, NativeJSON, NativeEvents) {
    co_return status(*backend);
}

boost::asio::awaitable<NativeJSON> installMethod(Backend backend, std::shared_ptr<bool> installed, NativeJSON params,
                                                 NativeEvents events) {
    storeLanguage(*backend, params);
    if (!*installed) {
        const std::weak_ptr<NativeLocalPrivacyBackend> weak = backend;
        backend->install([weak, events](std::optional<std::string> error) {
            if (const auto strong = weak.lock()) events.emit(LocalPrivacyMethods::changedEvent, status(*strong, error));
        });
        *installed = true;
    }
    co_return status(*backend);
}

boost::asio::awaitable<NativeJSON> enterMethod(Backend backend, NativeJSON, NativeEvents events) {
    if (backend->privacy().enter() == HostLocalPrivacyEnterResult::needsAccessibility) {
        const std::string code = "local_privacy_accessibility_required";
        events.emit(LocalPrivacyMethods::changedEvent, status(*backend, code));
        throw NativeFailure(code);
    }
    NativeJSON result = status(*backend);
    events.emit(LocalPrivacyMethods::changedEvent, result);
    co_return result;
}

boost::asio::awaitable<NativeJSON> setLanguageMethod(Backend backend, NativeJSON params, NativeEvents) {
    storeLanguage(*backend, params);
    co_return status(*backend);
}

boost::asio::awaitable<NativeJSON> setPreferencesMethod(Backend backend, NativeJSON params, NativeEvents events) {
    // Both checks come before anything is stored, so a failing call changes nothing.
    const NativeJSON* skipConfirm = params.find("skipConfirm");
    if (skipConfirm && !skipConfirm->boolValue()) throw NativeFailure("local_privacy_preferences_invalid");
    const NativeJSON* hotkeyValue = params.find("hotkey");
    std::optional<HostPrivacyHotkey> hotkey;
    if (hotkeyValue) {
        hotkey = releaseHotkeyParameter(backend->privacy(), *hotkeyValue);
        if (!hotkey) throw NativeFailure("local_privacy_hotkey_invalid");
    }

    if (skipConfirm) backend->defaults().setBoolean(std::string(LocalPrivacyMethods::skipConfirmKey), *skipConfirm->boolValue());
    if (hotkey) backend->privacy().setReleaseHotkey(*hotkey);
    NativeJSON result = status(*backend);
    events.emit(LocalPrivacyMethods::changedEvent, result);
    co_return result;
}

}  // namespace

NativeMethodTable LocalPrivacyMethods::handlers(std::shared_ptr<NativeLocalPrivacyBackend> backend) {
    const auto installed = std::make_shared<bool>(false);
    return {
        {"localPrivacy.status", [backend](NativeJSON p, NativeEvents e) { return statusMethod(backend, p, e); }},
        {"localPrivacy.install",
         [backend, installed](NativeJSON p, NativeEvents e) { return installMethod(backend, installed, p, e); }},
        {"localPrivacy.enter", [backend](NativeJSON p, NativeEvents e) { return enterMethod(backend, p, e); }},
        {"localPrivacy.setLanguage",
         [backend](NativeJSON p, NativeEvents e) { return setLanguageMethod(backend, p, e); }},
        {"localPrivacy.setPreferences",
         [backend](NativeJSON p, NativeEvents e) { return setPreferencesMethod(backend, p, e); }},
    };
}

}  // namespace lumorra::mackit
