#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace lumorra::webrtc {

// One exported field value: a number or a text, coded as the bare JSON value.
struct RemoteDiagnosticValue {
    std::variant<double, std::string> value;

    static RemoteDiagnosticValue number(double n) { return {n}; }
    static RemoteDiagnosticValue text(std::string s) { return {std::move(s)}; }

    // A JSON number or string; any other JSON type is typeMismatch.
    nlohmann::json toJson() const;
    static RemoteDiagnosticValue fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteDiagnosticValue&) const = default;
};

}  // namespace lumorra::webrtc
