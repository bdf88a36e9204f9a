#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::protocol::testing {

// The code() of the core::Error that `f` throws, or "" when it returns.
template <class F>
std::string thrownCode(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const core::Error& e) {
        return e.code();
    }
    return "";
}

// "ok", the RemoteWireError code `f` throws, or the name of the JSON layer's error type.
template <class F>
std::string wireOutcome(F&& f) {
    try {
        std::forward<F>(f)();
        return "ok";
    } catch (const RemoteWireError& e) {
        return e.code();
    } catch (const core::JsonReadError&) {
        return "JsonReadError";
    } catch (const core::StrictJsonError&) {
        return "StrictJsonError";
    }
}

inline std::span<const std::uint8_t> bytes(std::string_view text) { return core::asBytes(text); }
inline std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// The value read back from its own JSON form.
template <class T>
T readBack(const T& value) {
    const nlohmann::json json = value.toJson();
    return T::fromJson(core::JsonReader(json));
}

// A value of T read from JSON text.
template <class T>
T readJson(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text);
    return T::fromJson(core::JsonReader(json));
}

}  // namespace lumorra::protocol::testing
