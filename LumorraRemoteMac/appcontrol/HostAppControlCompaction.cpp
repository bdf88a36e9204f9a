// The compact form of an observation: what an agent can act on and read, bounded whatever the tree.
#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Graphemes.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/control/HostControlRequestFields.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

namespace lumorra::host {

using nlohmann::json;

namespace {

using C = HostAppControlCoordinator;

constexpr std::array<const char*, 6> imageKeys = {"capturedAt", "jpegBase64", "width", "height", "imageScope",
                                                  "screenshotUnavailable"};

std::string textMember(const json& element, const char* key) {
    const json* value = requestMember(element, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool isTrue(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

// A list of texts; anything else, a list holding other values included, is none.
json actionsOf(const json& element) {
    const json* actions = requestMember(element, "actions");
    if (!actions || !actions->is_array()) return json::array();
    const bool texts = std::all_of(actions->begin(), actions->end(), [](const json& a) { return a.is_string(); });
    return texts ? *actions : json::array();
}

std::size_t serialisedBytes(const json& control) {
    try {
        return core::writeCanonicalJson(control).size();
    } catch (const std::exception&) {
        return C::unserialisableControlBytes;
    }
}

// Drops characters from the end while the text is over its byte bound, a third of the excess at a time.
bool fitBytes(std::string& text) {
    if (text.size() <= C::maxTextBytes) return false;
    const std::vector<std::string_view> characters = core::graphemeClusters(text);
    std::size_t kept = characters.size();
    std::size_t bytes = text.size();
    while (bytes > C::maxTextBytes && kept > 0) {
        const std::size_t excess = bytes - C::maxTextBytes;
        kept -= std::min(kept, std::max<std::size_t>(1, excess / 3));
        bytes = kept == 0 ? 0
                          : static_cast<std::size_t>(characters[kept - 1].data() + characters[kept - 1].size() -
                                                     text.data());
    }
    text.resize(bytes);
    return true;
}

}  // namespace

C::Compacted HostAppControlCoordinator::compact(const json& fields, const SignatureTable& previous) {
    const json* given = requestMember(fields, "elements");
    const json elements = given && given->is_array() ? *given : json::array();
    bool truncated = isTrue(requestMember(fields, "truncated"));

    json controls = json::array();
    std::size_t controlBytes = 0;
    std::int64_t controlCount = 0;
    std::string text;
    std::size_t textCharacters = 0;
    SignatureTable table;
    std::map<std::string, std::int64_t> occurrences;

    for (const json& element : elements) {
        const json actions = actionsOf(element);
        const bool settable = isTrue(requestMember(element, "settable"));
        const std::string role = textMember(element, "role");
        if (!actions.empty() || settable) {
            ++controlCount;
            const std::string title = textMember(element, "title");
            const std::string label(
                core::firstGraphemes(title.empty() ? textMember(element, "description") : title, maxLabelCharacters));
            const std::string base = role + "|" + label;
            const std::string signature = base + "#" + std::to_string(occurrences[base]++);
            const std::string value = textMember(element, "value");
            table[signature] = value;  // listed or not
            if (controls.size() >= maxCompactControls) {
                truncated = true;
                continue;
            }

            const json* id = requestMember(element, "elementId");
            json control{{"elementId", id ? *id : json("")}, {"role", role}, {"label", label}, {"actions", actions}};
            const std::string_view shown = core::firstGraphemes(value, maxValueCharacters);
            if (!shown.empty()) control["value"] = std::string(shown);
            if (shown.size() < value.size()) control["valueTruncated"] = true;
            if (settable) control["settable"] = true;
            const json* enabled = requestMember(element, "enabled");
            if (enabled && enabled->is_boolean() && !enabled->get<bool>()) control["enabled"] = false;
            if (!previous.empty()) {
                const auto before = previous.find(signature);
                if (before == previous.end()) {
                    control["new"] = true;
                } else if (before->second != value) {
                    control["changed"] = true;
                }
            }
            const std::size_t bytes = serialisedBytes(control);
            if (controlBytes + bytes > maxControlsBytes) {
                truncated = true;  // a later, smaller control may still fit
                continue;
            }
            controls.push_back(std::move(control));
            controlBytes += bytes;
            continue;
        }
        if (role != "AXStaticText" && role != "AXHeading") continue;
        std::string piece = textMember(element, "value");
        if (piece.empty()) piece = textMember(element, "title");
        const std::string_view trimmed = core::trimmedWhiteSpaceByGrapheme(piece);
        if (trimmed.empty()) continue;
        if (textCharacters > maxTextCharacters - 1) {
            truncated = true;
            continue;
        }
        // A line feed breaks characters on both sides, so the counts add up.
        if (!text.empty()) {
            text += '\n';
            ++textCharacters;
        }
        text.append(trimmed);
        textCharacters += core::graphemeCount(trimmed);
        if (textCharacters > maxTextCharacters) {
            text.resize(core::firstGraphemes(text, maxTextCharacters).size());
            textCharacters = maxTextCharacters;
            truncated = true;
        }
    }
    if (fitBytes(text)) truncated = true;

    json object{{"controls", std::move(controls)}, {"text", std::move(text)},        {"controlCount", controlCount},
                {"truncated", truncated},          {"backgroundInput", "accessibility_only"}};
    for (const char* key : imageKeys) {
        if (const json* value = requestMember(fields, key)) object[key] = *value;
    }
    return Compacted{std::move(object), std::move(table)};
}

}  // namespace lumorra::host
