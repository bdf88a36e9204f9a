/*
 * Puts typed, checked access on top of the plain load, store and erase of a defaults store.
 * Setters check the key and the value before anything is stored. Getters load the value and give
 * nullopt both when it is missing and when it is of another kind, so a caller cannot tell these
 * apart.
 */
#include "LumorraPlatform/defaults/UserDefaults.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/text/Utf8.h"

#include <cmath>
#include <limits>

namespace lumorra::platform {

// Checks arrays and objects to their full depth, and one bad element refuses the whole value. Null
// falls to the default case, so [1, null] is refused although a null given to setValue erases the
// key.
bool UserDefaults::isStorable(const Value& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string: return core::isValidUtf8(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::binary: return true;
        case nlohmann::json::value_t::number_unsigned:
            // Larger values would not fit the std::int64_t that integer() returns:
            // 9223372036854775807 passes, 9223372036854775808 does not.
            return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // JSON has no form for NaN or the infinities.
        case nlohmann::json::value_t::number_float: return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::array:
            for (const auto& element : value) {
                if (!isStorable(element)) return false;
            }
            return true;
        case nlohmann::json::value_t::object:
            for (const auto& [key, element] : value.items()) {
                if (!core::isValidUtf8(key) || !isStorable(element)) return false;
            }
            return true;
        default: return false;
    }
}

namespace {

[[noreturn]] void refuse(const std::string& key) { throw core::Error("user_defaults_value_invalid", key); }

// Keys are text like the values: no form could write another back as it came.
void checkKey(const std::string& key) {
    // The error carries a repaired key, because the raw one is not valid text.
    if (!core::isValidUtf8(key)) throw core::Error("user_defaults_key_invalid", core::repairedUtf8(key));
}

// `is` is the json method that tests the kind. It runs before get, which would throw on a mismatch
// instead of giving nullopt.
template <typename T>
std::optional<T> ifKind(const std::optional<UserDefaults::Value>& value, bool (UserDefaults::Value::*is)() const noexcept) {
    if (!value || !((*value).*is)()) return std::nullopt;
    return value->get<T>();
}

}  // namespace

void UserDefaults::setValue(const std::string& key, Value value) {
    // Null means removal, and is handled before any check of key or value.
    if (value.is_null()) return erase(key);
    checkKey(key);
    if (!isStorable(value)) refuse(key);
    store(key, std::move(value));
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    return ifKind<std::string>(load(key), &Value::is_string);
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    return ifKind<bool>(load(key), &Value::is_boolean);
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    // True for signed and unsigned integers but not for floats, so a stored 3.0 gives nullopt
    // here.
    return ifKind<std::int64_t>(load(key), &Value::is_number_integer);
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    // True for integers as well, so a stored 3 reads as 3.0; beyond 2^53 an integer may be
    // rounded.
    return ifKind<double>(load(key), &Value::is_number);
}

std::optional<UserDefaults::Bytes> UserDefaults::data(const std::string& key) const {
    auto value = load(key);
    if (!value || !value->is_binary()) return std::nullopt;
    const auto& binary = value->get_binary();
    // Copied out, since `binary` refers into the local value.
    return Bytes(binary.begin(), binary.end());
}

std::optional<UserDefaults::Value> UserDefaults::array(const std::string& key) const {
    return ifKind<Value>(load(key), &Value::is_array);
}

std::optional<UserDefaults::Value> UserDefaults::dictionary(const std::string& key) const {
    return ifKind<Value>(load(key), &Value::is_object);
}

void UserDefaults::setData(const std::string& key, std::span<const std::uint8_t> bytes) {
    checkKey(key);
    // Goes straight to store, as binary is storable whatever its bytes. Empty input is kept as an
    // empty value and does not erase the key.
    store(key, Value::binary(Bytes(bytes.begin(), bytes.end())));
}

void UserDefaults::setArray(const std::string& key, Value value) {
    // Null is refused here too, so unlike setValue this cannot erase a key.
    if (!value.is_array()) refuse(key);
    setValue(key, std::move(value));
}

void UserDefaults::setDictionary(const std::string& key, Value value) {
    if (!value.is_object()) refuse(key);
    setValue(key, std::move(value));
}

}  // namespace lumorra::platform
