#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// A point in frame pixels of a captured frame.
struct AgentControlPoint {
    double x = 0;
    double y = 0;
    bool operator==(const AgentControlPoint&) const = default;

    nlohmann::json toJson() const;
    static AgentControlPoint read(const core::JsonReader& reader);
};

enum class AgentControlButton { left, right, middle };
std::string_view toWireText(AgentControlButton button) noexcept;
std::optional<AgentControlButton> agentControlButtonFromWireText(std::string_view text) noexcept;

enum class AgentControlModifier { command, shift, option, control };
std::string_view toWireText(AgentControlModifier modifier) noexcept;
std::optional<AgentControlModifier> agentControlModifierFromWireText(std::string_view text) noexcept;

// One action of an "act" request.
struct AgentControlAction {
    struct Click {
        double x = 0;
        double y = 0;
        AgentControlButton button = AgentControlButton::left;
        std::int64_t count = 1;
        std::optional<std::string> note;
        bool operator==(const Click&) const = default;
    };
    struct Drag {
        AgentControlPoint from;
        AgentControlPoint to;
        std::optional<std::string> note;
        bool operator==(const Drag&) const = default;
    };
    struct Scroll {
        double x = 0;
        double y = 0;
        double dx = 0;
        double dy = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Type {
        std::string text;
        std::optional<std::string> note;
        bool operator==(const Type&) const = default;
    };
    struct Key {
        std::string key;
        std::vector<AgentControlModifier> modifiers;
        std::optional<std::string> note;
        bool operator==(const Key&) const = default;
    };
    struct Move {
        double x = 0;
        double y = 0;
        bool operator==(const Move&) const = default;
    };
    struct Wait {
        std::int64_t ms = 0;
        bool operator==(const Wait&) const = default;
    };
    using Kind = std::variant<Click, Drag, Scroll, Type, Key, Move, Wait>;

    Kind kind;
    bool operator==(const AgentControlAction&) const = default;

    static constexpr std::size_t maximumActions = 20;
    static constexpr std::size_t maximumTypedCharacters = 2000;  // user-perceived characters per batch
    static constexpr std::int64_t maximumWaitMilliseconds = 3000;  // per batch
    // The key names a "key" action may use besides single characters; exact and case-sensitive.
    static const std::set<std::string, std::less<>>& namedKeys();

    // {"kind": ...} with the kind's keys; "note" only when present.
    nlohmann::json toJson() const;
    // "note" is read (and type-checked) first for every kind; keys of other kinds are ignored. An
    // unknown kind is AgentControlWireError::invalidAction(<kind>); any other fault a JsonReadError.
    static AgentControlAction read(const core::JsonReader& reader);
    static std::vector<AgentControlAction> readList(const core::JsonReader& reader);

    // The batch rules, in order; the first fault throws AgentControlWireError::invalidAction with
    // "count", "coordinate", "text", "key", "wait" or "forbidden_shortcut".
    static void validate(const std::vector<AgentControlAction>& actions);
};

}  // namespace lumorra::protocol
