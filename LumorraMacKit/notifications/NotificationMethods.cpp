/*
 * Implements the "notifications." methods as coroutines over one shared group, which holds a
 * centre factory and the user defaults. Each call reads its JSON parameters through the small
 * helpers, which throw a NativeFailure on bad input, and then passes checked values to the centre.
 * Posting and withdrawing finish their checks before the centre is fetched, so a refused call
 * leaves no notice behind. The language that install and setLanguage store is the one a later
 * install without a language falls back on.
 */
#include "LumorraMacKit/notifications/NotificationMethods.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"
#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"
#include "notifications/LiveNativeNotificationCenter.h"
#include "notifications/MacSecurityNotificationPolicy.h"
#include "notifications/NativeNotificationCenter.h"
#include "server/NativeMethodBinding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumorra::mackit {

namespace {

using protocol::LumorraLocale;

// Immutable once built and shared by the handlers. The centre is kept as a factory, so it is
// fetched when a method needs it and not when the table is made.
struct Group {
    NotificationMethods::CenterFactory center;
    std::shared_ptr<platform::UserDefaults> defaults;
};
using Shared = std::shared_ptr<const Group>;

NativeFailure languageInvalid() { return NativeFailure("notification_language_invalid"); }
NativeFailure kindInvalid() { return NativeFailure("notification_kind_invalid"); }
NativeFailure paramsInvalid() { return NativeFailure("notification_params_invalid"); }

// No scalar of general category Cc or Cf.
bool hasNoControlOrFormat(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        // U8_NEXT gives a negative value for ill-formed UTF-8, which is refused as well.
        if (c < 0) return false;
        const auto type = u_charType(c);
        // A line break is a control character and a zero-width joiner a format one, so text with
        // either of them fails.
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    }
    return true;
}

// A string of `minimum` to `maximum` user-perceived characters without control or format scalars.
const std::string* checkedText(const NativeJSON& params, std::string_view key, std::size_t minimum,
                               std::size_t maximum) {
    const NativeJSON* value = params.find(key);
    // The result points into `params` and is valid only as long as that value lives. A null covers
    // a missing key, a value that is no string and a failed check alike.
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text) return nullptr;
    // Lengths are counted as the user sees them, not in bytes: "e" followed by a combining accent
    // is two scalars but one character.
    const std::size_t characters = core::graphemeCount(*text);
    if (characters < minimum || characters > maximum || !hasNoControlOrFormat(*text)) return nullptr;
    return text;
}

std::string requiredText(const NativeJSON& params, std::string_view key, std::size_t maximum) {
    const std::string* text = checkedText(params, key, 1, maximum);
    if (!text) throw paramsInvalid();
    return *text;
}

std::string requiredLabel(const NativeJSON& params, std::string_view key) {
    // A label may be empty, unlike a required text, but it must be present and have at most 200
    // characters.
    const std::string* text = checkedText(params, key, 0, 200);
    if (!text) throw paramsInvalid();
    return *text;
}

// The mapped "language" when present; a present one that is no supported language fails.
std::optional<std::string> optionalLanguage(const NativeJSON& params) {
    const NativeJSON* value = params.find("language");
    if (!value) return std::nullopt;
    const std::string* text = value->stringValue();
    if (!text) throw languageInvalid();
    const auto matched = LumorraLocale::match(*text);
    if (!matched) throw languageInvalid();
    // The matched form is returned, not the caller's spelling, so what gets stored is a supported
    // language.
    return std::string(*matched);
}

std::string requiredLanguage(const NativeJSON& params) {
    auto language = optionalLanguage(params);
    if (!language) throw languageInvalid();
    return std::move(*language);
}

void storeLanguage(platform::UserDefaults& defaults, const std::string& language) {
    defaults.setString(std::string(LumorraLocale::preferenceKey), language);
}

