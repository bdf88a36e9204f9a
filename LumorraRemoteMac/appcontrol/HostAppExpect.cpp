#include "LumorraRemoteMac/appcontrol/HostAppExpect.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"
#include "LumorraRemoteMac/control/HostControlRequestFields.h"

#include <nlohmann/json.hpp>

namespace lumorra::host {

using nlohmann::json;

namespace {

[[noreturn]] void invalid() { throw HostAppControlError("invalid_expect"); }

std::optional<HostAppExpect::Field> fieldOf(const std::string& text) {
    if (text == "value") return HostAppExpect::Field::value;
    if (text == "title") return HostAppExpect::Field::title;
    if (text == "selected") return HostAppExpect::Field::selected;
    if (text == "exists") return HostAppExpect::Field::exists;
    return std::nullopt;
}

std::size_t characters(const std::string& text) { return core::graphemeCount(text); }

}  // namespace

std::optional<HostAppExpect> HostAppExpect::parse(const json* value) {
    if (!value) return std::nullopt;
    if (!value->is_object()) invalid();
    HostAppExpect expect;

    const std::optional<std::string> fieldText = requestText(requestMember(*value, "field"));
    const std::optional<Field> field = fieldText ? fieldOf(*fieldText) : std::nullopt;
    if (!field) invalid();
    expect.field = *field;

    expect.elementId = requestText(requestMember(*value, "elementId"));
    expect.query = requestText(requestMember(*value, "query"));
    if (expect.elementId.has_value() == expect.query.has_value()) invalid();
    if (expect.elementId && characters(*expect.elementId) > maxElementIdCharacters) invalid();
    if (expect.query) {
        const std::size_t count = characters(*expect.query);
        if (count < 1 || count > maxQueryCharacters) invalid();
    }

    const std::optional<std::string> equals = requestText(requestMember(*value, "equals"));
    const std::optional<std::string> contains = requestText(requestMember(*value, "contains"));
    const json* absentValue = requestMember(*value, "absent");
    const bool absentGiven = absentValue && absentValue->is_boolean();
    if (int(equals.has_value()) + int(contains.has_value()) + int(absentGiven) != 1) invalid();
    const bool textField = expect.field == Field::value || expect.field == Field::title;
    if (equals) {
        if (characters(*equals) > maxTextCharacters) invalid();
        expect.match = Equals{*equals};
    } else if (contains) {
        const std::size_t count = characters(*contains);
        if (count < 1 || count > maxTextCharacters || !textField) invalid();
        expect.match = Contains{*contains};
    } else {
        if (!absentValue->get<bool>()) invalid();
        expect.match = Absent{};
    }
    // A yes-or-no field compares only with the two words it reads as.
    if (equals && !textField && *equals != "true" && *equals != "false") invalid();

    expect.waitMs = defaultWaitMs;
    if (const json* wait = requestMember(*value, "waitMs")) {
        const std::optional<std::int64_t> ms = requestInteger(wait);
        if (!ms || *ms < 0 || *ms > maxWaitMs) invalid();
        expect.waitMs = *ms;
    }
    return expect;
}

std::string_view wireText(HostAppExpect::Field field) noexcept {
    switch (field) {
        case HostAppExpect::Field::value: return "value";
        case HostAppExpect::Field::title: return "title";
        case HostAppExpect::Field::selected: return "selected";
        case HostAppExpect::Field::exists: return "exists";
    }
    return "exists";
}

std::string_view wireText(HostAppExpectReading reading) noexcept {
    switch (reading) {
        case HostAppExpectReading::met: return "met";
        case HostAppExpectReading::notMet: return "not_met";
        case HostAppExpectReading::unknown: return "unknown";
    }
    return "unknown";
}

}  // namespace lumorra::host
