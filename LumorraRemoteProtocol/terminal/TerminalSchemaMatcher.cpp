/*
 * Decides whether a JSON value fits a schema by walking both trees together. The public entry
 * checks "const", "enum" and "type" for any value, then passes strings, arrays and objects to a
 * helper that reads the keywords of that kind. The array and object helpers call the entry again
 * for each child, so the depth of recursion follows the nesting of the value. The only shared
 * state is the cache of compiled patterns, which a mutex guards.
 */
#include "terminal/TerminalSchemaMatcher.h"

#include "LumorraCore/text/IcuPattern.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumorra::protocol {

namespace {

using Kind = TerminalJSON::Kind;

// Beyond this value a double no longer separates neighbouring integers: 2^53 and 2^53 + 1 are
// stored as the same number.
constexpr double kLargestSafeInteger = 9007199254740991.0;  // 2^53 - 1

// One compiled pattern per distinct text for the process (none for a text that does not compile); a
// pattern is never dropped, and the catalogue holds only a handful.
const core::IcuPattern* cachedPattern(const std::string& text) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<core::IcuPattern>> patterns;
    // Held across lookup, compilation and insertion, so two threads cannot compile the same text
    // twice. The returned pointer stays usable after the unlock because a rehash moves neither the
    // map's elements nor the patterns they own.
    std::scoped_lock lock(mutex);
    auto found = patterns.find(text);
    if (found == patterns.end()) found = patterns.emplace(text, core::IcuPattern::tryCompile(text)).first;
    return found->second.get();
}

bool fitsType(const TerminalJSON& value, const TerminalJSON& name) {
    const std::string* text = name.stringValue();
    if (!text) return false;
    const Kind kind = value.kind();
    if (*text == "object") return kind == Kind::object;
    if (*text == "array") return kind == Kind::array;
    if (*text == "string") return kind == Kind::string;
    if (*text == "boolean") return kind == Kind::boolean;
    if (*text == "null") return kind == Kind::null;
    if (*text == "integer") {
        const auto number = value.numberValue();
        // The value decides, not the spelling: 80.0 counts as an integer and 80.5 does not.
        return number && std::isfinite(*number) && std::trunc(*number) == *number &&
               std::fabs(*number) <= kLargestSafeInteger;
    }
    return false;
}

bool fitsTypeKeyword(const TerminalJSON& value, const TerminalJSON& type) {
    // A list is met by any one of its names, so ["integer","null"] accepts both 5 and null.
    if (const auto* names = type.arrayValue()) {
        for (const TerminalJSON& name : *names) {
            if (fitsType(value, name)) return true;
        }
        return false;
    }
    return fitsType(value, type);
}

std::optional<double> numberKeyword(const TerminalJSON::Object& schema, std::string_view key) {
    const auto found = schema.find(key);
    // A missing keyword and one that is not a number look the same to callers: no limit applies.
    return found == schema.end() ? std::nullopt : found->second.numberValue();
}

std::size_t scalarCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "é" (0xC3
        // 0xA9) counts as 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool matchesString(const std::string& text, const TerminalJSON::Object& schema) {
    const double length = static_cast<double>(scalarCount(text));
    if (const auto minimum = numberKeyword(schema, "minLength"); minimum && length < *minimum) return false;
    if (const auto maximum = numberKeyword(schema, "maxLength"); maximum && length > *maximum) return false;
    const auto pattern = schema.find("pattern");
    if (pattern == schema.end() || !pattern->second.stringValue()) return true;
    const core::IcuPattern* compiled = cachedPattern(*pattern->second.stringValue());
    // A pattern that did not compile matches nothing. The whole-string test matters because "$" in
    // ICU also matches before a final line break: for "abc\n" the identifier pattern finds only
    // "abc", and the value is refused.
    return compiled && compiled->firstMatchIsWhole(text);
}

bool matchesArray(const TerminalJSON::Array& elements, const TerminalJSON::Object& schema) {
    if (const auto maximum = numberKeyword(schema, "maxItems");
        maximum && static_cast<double>(elements.size()) > *maximum)
        return false;
    const auto items = schema.find("items");
    if (items == schema.end()) return true;
    for (const TerminalJSON& element : elements) {
        if (!TerminalSchemaMatcher::matches(element, items->second)) return false;
    }
    return true;
}

bool matchesObject(const TerminalJSON::Object& members, const TerminalJSON::Object& schema) {
    const auto propertiesEntry = schema.find("properties");
    if (propertiesEntry == schema.end()) return false;
    const TerminalJSON::Object* properties = propertiesEntry->second.objectValue();
    if (!properties) return false;
    if (const auto required = schema.find("required"); required != schema.end()) {
        if (const auto* names = required->second.arrayValue()) {
            for (const TerminalJSON& name : *names) {
                const std::string* key = name.stringValue();
                if (!key || !members.contains(*key)) return false;
            }
        }
    }
    // This loop is what closes the object: a member without an entry in "properties" fails the
    // match. Optional members may be absent, but are checked in full when present.
    for (const auto& [key, member] : members) {
        const auto property = properties->find(key);
        if (property == properties->end() || !TerminalSchemaMatcher::matches(member, property->second)) return false;
    }
    return true;
}

}  // namespace

bool TerminalSchemaMatcher::matches(const TerminalJSON& value, const TerminalJSON& schemaValue) noexcept {
    const TerminalJSON::Object* schema = schemaValue.objectValue();
    if (!schema) return false;
    if (const auto constant = schema->find("const"); constant != schema->end() && !(value == constant->second))
        return false;
    if (const auto options = schema->find("enum"); options != schema->end()) {
        if (const auto* elements = options->second.arrayValue()) {
            bool found = false;
            for (const TerminalJSON& element : *elements) found = found || value == element;
            if (!found) return false;
        }
    }
    if (const auto type = schema->find("type"); type != schema->end() && !fitsTypeKeyword(value, type->second))
        return false;

    // Limits apply only to the kind they belong to, so a null "exitCode" passes although its
    // schema has a "minimum".
    switch (value.kind()) {
        case Kind::number: {
            const double number = *value.numberValue();
            if (const auto minimum = numberKeyword(*schema, "minimum"); minimum && number < *minimum) return false;
            if (const auto maximum = numberKeyword(*schema, "maximum"); maximum && number > *maximum) return false;
            return true;
        }
        case Kind::string: return matchesString(*value.stringValue(), *schema);
        case Kind::array: return matchesArray(*value.arrayValue(), *schema);
        // An empty schema has no "properties", so no object fits it.
        case Kind::object: return matchesObject(*value.objectValue(), *schema);
        case Kind::boolean:
        case Kind::null: return true;
    }
    return false;
}

}  // namespace lumorra::protocol
