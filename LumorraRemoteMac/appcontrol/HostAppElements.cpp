#include "appcontrol/HostAppElements.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraCore/text/Graphemes.h"
#include "LumorraCore/text/Utf8.h"

#include <cmath>

namespace lumorra::host {

using platform::AccessibilityElement;
using platform::AccessibilityValue;

namespace {

std::string numberText(const platform::AccessibilityNumber& number) {
    if (const auto* integer = std::get_if<std::int64_t>(&number.value)) return std::to_string(*integer);
    const double value = std::get<double>(number.value);
    // A whole number reads as its digits, as the platform's number objects write it.
    if (std::isfinite(value) && std::trunc(value) == value && std::abs(value) < 9.0e15) {
        return std::to_string(static_cast<std::int64_t>(value));
    }
    return core::shortestDecimal(value);
}

// The value's text form: a text itself, a URL's absolute text, a number's decimal text; else none.
std::optional<std::string> textOf(const AccessibilityValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* url = std::get_if<platform::AccessibilityURL>(&value)) return url->absolute;
    if (const auto* number = std::get_if<platform::AccessibilityNumber>(&value)) return numberText(*number);
    return std::nullopt;
}

constexpr std::string_view signatureAttributes[] = {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXIdentifier"};

}  // namespace

std::string HostAppElements::string(const AccessibilityElement& element, std::string_view attribute) {
    const AccessibilityValue value = ax_.copyAttribute(element, attribute);
    if (const auto* text = std::get_if<std::string>(&value)) return std::string(core::firstGraphemes(*text, maxTextCharacters));
    return textOf(value).value_or(std::string());
}

platform::AccessibilityElementList HostAppElements::children(const AccessibilityElement& element,
                                                             std::string_view attribute) {
    AccessibilityValue value = ax_.copyAttribute(element, attribute);
    if (auto* list = std::get_if<platform::AccessibilityElementList>(&value)) return std::move(*list);
    return {};
}

std::string HostAppElements::digest(const AccessibilityValue& value) {
    const std::string text = textOf(value).value_or(std::string());
    return core::hexEncode(core::Sha256::hash(core::asBytes(text)));
}

bool HostAppElements::isSecure(const AccessibilityElement& element) {
    if (string(element, "AXSubrole") == "AXSecureTextField" || string(element, "AXRole") == "AXSecureTextField") {
        return true;
    }
    const AccessibilityValue protectedContent = ax_.copyAttribute(element, "AXProtectedContent");
    const auto* flag = std::get_if<bool>(&protectedContent);
    return flag && *flag;
}

std::optional<AccessibilityElement> HostAppElements::parent(const AccessibilityElement& element) {
    AccessibilityValue value = ax_.copyAttribute(element, "AXParent");
    auto* parent = std::get_if<AccessibilityElement>(&value);
    if (!parent || !*parent) return std::nullopt;
    return std::move(*parent);
}

bool HostAppElements::isWebContent(const AccessibilityElement& element) {
    AccessibilityElement at = element;
    for (int examined = 0; examined < ancestorBudget; ++examined) {
        if (string(at, "AXRole") == "AXWebArea") return true;
        auto up = parent(at);
        if (!up) return false;
        at = std::move(*up);
    }
    // Deeper than any ordinary tree: treat it as a page's content.
    return true;
}

bool HostAppElements::descendant(const AccessibilityElement& element, const AccessibilityElement& of) {
    AccessibilityElement at = element;
    for (int examined = 0; examined < ancestorBudget; ++examined) {
        if (at == of) return true;
        auto up = parent(at);
        if (!up) return false;
        at = std::move(*up);
    }
    return false;
}

std::vector<std::string> HostAppElements::actions(const AccessibilityElement& element) {
    auto names = ax_.actionNames(element);
    if (auto* list = std::get_if<std::vector<std::string>>(&names)) return std::move(*list);
    return {};
}

std::optional<platform::PlatformRect> HostAppElements::bounds(const AccessibilityElement& element) {
    const AccessibilityValue position = ax_.copyAttribute(element, "AXPosition");
    const auto* origin = std::get_if<platform::AccessibilityPoint>(&position);
    if (!origin) return std::nullopt;
    const AccessibilityValue size = ax_.copyAttribute(element, "AXSize");
    const auto* extent = std::get_if<platform::AccessibilitySize>(&size);
    if (!extent) return std::nullopt;
    return platform::PlatformRect{origin->x, origin->y, extent->width, extent->height};
}

std::map<std::string, std::string> HostAppElements::signature(const AccessibilityElement& element, bool secure) {
    std::map<std::string, std::string> result;
    for (const auto attribute : signatureAttributes) result.emplace(attribute, string(element, attribute));
    if (!secure) {
        result.emplace("AXValue", string(element, "AXValue"));
        result.emplace("valueDigest", digest(ax_.copyAttribute(element, "AXValue")));
    }
    return result;
}

std::optional<HostAppAccessibility::ScopeStamps> HostAppElements::scopeStamps(const AccessibilityElement& element,
                                                                               const AccessibilityElement& root) {
    HostAppAccessibility::ScopeStamps stamps;
    AccessibilityElement at = element;
    for (int examined = 0; examined < ancestorBudget; ++examined) {
        const std::string role = string(at, "AXRole");
        if (role == "AXWindow" || role == "AXWebArea") {
            stamps.emplace_back(at, string(at, "AXTitle") + ":" + digest(ax_.copyAttribute(at, "AXURL")));
        }
        if (at == root) return stamps;
        auto up = parent(at);
        if (!up) return std::nullopt;
        at = std::move(*up);
    }
    return std::nullopt;
}

std::vector<AccessibilityElement> HostAppElements::webAreas(const AccessibilityElement& window,
                                                            core::UptimePoint deadline) {
    std::vector<AccessibilityElement> found;
    std::vector<AccessibilityElement> stack{window};
    std::size_t examined = 0;
    while (!stack.empty() && examined < maxWebAreaExamined && clock_.uptime() < deadline) {
        AccessibilityElement element = std::move(stack.back());
        stack.pop_back();
        ++examined;
        if (string(element, "AXRole") == "AXWebArea") {
            found.push_back(std::move(element));
            continue;
        }
        auto below = children(element, "AXChildren");
        if (below.size() > maxWebAreaChildren) below.resize(maxWebAreaChildren);
        for (auto& child : below) stack.push_back(std::move(child));
    }
    return found;
}

}  // namespace lumorra::host