// A member of the wrong type reads as absent, so it is up to each caller whether that is an error.
std::optional<std::string> stringMember(const NativeJSON& object, std::string_view key) {
    const NativeJSON* value = object.find(key);
    const std::string* text = value ? value->stringValue() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The id, kind and time are mandatory, while the device and verdict are optional and dropped when
// malformed.
MacSecurityEvent securityEvent(const NativeJSON& params) {
    const NativeJSON* event = params.find("event");
    const NativeJSON::Object* object = event ? event->objectValue() : nullptr;
    if (!object || object->empty()) throw paramsInvalid();
    MacSecurityEvent result;
    const auto id = stringMember(*event, "id");
    // The id becomes part of the notice's request identifier, so its form is checked before
    // anything is built from it.
    if (!id || !MacSecurityEvent::isValidId(*id)) throw paramsInvalid();
    result.id = *id;
    result.kind = requiredText(*event, "kind", 64);
    const NativeJSON* at = event->find("at");
    const auto milliseconds = at ? at->numberValue() : std::nullopt;
    if (!milliseconds) throw paramsInvalid();
    result.at = *milliseconds;
    // A "device" that is no object is ignored, and the notice then falls back on the general
    // device label where it needs one.
    if (const NativeJSON* device = event->find("device"); device && device->objectValue()) {
        result.device = MacSecurityEvent::Device{stringMember(*device, "deviceId"), stringMember(*device, "name"),
                                                 stringMember(*device, "platform"), stringMember(*device, "class")};
    }
    result.verdict = stringMember(*event, "verdict");
    return result;
}

boost::asio::awaitable<NativeJSON> statusMethod(Shared group, NativeJSON, NativeEvents) {
    co_return NativeJSON::Object{{"installed", group->center()->installed()}};
}

boost::asio::awaitable<NativeJSON> installMethod(Shared group, NativeJSON params, NativeEvents events) {
    std::optional<std::string> language = optionalLanguage(params);
    if (language) {
        storeLanguage(*group->defaults, *language);
    } else {
        const auto stored = group->defaults->string(std::string(LumorraLocale::preferenceKey));
        // The stored value is matched again, as it may be missing or no longer a supported
        // language. The default then serves this install but is not written back.
        const auto matched = stored ? LumorraLocale::match(*stored) : std::nullopt;
        language = std::string(matched.value_or(LumorraLocale::defaultLocale));
    }
    // The callback outlives this call, so it holds its own copy of `events`.
    group->center()->install(*language,
                             [events](const NativeJSON& data) { events.emit("notification.response", data); });
    co_return nullptr;
}

boost::asio::awaitable<NativeJSON> setLanguageMethod(Shared group, NativeJSON params, NativeEvents) {
    const std::string language = requiredLanguage(params);
    // Stored before the centre is told, so that a later install without a language picks the same
    // one.
    storeLanguage(*group->defaults, language);
    group->center()->setLanguage(language);
    co_return nullptr;
}

boost::asio::awaitable<NativeJSON> postMethod(Shared group, NativeJSON params, NativeEvents) {
    // The language is checked before the kind, so a call with both wrong reports the language. It
    // serves this notice alone and is not stored.
    const std::string language = requiredLanguage(params);
    const auto kind = stringMember(params, "kind");
    if (!kind) throw kindInvalid();

    if (*kind == "security") {
        const MacSecurityEvent event = securityEvent(params);
        // The texts are fixed here, in the language of the call, before the centre asks for
        // authorisation.
        group->center()->postSecurity(MacSecurityNotificationPolicy::content(event, language));
        co_return nullptr;
    }
    if (*kind == "firstUse") {
        const std::string sourceDeviceId = requiredText(params, "sourceDeviceId", 128);
        const std::string sourceName = requiredLabel(params, "sourceName");
        group->center()->postFirstUse(sourceDeviceId, sourceName, language);
        co_return nullptr;
    }
    if (*kind == "networkKeyChanged") {
        const std::string deviceId = requiredText(params, "deviceId", 128);
        std::string name = requiredLabel(params, "name");
        const std::string accountId = requiredText(params, "accountId", 256);
        const std::string localDeviceId = requiredText(params, "localDeviceId", 256);
        // A bad key id is left out rather than refused.
        const std::string* keyId = checkedText(params, "keyId", 1, 256);
        const auto& lx = protocol::MacL10nGenerated::lxCatalog();
        // The name goes into the body text, so an empty one is replaced by the general Mac label.
        // Without a key id the notice is still posted, but NativeNotificationResponse reports no
        // trust answer for it.
        if (name.empty()) name = lx.text("deviceMac", language);
        std::string body = lx.text("p2pKeyChangedBody", language, {{"deviceName", name}});
        const MacNetworkNotice notice{MacNetworkNotice::Kind::keyChanged,
                                      "Lumorra",
                                      std::move(body),
                                      deviceId,
                                      name,
                                      keyId ? std::optional<std::string>(*keyId) : std::nullopt};
        group->center()->postNetworkKeyChanged(notice, language, accountId, localDeviceId);
        co_return nullptr;
    }
    if (*kind == "schedule") {
        LumorraAgentScheduleNotice notice;
        notice.scheduleId = requiredText(params, "scheduleId", 256);
        notice.occurrenceAt = requiredText(params, "occurrenceAt", 64);
        notice.sourceSessionId = requiredText(params, "sourceSessionId", 256);
        const auto prompt = stringMember(params, "prompt");
        // The prompt may be empty and may hold line breaks, since only its presence and length are
        // checked: 4000 characters pass, 4001 do not.
        if (!prompt || core::graphemeCount(*prompt) > 4000) throw paramsInvalid();
        notice.prompt = *prompt;
        const NativeJSON* timely = params.find("timely");
        // Missing or not a boolean counts as false and is not refused.
        notice.timely = timely && timely->boolValue().value_or(false);
        // The one kind whose outcome is awaited and returned to the caller. The others answer null
        // without saying whether the notice was shown.
        const bool accepted = co_await group->center()->postSchedule(std::move(notice), language);
        co_return NativeJSON::Object{{"accepted", accepted}};
    }
    // A kind that is a string but matches none of the above fails in the same way as a missing
    // one.
    throw kindInvalid();
}

boost::asio::awaitable<NativeJSON> withdrawMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeJSON::Object* object = params.objectValue();
    const auto eventId = stringMember(params, "eventId");
    // The id must pass the same check as when posting, so any id that could have been posted can
    // be withdrawn.
    if (!object || object->empty() || !eventId || !MacSecurityEvent::isValidId(*eventId)) throw paramsInvalid();
    group->center()->withdrawSecurity(*eventId);
    co_return nullptr;
}

}  // namespace

NativeMethodTable NotificationMethods::handlers(boost::asio::any_io_executor main) {
    // The lambda puts off fetching the shared live centre until a method asks for it; building the
    // table does not touch it.
    return handlers([main] { return LiveNativeNotificationCenter::shared(main); }, platform::SystemUserDefaults::standard());
}

NativeMethodTable NotificationMethods::handlers(CenterFactory center,
                                                std::shared_ptr<platform::UserDefaults> defaults) {
    // The bound methods share ownership of the group, so it lives on after this function returns.
    const Shared group = std::make_shared<const Group>(Group{std::move(center), std::move(defaults)});
    return {
        {"notifications.status", bindMethod(group, statusMethod)},
        {"notifications.install", bindMethod(group, installMethod)},
        {"notifications.setLanguage", bindMethod(group, setLanguageMethod)},
        {"notifications.post", bindMethod(group, postMethod)},
        {"notifications.withdraw", bindMethod(group, withdrawMethod)},
    };
}

}  // namespace lumorra::mackit
