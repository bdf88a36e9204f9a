#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::core {

// One step of a coding path: an object key or an array index.
using JsonCodingKey = std::variant<std::string, std::size_t>;

enum class JsonReadFault {
    typeMismatch,   // another JSON type than the one asked for (a number for a string, ...)
    valueNotFound,  // null where a value is required
    keyNotFound,    // a required member is absent
    dataCorrupted,  // the right type but not a value of the target (fraction, out of width, ...)
};

// A value that does not have the shape a reader asks for, modelled on a standard decoder's cases.
// typeName() is "DecodingError" (the name callers derive "<Type>.<case>" codes from); code() is
// "DecodingError.<case>"; description() is "<case>(<path>: <detail>)", the path written as
// "$.params.items[3].id" (detail() holds "<path>: <detail>").
class JsonReadError : public CaseError<JsonReadError, JsonReadFault> {
public:
    using Kind = JsonReadFault;
    static constexpr std::string_view kTypeName = "DecodingError";
    static std::string_view caseName(Kind kind) noexcept;
    static std::string pathText(const std::vector<JsonCodingKey>& codingPath);

    JsonReadError(Kind kind, std::vector<JsonCodingKey> codingPath, std::string detail);

    const std::vector<JsonCodingKey>& codingPath() const noexcept { return codingPath_; }

private:
    std::vector<JsonCodingKey> codingPath_;
};

// Integers a double carries exactly: magnitude below 2^53.
inline constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

// A typed view of one value and the path that led to it. It refers to the value: the value must
// outlive the reader. Every failure throws JsonReadError naming the path.
class JsonReader {
public:
    explicit JsonReader(const nlohmann::json& value, std::vector<JsonCodingKey> codingPath = {});
    // A temporary would be gone before the first read.
    explicit JsonReader(nlohmann::json&&, std::vector<JsonCodingKey> = {}) = delete;

    const nlohmann::json& value() const noexcept { return *value_; }
    const std::vector<JsonCodingKey>& codingPath() const noexcept { return codingPath_; }
    bool isNull() const noexcept { return value_->is_null(); }

    // T is bool, std::string, double (any JSON number, finite) or an integer type. Integers take a
    // JSON integer or an integral double (1.0 reads as 1) within T's range; a fraction or a value
    // outside T's range is dataCorrupted.
    template <class T>
    T read() const;

    // An integer of magnitude below 2^53 (as the signed / unsigned type).
    std::int64_t readSafeInteger() const;
    std::uint64_t readSafeUnsigned() const;

    // This value must be an object; the member must be present (it may be null).
    JsonReader field(std::string_view key) const;
    // This value must be an object; nullopt when the member is absent or null.
    std::optional<JsonReader> optionalField(std::string_view key) const;

    // Shorthands: field(key).read<T>() and, absent or null giving nullopt, optionalField(key)->read<T>().
    template <class T>
    T required(std::string_view key) const { return field(key).read<T>(); }
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        auto member = optionalField(key);
        if (!member) return std::nullopt;
        return member->read<T>();
    }

    // This value must be an array / an object (null is valueNotFound).
    std::vector<JsonReader> elements() const;
    std::vector<std::pair<std::string, JsonReader>> members() const;
    // This value must be an object; returns it.
    JsonReader object() const;

private:
    template <std::integral T>
    T readInteger(std::string_view typeName) const;
    bool readBool() const;
    std::string readString() const;
    double readDouble() const;
    std::int64_t readSigned64(std::int64_t min, std::int64_t max, std::string_view typeName) const;
    std::uint64_t readUnsigned64(std::uint64_t max, std::string_view typeName) const;
    void expect(nlohmann::json::value_t type, std::string_view typeName) const;
    JsonReader child(JsonCodingKey key, const nlohmann::json& value) const;
    [[noreturn]] void fail(JsonReadError::Kind kind, std::string detail) const;

    const nlohmann::json* value_;
    std::vector<JsonCodingKey> codingPath_;
};

namespace detail {
template <std::integral T>
constexpr std::string_view integerTypeName() {
    if constexpr (std::is_signed_v<T>) {
        if constexpr (sizeof(T) == 1) return "int8";
        else if constexpr (sizeof(T) == 2) return "int16";
        else if constexpr (sizeof(T) == 4) return "int32";
        else return "int64";
    } else {
        if constexpr (sizeof(T) == 1) return "uint8";
        else if constexpr (sizeof(T) == 2) return "uint16";
        else if constexpr (sizeof(T) == 4) return "uint32";
        else return "uint64";
    }
}
}  // namespace detail

template <std::integral T>
T JsonReader::readInteger(std::string_view typeName) const {
    static_assert(sizeof(T) <= 8);
    if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(readSigned64(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), typeName));
    } else {
        return static_cast<T>(readUnsigned64(std::numeric_limits<T>::max(), typeName));
    }
}

template <class T>
T JsonReader::read() const {
    if constexpr (std::is_same_v<T, bool>) return readBool();
    else if constexpr (std::is_same_v<T, std::string>) return readString();
    else if constexpr (std::is_same_v<T, double>) return readDouble();
    else if constexpr (std::integral<T> && !std::is_same_v<T, char>)
        return readInteger<T>(detail::integerTypeName<T>());
    else static_assert(sizeof(T) == 0, "JsonReader::read: unsupported type");
}

}  // namespace lumorra::core
