/*
 * Reads, writes and checks the actions of agent control, such as clicks, drags, keys and waits.
 * read picks the alternative by its kind text and checks the shape of the fields; limits on their
 * values and on the whole list are left to validate, which read does not call. An unknown kind or
 * a broken limit throws invalidAction with a short code, while an unknown button or modifier fails
 * as a JSON read error.
 */
#include "LumorraRemoteProtocol/agent/AgentControlAction.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/agent/AgentControlWireError.h"
#include "agent/AgentControlJson.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace lumorra::protocol {

namespace {

using agentcontrol::textOf;
using agentcontrol::valueOf;

// One table serves both directions, as with the modifiers below; changing a text breaks peers that
// still use the old one.
constexpr std::array<std::pair<AgentControlButton, std::string_view>, 3> buttons{{
    {AgentControlButton::left, "left"},
    {AgentControlButton::right, "right"},
    {AgentControlButton::middle, "middle"},
}};

constexpr std::array<std::pair<AgentControlModifier, std::string_view>, 4> modifiers{{
    {AgentControlModifier::command, "command"},
    {AgentControlModifier::shift, "shift"},
    {AgentControlModifier::option, "option"},
    {AgentControlModifier::control, "control"},
}};

// Without a note the key is left out rather than written as null.
void putNote(nlohmann::json& object, const std::optional<std::string>& note) {
    if (note) object["note"] = *note;
}

// Being noreturn lets read end on this call without a return value.
[[noreturn]] void invalid(std::string code) { throw AgentControlWireError::invalidAction(std::move(code)); }

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// Each non-finite number reports the same code, scroll deltas included.
void requireFinite(bool ok) {
    if (!ok) invalid("coordinate");
}

}  // namespace

nlohmann::json AgentControlPoint::toJson() const { return {{"x", x}, {"y", y}}; }

// Both coordinates are required; whether they are finite is checked in validate.
AgentControlPoint AgentControlPoint::read(const core::JsonReader& reader) {
    return {reader.required<double>("x"), reader.required<double>("y")};
}

std::string_view toWireText(AgentControlButton button) noexcept { return textOf(buttons, button); }
std::optional<AgentControlButton> agentControlButtonFromWireText(std::string_view text) noexcept {
    return valueOf(buttons, text);
}
std::string_view toWireText(AgentControlModifier modifier) noexcept { return textOf(modifiers, modifier); }
std::optional<AgentControlModifier> agentControlModifierFromWireText(std::string_view text) noexcept {
    return valueOf(modifiers, text);
}

// Built once on first use and then shared. It holds 26 names: the 14 written out and f1 to f12.
// Lookup is case-sensitive, so "pageup" is not a named key.
const std::set<std::string, std::less<>>& AgentControlAction::namedKeys() {
    static const std::set<std::string, std::less<>> keys = [] {
        std::set<std::string, std::less<>> names{"return", "tab",  "escape", "space", "delete", "forwardDelete",
                                                 "up",     "down", "left",   "right", "home",   "end",
                                                 "pageUp", "pageDown"};
        for (int n = 1; n <= 12; ++n) names.insert("f" + std::to_string(n));
        return names;
    }();
    return keys;
}

nlohmann::json AgentControlAction::toJson() const {
    // std::visit needs an overload for every alternative, so a new kind of action does not compile
    // until it is written here. The kind texts have to match those compared in read.
    struct Writer {
        nlohmann::json operator()(const Click& a) const {
            nlohmann::json o{{"kind", "click"}, {"x", a.x}, {"y", a.y}, {"button", toWireText(a.button)}, {"count", a.count}};
            putNote(o, a.note);
            return o;
        }
        nlohmann::json operator()(const Drag& a) const {
            nlohmann::json o{{"kind", "drag"}, {"from", a.from.toJson()}, {"to", a.to.toJson()}};
            putNote(o, a.note);
            return o;
        }
        nlohmann::json operator()(const Scroll& a) const {
            return {{"kind", "scroll"}, {"x", a.x}, {"y", a.y}, {"dx", a.dx}, {"dy", a.dy}};
        }
        nlohmann::json operator()(const Type& a) const {
            nlohmann::json o{{"kind", "type"}, {"text", a.text}};
            putNote(o, a.note);
            return o;
        }
        nlohmann::json operator()(const Key& a) const {
            // Starts as an array so that a key without modifiers is written with [] and not null.
            nlohmann::json list = nlohmann::json::array();
            for (const auto m : a.modifiers) list.push_back(toWireText(m));
            nlohmann::json o{{"kind", "key"}, {"key", a.key}, {"modifiers", std::move(list)}};
            putNote(o, a.note);
            return o;
        }
        nlohmann::json operator()(const Move& a) const { return {{"kind", "move"}, {"x", a.x}, {"y", a.y}}; }
        nlohmann::json operator()(const Wait& a) const { return {{"kind", "wait"}, {"ms", a.ms}}; }
    };
    return std::visit(Writer{}, kind);
}

