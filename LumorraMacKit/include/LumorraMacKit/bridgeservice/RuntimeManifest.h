#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace lumorra::mackit {

// The "manifest.json" at the top of a bridge runtime: what it is and the SHA-256 of every file in it.
struct RuntimeManifest {
    std::string version;
    std::string architecture;
    // Relative path -> lower-case hex SHA-256 of the file's bytes.
    std::map<std::string, std::string> files;

    bool operator==(const RuntimeManifest&) const = default;

    // A JSON object with non-empty "version" and "architecture" texts and a non-empty "files" object of
    // texts (other keys ignored); anything else fails with invalidManifest.
    static RuntimeManifest decode(std::span<const std::uint8_t> bytes);
    // The runtime's version id: the lower-case hex SHA-256 of the manifest's exact bytes.
    static std::string versionID(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::mackit
