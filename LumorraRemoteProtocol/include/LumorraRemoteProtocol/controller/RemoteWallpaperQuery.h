#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::protocol {

// A controller's request, through the control plane, for the host's wallpaper sealed to its key.
// Reading checks only the JSON shape; the key size and the version are the answerer's to check.
struct RemoteWallpaperQuery {
    std::vector<std::uint8_t> publicKey;  // "publicKey": the controller's raw X25519 key, standard Base64
    std::string version;                  // "version": the wallpaper version wanted

    nlohmann::json toJson() const;
    static RemoteWallpaperQuery fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteWallpaperQuery&) const = default;
};

}  // namespace lumorra::protocol