AgentControlAction AgentControlAction::read(const core::JsonReader& reader) {
    const core::JsonReader object = reader.object();
    // Taken for every kind, but scroll, move and wait have no place for it and drop it.
    std::optional<std::string> note = object.optional<std::string>("note");
    const std::string kind = object.required<std::string>("kind");
    // Lambdas delay the lookup: drag, type, key and wait have no top-level x and y, and reading
    // them here would fail.
    const auto x = [&] { return object.required<double>("x"); };
    const auto y = [&] { return object.required<double>("y"); };
    if (kind == "click") {
        // Braced initializers run left to right, so x is read before y. Button and count start
        // with defaults: a click with just x 5 and y 9 is a single left click at that point.
        Click click{x(), y(), AgentControlButton::left, 1, std::move(note)};
        if (const auto button = object.optionalField("button")) {
            // A button that is given but unknown fails the read; it does not fall back to left.
            click.button = agentcontrol::readRaw(*button, agentControlButtonFromWireText);
        }
        click.count = object.optional<std::int64_t>("count").value_or(1);
        return {click};
    }
    if (kind == "drag") {
        // Here the positions are nested objects, unlike the flat x and y of the other kinds.
        return {Drag{AgentControlPoint::read(object.field("from")), AgentControlPoint::read(object.field("to")),
                     std::move(note)}};
    }
    if (kind == "scroll") {
        Scroll scroll{x(), y(), 0, 0};
        // A missing delta means no movement on that axis.
        scroll.dx = object.optional<double>("dx").value_or(0);
        scroll.dy = object.optional<double>("dy").value_or(0);
        return {scroll};
    }
    if (kind == "type") return {Type{object.required<std::string>("text"), std::move(note)}};
    if (kind == "key") {
        Key key{object.required<std::string>("key"), {}, std::move(note)};
        if (const auto list = object.optionalField("modifiers")) {
            for (const auto& element : list->elements()) {
                // One unknown modifier fails the whole action; order and repeats are kept as sent.
                key.modifiers.push_back(agentcontrol::readRaw(element, agentControlModifierFromWireText));
            }
        }
        return {key};
    }
    if (kind == "move") return {Move{x(), y()}};
    if (kind == "wait") return {Wait{object.required<std::int64_t>("ms")}};
    // The unknown kind text itself becomes the error code.
    invalid(kind);
}

std::vector<AgentControlAction> AgentControlAction::readList(const core::JsonReader& reader) {
    std::vector<AgentControlAction> actions;
    // The first bad element throws, so the caller gets the full list or none of it.
    for (const auto& element : reader.elements()) actions.push_back(read(element));
    return actions;
}

// Throws at the first broken rule and changes nothing, so it should run before any action of the
// list is carried out. Rules for single actions are checked in list order; typed characters and
// waits are added up and judged after the loop, so splitting a long text over several actions does
// not raise the limit.
void AgentControlAction::validate(const std::vector<AgentControlAction>& actions) {
    if (actions.empty() || actions.size() > maximumActions) invalid("count");
    std::size_t typed = 0;
    std::int64_t waited = 0;
    for (const auto& action : actions) {
        if (const auto* click = std::get_if<Click>(&action.kind)) {
            // Only single and double clicks pass; the code is the same as for a bad list length.
            if (click->count != 1 && click->count != 2) invalid("count");
            requireFinite(finite(click->x, click->y));
        } else if (const auto* drag = std::get_if<Drag>(&action.kind)) {
            requireFinite(finite(drag->from.x, drag->from.y) && finite(drag->to.x, drag->to.y));
        } else if (const auto* scroll = std::get_if<Scroll>(&action.kind)) {
            requireFinite(finite(scroll->x, scroll->y) && finite(scroll->dx, scroll->dy));
        } else if (const auto* move = std::get_if<Move>(&action.kind)) {
            requireFinite(finite(move->x, move->y));
        } else if (const auto* type = std::get_if<Type>(&action.kind)) {
            if (type->text.empty()) invalid("text");
            // Counts user characters, so an emoji built from several code points adds one.
            typed += core::graphemeCount(type->text);
        } else if (const auto* key = std::get_if<Key>(&action.kind)) {
            // Needs a known name or exactly one user character: "f5" and "é" pass, "f13" and an
            // empty key do not.
            if (!namedKeys().contains(key->key) && core::graphemeCount(key->key) != 1) invalid("key");
            const bool command = std::find(key->modifiers.begin(), key->modifiers.end(), AgentControlModifier::command) !=
                                 key->modifiers.end();
            // Lowercasing covers "Q" as well, and further modifiers make no difference: command
            // with shift and q is refused too.
            if (command && core::asciiLowercased(key->key) == "q") invalid("forbidden_shortcut");
        } else if (const auto* wait = std::get_if<Wait>(&action.kind)) {
            // A negative wait would lower the sum and make room for longer waits elsewhere.
            if (wait->ms < 0) invalid("wait");
            // Saturates just above the limit, so no sum of waits can overflow.
            waited = std::min(waited + std::min(wait->ms, maximumWaitMilliseconds + 1), maximumWaitMilliseconds + 1);
        }
    }
    if (typed > maximumTypedCharacters) invalid("text");
    // A total over the limit was clamped to the limit plus one, which still fails here; a total
    // equal to the limit passes.
    if (waited > maximumWaitMilliseconds) invalid("wait");
}

}  // namespace lumorra::protocol
