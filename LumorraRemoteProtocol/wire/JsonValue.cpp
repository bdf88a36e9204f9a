#include "LumorraRemoteProtocol/wire/JsonValue.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace lumorra::protocol {

JsonValue::JsonValue(Array value) : storage_(std::make_shared<const Array>(std::move(value))) {}

JsonValue::JsonValue(Object value) : storage_(std::make_shared<const Object>(std::move(value))) {}

std::optional<bool> JsonValue::boolValue() const noexcept {
    if (const bool* v = std::get_if<bool>(&storage_)) return *v;
    return std::nullopt;
}

std::optional<double> JsonValue::numberValue() const noexcept {
    if (const double* v = std::get_if<double>(&storage_)) return *v;
    return std::nullopt;
}

std::optional<std::int64_t> JsonValue::intValue() const noexcept {
    constexpr double kLimit = 9007199254740992.0;  // 2^53
    const double* v = std::get_if<double>(&storage_);
    // NaN fails both comparisons, infinities the magnitude test.
    if (v == nullptr || !(std::fabs(*v) < kLimit) || std::nearbyint(*v) != *v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

const std::string* JsonValue::stringValue() const noexcept { return std::get_if<std::string>(&storage_); }

const JsonValue::Array* JsonValue::arrayValue() const noexcept {
    const auto* p = std::get_if<std::shared_ptr<const Array>>(&storage_);
    return p ? p->get() : nullptr;
}

const JsonValue::Object* JsonValue::objectValue() const noexcept {
    const auto* p = std::get_if<std::shared_ptr<const Object>>(&storage_);
    return p ? p->get() : nullptr;
}

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
    const Object* object = objectValue();
    if (object == nullptr) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

bool operator==(const JsonValue& a, const JsonValue& b) noexcept {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case JsonValue::Kind::array: return *a.arrayValue() == *b.arrayValue();
        case JsonValue::Kind::object: return *a.objectValue() == *b.objectValue();
        default: return a.storage_ == b.storage_;
    }
}

JsonValue JsonValue::fromJson(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return nullptr;
        case T::boolean: return value.get<bool>();
        case T::number_integer:
        case T::number_unsigned:
        case T::number_float: return value.get<double>();
        case T::string: return value.get_ref<const std::string&>();
        case T::array: {
            Array items;
            items.reserve(value.size());
            for (const auto& item : value) items.push_back(fromJson(item));
            return items;
        }
        case T::object: {
            Object members;
            for (const auto& [key, member] : value.items()) members.emplace(key, fromJson(member));
            return members;
        }
        case T::binary:
        case T::discarded: break;
    }
    throw std::invalid_argument("JSON value without a JSON text form");
}

nlohmann::json JsonValue::toJson() const {
    switch (kind()) {
        case Kind::boolean: return std::get<bool>(storage_);
        case Kind::number: return std::get<double>(storage_);
        case Kind::string: return std::get<std::string>(storage_);
        case Kind::array: {
            nlohmann::json items = nlohmann::json::array();
            for (const auto& item : *arrayValue()) items.push_back(item.toJson());
            return items;
        }
        case Kind::object: {
            nlohmann::json members = nlohmann::json::object();
            for (const auto& [key, member] : *objectValue()) members.emplace(key, member.toJson());
            return members;
        }
        case Kind::null: break;
    }
    return nullptr;
}

}  // namespace lumorra::protocol
