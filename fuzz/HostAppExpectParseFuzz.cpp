// Arbitrary JSON through the expectation parser. A refusal is always "invalid_expect"; an accepted
// expectation keeps every rule of the format, and written back as an "expect" object it parses to the same
// value.
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"
#include "LumorraRemoteMac/appcontrol/HostAppExpect.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace {

using lumorra::host::HostAppExpect;
using nlohmann::json;

// Builds the object from the parsed value alone. The field and waitMs are written every time, an
// empty elementId or query gets no key, and since the match holds one alternative, at most one of
// equals, contains and absent appears.
json written(const HostAppExpect& expect) {
    json value{{"field", std::string(lumorra::host::wireText(expect.field))}, {"waitMs", expect.waitMs}};
    if (expect.elementId) value["elementId"] = *expect.elementId;
    if (expect.query) value["query"] = *expect.query;
    if (const auto* equals = std::get_if<HostAppExpect::Equals>(&expect.match)) value["equals"] = equals->text;
    if (const auto* contains = std::get_if<HostAppExpect::Contains>(&expect.match)) value["contains"] = contains->text;
    if (std::holds_alternative<HostAppExpect::Absent>(expect.match)) value["absent"] = true;
    return value;
}

bool keepsTheRules(const HostAppExpect& expect) {
    using Field = HostAppExpect::Field;
    const auto characters = [](const std::string& text) { return lumorra::core::graphemeCount(text); };
    // Exactly one of elementId and query must be set: both or neither makes the two sides equal
    // and fails.
    if (expect.elementId.has_value() == expect.query.has_value()) return false;
    // Lengths count graphemes, not bytes, so an "e" followed by a combining accent is 1. An empty
    // elementId passes here, while an empty query does not.
    if (expect.elementId && characters(*expect.elementId) > HostAppExpect::maxElementIdCharacters) return false;
    if (expect.query && (characters(*expect.query) < 1 || characters(*expect.query) > HostAppExpect::maxQueryCharacters)) {
        return false;
    }
    if (expect.waitMs < 0 || expect.waitMs > HostAppExpect::maxWaitMs) return false;
    const bool textField = expect.field == Field::value || expect.field == Field::title;
    if (const auto* equals = std::get_if<HostAppExpect::Equals>(&expect.match)) {
        if (characters(equals->text) > HostAppExpect::maxTextCharacters) return false;
        // Outside value and title, equals may only be the text "true" or "false", and contains is
        // refused whatever its text.
        if (!textField && equals->text != "true" && equals->text != "false") return false;
    }
    if (const auto* contains = std::get_if<HostAppExpect::Contains>(&expect.match)) {
        // Contains needs at least one character; an empty equals text is accepted.
        const std::size_t count = characters(contains->text);
        if (!textField || count < 1 || count > HostAppExpect::maxTextCharacters) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json value;
    try {
        value = lumorra::core::parseStrictJson(std::span<const std::uint8_t>(data, size));
    } catch (const lumorra::core::StrictJsonError&) {
        return 0;
    }
    std::optional<HostAppExpect> parsed;
    try {
        // Only HostAppControlError counts as a refusal. Another exception type leaves the function
        // uncaught and ends the run as a crash.
        parsed = HostAppExpect::parse(&value);
    } catch (const lumorra::host::HostAppControlError& error) {
        if (error.code() != "invalid_expect") std::abort();
        return 0;
    }
    // A null result aborts too: given a value, the parser must return an expectation or throw.
    if (!parsed || !keepsTheRules(*parsed)) std::abort();
    const json again = written(*parsed);
    // No try surrounds this call, so refusing the rewritten object also ends the run.
    const std::optional<HostAppExpect> reparsed = HostAppExpect::parse(&again);
    if (!reparsed || *reparsed != *parsed) std::abort();
    return 0;
}
