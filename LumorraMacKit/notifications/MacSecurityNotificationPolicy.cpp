/*
 * Turns an event into finished notice text in one pass, with no state kept between calls. The
 * content method first settles the device name and the formatted time, fills in a general notice,
 * and then lets the event's kind replace parts of it. An unknown kind therefore still gives a
 * usable notice, with the general title and the time as its body.
 */
#include "notifications/MacSecurityNotificationPolicy.h"

#include "LumorraCore/text/Text.h"
#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"
#include "LumorraRemoteProtocol/text/TextCase.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace lumorra::mackit {

namespace {

using protocol::LumorraStringParams;
using protocol::MacL10nGenerated::lxCatalog;
using protocol::MacL10nGenerated::nativeCatalog;

constexpr std::string_view kSeparator = " \u00B7 ";

}  // namespace

std::string MacSecurityNotificationPolicy::time(double milliseconds, std::string_view language) {
    const std::string pattern = nativeCatalog().text("securityEventDateFormat", language);
    const std::string localeId = nativeCatalog().text("dateFormatterLocale", language);
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale(localeId.c_str()), status);
    // A pattern or locale that ICU refuses gives an empty time, not an error, so the notice is
    // still built.
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // UDate is a double of milliseconds since 1970, the same unit as the event's time, so no
    // scaling is needed.
    format.format(static_cast<UDate>(milliseconds), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string MacSecurityNotificationPolicy::deviceLabel(const std::optional<MacSecurityEvent::Device>& device,
                                                       std::string_view language) {
    // Lowercasing first makes the comparisons below ignore case: "Darwin" becomes "darwin" and
    // selects "deviceMac". A missing device or platform leaves an empty string, which matches no
    // branch and keeps "deviceOther".
    const std::string platform =
        device && device->platform ? protocol::detail::lowercased(*device->platform) : std::string();
    std::string_view key = "deviceOther";
    if (platform == "windows" || platform == "win32")
        key = "deviceWindows";
    else if (platform == "macos" || platform == "mac" || platform == "darwin")
        key = "deviceMac";
    else if (platform == "ios" || platform == "iphone" || platform == "ipados")
        key = "deviceIPhone";
    else if (platform == "android")
        key = "deviceAndroid";
    else if (platform == "web" || platform == "browser")
        key = "deviceWeb";
    return lxCatalog().text(key, language);
}

MacSecurityNotification MacSecurityNotificationPolicy::content(const MacSecurityEvent& event,
                                                               std::string_view language) {
    std::optional<std::string> name;
    if (event.device && event.device->name) {
        // A name made of white space alone counts as no name, so the fallbacks below apply to it
        // too.
        std::string value(core::trimmedWhiteSpaceByCodePoint(*event.device->name));
        if (!value.empty()) name = std::move(value);
    }
    const std::string when = time(event.at, language);
    const auto lx = [&](std::string_view key, const LumorraStringParams& params = {}) {
        return lxCatalog().text(key, language, params);
    };
    const std::string separator(kSeparator);

    MacSecurityNotification notification{event.id, lx("accountSecurity"), when, false, name};
    const std::string& kind = event.kind;
    if (kind == "new_device_login") {
        const std::string label = deviceLabel(event.device, language);
        // With a name, the label and the name are both put into one template; without one, the
        // label stands alone.
        const std::string shown =
            name ? nativeCatalog().text("securityNamedDevice", language, {{"device", label}, {"name", *name}}) : label;
        notification.title = lx("alertNewDeviceTitle");
        notification.body = shown + separator + when;
        // A verdict that is present, even an empty string, means the question was answered, so the
        // buttons are left out.
        notification.offersVerdict = !event.verdict.has_value();
        notification.deviceName = name ? *name : label;
        return notification;
    }
    // These kinds keep the general title and do not mention the device in the body.
    static constexpr std::pair<std::string_view, std::string_view> kPlain[] = {
        {"mfa_recovered", "alertMfaRecovered"},
        {"mfa_disabled", "alertMfaDisabled"},
        {"kill_switch", "alertKillSwitch"},
        {"mfa_enrolled", "alertMfaEnrolled"},
        {"recovery_codes_regenerated", "alertCodesRegenerated"},
    };
    for (const auto& [plainKind, key] : kPlain) {
        if (kind == plainKind) {
            notification.body = lx(key) + separator + when;
            return notification;
        }
    }
    if (kind == "access_on" || kind == "device_removed") {
        // Here the name replaces the platform label instead of joining it, as it does for a new
        // login.
        const std::string shown = name ? *name : deviceLabel(event.device, language);
        notification.body = lx(kind == "access_on" ? "alertAccessOn" : "alertDeviceRemoved", {{"deviceName", shown}}) +
                            separator + when;
    } else if (kind == "access_off") {
        notification.body = lx("computerLinkOffShort") + separator + name.value_or("") + separator + when;
    }
    return notification;
}

}  // namespace lumorra::mackit
