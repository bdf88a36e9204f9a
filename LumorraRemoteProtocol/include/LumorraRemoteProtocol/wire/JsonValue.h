#pragma once

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// The JSON value of the method protocol and of the remote terminal (`NativeJSON`, `TerminalJSON`):
// six cases, every number a double. Values are immutable; arrays and objects are shared, not copied,
// so a copy is cheap and may cross threads.
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    // Sorted by key bytes, which is also the order the writers put members in.
    using Object = std::map<std::string, JsonValue, std::less<>>;

    enum class Kind { boolean, number, string, array, object, null };

    JsonValue() noexcept : storage_(nullptr) {}
    JsonValue(std::nullptr_t) noexcept : storage_(nullptr) {}
    // A template so that pointers and integers never turn into booleans.
    template <std::same_as<bool> B>
    JsonValue(B value) noexcept : storage_(static_cast<bool>(value)) {}
    JsonValue(double value) noexcept : storage_(value) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    JsonValue(I value) noexcept : storage_(static_cast<double>(value)) {}
    JsonValue(std::string value) : storage_(std::move(value)) {}
    JsonValue(std::string_view value) : storage_(std::string(value)) {}
    JsonValue(const char* value) : storage_(std::string(value)) {}
    JsonValue(Array value);
    JsonValue(Object value);

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    std::optional<bool> boolValue() const noexcept;
    std::optional<double> numberValue() const noexcept;
    // An integral number of magnitude below 2^53 (exactly what a double carries); -0 gives 0.
    std::optional<std::int64_t> intValue() const noexcept;
    const std::string* stringValue() const noexcept;
    const Array* arrayValue() const noexcept;
    const Object* objectValue() const noexcept;
    // The member of an object; null for a missing key or a value that is not an object.
    const JsonValue* find(std::string_view key) const noexcept;

    // Numbers compare as doubles (0 equals -0, NaN equals nothing); objects by key set and values.
    friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

    // Every nlohmann number becomes a double. Binary and discarded values throw std::invalid_argument.
    static JsonValue fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

private:
    // Alternatives in the order of `Kind`.
    std::variant<bool, double, std::string, std::shared_ptr<const Array>, std::shared_ptr<const Object>,
                 std::nullptr_t>
        storage_;
};

}  // namespace lumorra::protocol
