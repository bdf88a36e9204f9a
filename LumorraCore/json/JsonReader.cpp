/*
 * Reads typed values out of a parsed JSON document and reports failures with the path to the
 * offending value. A reader pairs a pointer to one JSON value with the keys and indexes that led
 * there; stepping into a member or element makes a new reader with a longer path. Type checks go
 * through one function, which tells null apart from a wrong type, and failures leave as a
 * JsonReadError. The document is not copied, so it must outlive the readers made from it.
 */
#include "LumorraCore/json/JsonReader.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <cmath>

namespace lumorra::core {

namespace {

using json = nlohmann::json;
using Kind = JsonReadError::Kind;

// The three ways the library stores a number share one name, since the difference means nothing to
// whoever wrote the JSON.
std::string_view jsonTypeName(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "bool";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "number";
        case json::value_t::string: return "string";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "unsupported value";
    }
}

// Used while an error message is being built, so the writer's own exception for infinity or NaN is
// turned into words and cannot replace the read error.
std::string numberText(const json& value) {
    try {
        return writeCanonicalJson(value);
    } catch (const JsonWriteError&) {
        return "non-finite number";
    }
}

// Doubles at or beyond these do not fit a 64-bit integer; both are exact powers of two.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

// The base class is initialised before codingPath_, so the message is built from the path before
// the path is moved away.
JsonReadError::JsonReadError(Kind kind, std::vector<JsonCodingKey> codingPath, std::string detail)
    : CaseError(kind, pathText(codingPath) + ": " + detail), codingPath_(std::move(codingPath)) {}

std::string_view JsonReadError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::typeMismatch: return "typeMismatch";
        case Kind::valueNotFound: return "valueNotFound";
        case Kind::keyNotFound: return "keyNotFound";
        case Kind::dataCorrupted: return "dataCorrupted";
    }
    return "unknown";
}

// The path "items", 2, "name" gives "$.items[2].name"; an empty path is "$", the root.
std::string JsonReadError::pathText(const std::vector<JsonCodingKey>& codingPath) {
    std::string text = "$";
    for (const JsonCodingKey& key : codingPath) {
        if (const auto* name = std::get_if<std::string>(&key)) {
            text += '.';
            text += *name;
        } else {
            text += '[' + std::to_string(std::get<std::size_t>(key)) + ']';
        }
    }
    return text;
}

// Keeps the address of `value`, so a temporary must not be passed if the reader is used after that
// statement.
JsonReader::JsonReader(const nlohmann::json& value, std::vector<JsonCodingKey> codingPath)
    : value_(&value), codingPath_(std::move(codingPath)) {}

// Never returns. Callers depend on this: field(), for one, dereferences its iterator right after
// the check that calls it.
void JsonReader::fail(Kind kind, std::string detail) const { throw JsonReadError(kind, codingPath_, std::move(detail)); }

// Null is reported as valueNotFound, other wrong types as typeMismatch.
void JsonReader::expect(json::value_t type, std::string_view typeName) const {
    if (value_->type() == type) return;
    if (value_->is_null()) fail(Kind::valueNotFound, "expected " + std::string(typeName) + ", found null");
    fail(Kind::typeMismatch, "expected " + std::string(typeName) + ", found " + std::string(jsonTypeName(*value_)));
}

bool JsonReader::readBool() const {
    expect(json::value_t::boolean, "bool");
    return value_->get<bool>();
}

std::string JsonReader::readString() const {
    expect(json::value_t::string, "string");
    return value_->get_ref<const std::string&>();
}

// Accepts a number however it is stored. For anything else the expect call is certain to fail and
// serves to pick the right error. Integers beyond 2^53 may be rounded on the way to double.
double JsonReader::readDouble() const {
    if (!value_->is_number()) expect(json::value_t::number_float, "double");
    const double d = value_->get<double>();
    if (!std::isfinite(d)) fail(Kind::dataCorrupted, "non-finite number for double");
    return d;
}

