#pragma once

#include "support/TextFiles.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

namespace lumorra::mackit::testing {

// The lower-case hex SHA-256 of the text, as manifests name their files.
inline std::string sha256Hex(const std::string& text) {
    return core::hexEncode(
        core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// A bridge runtime as the app bundle carries it in `folder`: the files, and a "manifest.json" naming each
// with its SHA-256 digest.
inline void writeBundledRuntime(const std::filesystem::path& folder, const std::map<std::string, std::string>& files) {
    nlohmann::json digests = nlohmann::json::object();
    for (const auto& [path, content] : files) {
        writeText(folder / path, content);
        digests[path] = sha256Hex(content);
    }
    writeText(folder / "manifest.json",
              nlohmann::json{{"version", "1.0.0"}, {"architecture", "arm64"}, {"files", digests}}.dump());
}

}  // namespace lumorra::mackit::testing
