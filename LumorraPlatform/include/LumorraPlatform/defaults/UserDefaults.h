#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::platform {

// One user-defaults domain: values by key, shared by every process of the user that opens the same domain.
// A value is a string, boolean, integer (int64), floating-point number, data (bytes, a JSON binary value),
// array or dictionary; arrays and dictionaries hold values of the same kinds, never null. Strings, keys and
// dictionary keys are UTF-8. Every form is thread-safe.
class UserDefaults {
public:
    using Value = nlohmann::json;
    using Bytes = std::vector<std::uint8_t>;

    virtual ~UserDefaults() = default;

    // nullopt when the key holds nothing.
    std::optional<Value> value(const std::string& key) const { return load(key); }
    // A null value removes the key. Throws core::Error "user_defaults_key_invalid" for a key that is not
    // UTF-8, and "user_defaults_value_invalid" for a value that is not storable (a null inside, a number
    // that is not finite, an unsigned integer beyond int64, text that is not UTF-8); the stored value stays.
    // A form that persists may also throw core::FileError.
    void setValue(const std::string& key, Value value);
    void remove(const std::string& key) { erase(key); }

    // Typed reads: nullopt when the key holds nothing or a value of another kind. number() also reads
    // an integer; integer() reads no floating-point value.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<Bytes> data(const std::string& key) const;
    std::optional<Value> array(const std::string& key) const;
    std::optional<Value> dictionary(const std::string& key) const;

    void setString(const std::string& key, std::string value) { setValue(key, Value(std::move(value))); }
    void setBoolean(const std::string& key, bool value) { setValue(key, Value(value)); }
    void setInteger(const std::string& key, std::int64_t value) { setValue(key, Value(value)); }
    void setNumber(const std::string& key, double value) { setValue(key, Value(value)); }
    // Throws "user_defaults_key_invalid" as setValue does.
    void setData(const std::string& key, std::span<const std::uint8_t> bytes);
    // Throws core::Error "user_defaults_value_invalid" unless `value` is an array (a dictionary).
    void setArray(const std::string& key, Value value);
    void setDictionary(const std::string& key, Value value);

    // Whether `value` is one of the kinds above (null is not).
    static bool isStorable(const Value& value);

private:
    virtual std::optional<Value> load(const std::string& key) const = 0;
    // Called with a valid, non-null value.
    virtual void store(const std::string& key, Value value) = 0;
    virtual void erase(const std::string& key) = 0;
};

}  // namespace lumorra::platform
