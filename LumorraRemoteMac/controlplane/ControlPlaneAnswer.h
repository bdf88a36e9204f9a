#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace lumorra::host::detail {

// A strict parse and shape read of a control-plane answer; every failure of either is an invalid answer.
template <class Read>
auto readAnswer(std::span<const std::uint8_t> body, Read read) {
    try {
        const nlohmann::json value = core::parseStrictJson(body);
        return read(core::JsonReader(value));
    } catch (const core::StrictJsonError& e) {
        throw HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), e.what());
    } catch (const core::JsonReadError& e) {
        throw HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), e.what());
    }
}

}  // namespace lumorra::host::detail