std::int64_t JsonReader::readSigned64(std::int64_t min, std::int64_t max, std::string_view typeName) const {
    if (!value_->is_number()) expect(json::value_t::number_integer, typeName);
    const auto outOfRange = [&] { fail(Kind::dataCorrupted, numberText(*value_) + " does not fit in " + std::string(typeName)); };
    std::int64_t v = 0;
    if (value_->is_number_unsigned()) {
        const auto u = value_->get<std::uint64_t>();
        // Compared as unsigned before the conversion, so 2^63 cannot turn into a negative number.
        // This relies on `max` not being negative.
        if (u > static_cast<std::uint64_t>(max)) outOfRange();
        v = static_cast<std::int64_t>(u);
    } else if (value_->is_number_integer()) {
        v = value_->get<std::int64_t>();
    } else {
        const double d = value_->get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) fail(Kind::dataCorrupted, numberText(*value_) + " is not an integer");
        // Must come before the cast, which is undefined for a double out of range. The bounds
        // differ because -2^63 fits and 2^63 does not.
        if (d < -kTwoTo63 || d >= kTwoTo63) outOfRange();
        v = static_cast<std::int64_t>(d);
    }
    // Catches what the branches let through, such as -200 when `min` is -128.
    if (v < min || v > max) outOfRange();
    return v;
}

std::uint64_t JsonReader::readUnsigned64(std::uint64_t max, std::string_view typeName) const {
    if (!value_->is_number()) expect(json::value_t::number_unsigned, typeName);
    const auto outOfRange = [&] { fail(Kind::dataCorrupted, numberText(*value_) + " does not fit in " + std::string(typeName)); };
    std::uint64_t v = 0;
    if (value_->is_number_unsigned()) {
        v = value_->get<std::uint64_t>();
    } else if (value_->is_number_integer()) {
        const auto s = value_->get<std::int64_t>();
        // Without this check -1 would convert to 2^64 - 1 and could pass as a valid large number.
        if (s < 0) outOfRange();
        v = static_cast<std::uint64_t>(s);
    } else {
        const double d = value_->get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) fail(Kind::dataCorrupted, numberText(*value_) + " is not an integer");
        if (d < 0 || d >= kTwoTo64) outOfRange();
        v = static_cast<std::uint64_t>(d);
    }
    if (v > max) outOfRange();
    return v;
}

std::int64_t JsonReader::readSafeInteger() const {
    return readSigned64(-kMaxSafeInteger, kMaxSafeInteger, "integer below 2^53 in magnitude");
}

std::uint64_t JsonReader::readSafeUnsigned() const {
    return readUnsigned64(static_cast<std::uint64_t>(kMaxSafeInteger), "unsigned integer below 2^53");
}

// Extends a copy of the path, so sibling readers do not affect each other or their parent.
JsonReader JsonReader::child(JsonCodingKey key, const nlohmann::json& value) const {
    std::vector<JsonCodingKey> path = codingPath_;
    path.push_back(std::move(key));
    return JsonReader(value, std::move(path));
}

// Lets a caller insist on an object even if it then reads only optional fields or none.
JsonReader JsonReader::object() const {
    expect(json::value_t::object, "object");
    return *this;
}

// A member that is present but null is returned here; reading a type from it then fails with
// valueNotFound rather than keyNotFound.
JsonReader JsonReader::field(std::string_view key) const {
    expect(json::value_t::object, "object");
    const auto& members = value_->get_ref<const json::object_t&>();
    const auto it = members.find(key);
    if (it == members.end()) fail(Kind::keyNotFound, "no member \"" + std::string(key) + "\"");
    return child(std::string(key), it->second);
}

// Absent and null both give none. A member of the wrong type is still returned, and fails when it
// is read.
std::optional<JsonReader> JsonReader::optionalField(std::string_view key) const {
    expect(json::value_t::object, "object");
    const auto& members = value_->get_ref<const json::object_t&>();
    const auto it = members.find(key);
    if (it == members.end() || it->second.is_null()) return std::nullopt;
    return child(std::string(key), it->second);
}

// Null elements are kept, so positions in the result match the indexes in the paths.
std::vector<JsonReader> JsonReader::elements() const {
    expect(json::value_t::array, "array");
    const auto& items = value_->get_ref<const json::array_t&>();
    std::vector<JsonReader> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out.push_back(child(i, items[i]));
    return out;
}

// Members come in the map's key order, not the order of the source text, and null members are
// included.
std::vector<std::pair<std::string, JsonReader>> JsonReader::members() const {
    expect(json::value_t::object, "object");
    std::vector<std::pair<std::string, JsonReader>> out;
    for (const auto& [key, member] : value_->get_ref<const json::object_t&>()) out.emplace_back(key, child(key, member));
    return out;
}

}  // namespace lumorra::core
