#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// How an update package is recognised and read: pure functions, no shared state.
class MacAppUpdatePackagePolicy {
public:
    static constexpr std::string_view appName = "Lumorra.app";

    struct Signature {
        std::string identifier;
        std::string teamID;
        bool developerID = false;
        bool operator==(const Signature&) const = default;
    };

    // "PK" then 3, 5 or 7; at least 4 bytes; the fourth is not examined.
    static bool isZip(std::span<const std::uint8_t> header);

    // The first "Lumorra.app" under `directory`, by name. Follows no link: a link named so, or a link
    // on the way to it, is skipped, so an archive cannot point the check at another app on disk.
    // Other ".app" directories are never entered. Hidden entries are skipped; entries are visited in
    // name order.
    static std::optional<std::filesystem::path> findApp(const std::filesystem::path& directory);

    // The signing identifier, team and Developer ID flag from what the signature tool writes on
    // standard error; none unless both identifier and team are non-empty.
    static std::optional<Signature> parseCodeSignDump(std::string_view text);
};

}  // namespace lumorra::mackit
