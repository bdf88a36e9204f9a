/*
 * Answers three questions: whether a script declares the default copy shortcut, whether a keymap
 * leaves that chord free, and whether a text is a thread link. The first two take raw bytes,
 * enforce size limits and answer false when they cannot tell. The keymap check hands the parsed
 * entries to usesLKey, while sessionId works alone and is what RemoteCodexClipboardReceipt applies
 * to clipboard text.
 */
#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol::RemoteCodexCopyPolicy {

namespace {

// The command's declaration in each quoting the app's bundler writes.
constexpr std::array<std::string_view, 3> declarations{"id:`copyDeeplink`", "id:\"copyDeeplink\"", "id:'copyDeeplink'"};
constexpr std::string_view bindingsMarker = "defaultKeybindings";
constexpr std::string_view defaultChord = "CmdOrCtrl+Alt+L";
constexpr std::string_view copyCommand = "copyDeeplink";
constexpr std::string_view linkPrefix = "codex://threads/";

std::string_view asText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether a chord names the L key: its parts, split at "+" and white space, lower-cased.
bool usesLKey(std::string_view chord) {
    const std::string lowered = core::asciiLowercased(chord);
    std::string_view rest = lowered;
    for (;;) {
        const std::size_t plus = rest.find('+');
        // For "Ctrl+K Ctrl+L" the pieces are "ctrl", then "k ctrl", then "l", so an L in the
        // second chord of a sequence is found too.
        for (std::string_view part : core::splitAtWhiteSpace(rest.substr(0, plus))) {
            if (part == "l") return true;
        }
        // With no plus left, substr took the whole remainder, so the last part has already been
        // compared.
        if (plus == std::string_view::npos) return false;
        rest.remove_prefix(plus + 1);
    }
}

// Whether the entries leave the default chord alone; none when the text is no list of entries.
std::optional<bool> entriesAllowDefault(std::string_view text) {
    nlohmann::json entries;
    try {
        entries = core::parseStrictJson(text);
    } catch (const core::StrictJsonError&) {
        return std::nullopt;
    }
    if (!entries.is_array()) return std::nullopt;
    // Every entry's shape is checked before any is judged, so one malformed entry voids the list
    // wherever it stands.
    for (const nlohmann::json& entry : entries) {
        if (!entry.is_object()) return std::nullopt;
        const auto command = entry.find("command");
        if (command == entry.end() || !command->is_string()) return std::nullopt;
        const auto key = entry.find("key");
        if (key != entry.end() && !key->is_null() && !key->is_string()) return std::nullopt;
    }
    if (entries.size() > maximumKeymapEntries) return false;
    for (const nlohmann::json& entry : entries) {
        // An entry for the copy command counts even with a null or absent key, as the default
        // chord can then no longer be relied on.
        if (entry.at("command").get_ref<const std::string&>() == copyCommand) return false;
        const auto key = entry.find("key");
        // Modifiers are not weighed: a plain "L" refuses the default just as "Ctrl+Alt+L" does.
        if (key != entry.end() && key->is_string() && usesLKey(key->get_ref<const std::string&>())) return false;
    }
    return true;
}

}  // namespace

bool supportsDefaultCopyDeeplink(std::span<const std::uint8_t> script) noexcept {
    if (script.empty() || script.size() > maximumScriptBytes) return false;
    const std::string_view text = asText(script);
    bool found = false;
    for (std::string_view declaration : declarations) {
        for (std::size_t at = text.find(declaration); at != std::string_view::npos;
             at = text.find(declaration, at + declaration.size())) {
            // Both markers must appear within the same window, which starts at the declaration;
            // substr shortens it near the end of the script.
            const std::string_view window = text.substr(at, declarationWindowBytes);
            if (window.find(bindingsMarker) != std::string_view::npos &&
                window.find(defaultChord) != std::string_view::npos) {
                found = true;
            }
        }
    }
    return found;
}

bool allowsDefaultShortcut(std::optional<std::span<const std::uint8_t>> keymap) noexcept {
    if (!keymap) return true;
    if (keymap->size() > maximumKeymapBytes || !core::isValidUtf8(*keymap)) return false;
    const std::string_view text = asText(*keymap);
    // A blank keymap means no overrides, the same as having no keymap at all.
    if (core::trimmedWhiteSpaceByCodePoint(text).empty()) return true;
    try {
        return entriesAllowDefault(text).value_or(false);
    } catch (const std::exception&) {
        return false;  // out of memory for a text within the limit; count the chord as taken
    }
}

std::optional<std::string> sessionId(std::string_view link) {
    // The prefix has 16 characters and a hyphenated UUID 36, so only texts of exactly 52 go on to
    // be parsed.
    if (link.size() != linkPrefix.size() + 36 || !link.starts_with(linkPrefix)) return std::nullopt;
    const std::string_view rest = link.substr(linkPrefix.size());
    const auto uuid = core::Uuid::fromText(rest);
    if (!uuid) return std::nullopt;
    std::string lowered = uuid->lowerText();
    // Writing the UUID back and comparing leaves only the standard spelling, in either letter
    // case; the result is lower case.
    if (lowered != core::asciiLowercased(rest)) return std::nullopt;
    return lowered;
}

}  // namespace lumorra::protocol::RemoteCodexCopyPolicy
