#pragma once

#include "LumorraPlatform/app/CodeSignatureCheck.h"
#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Whether an update package on disk (a zip of the app or an app bundle folder) is a genuine,
// complete release of the desktop app.
class LegacyUpdateAcceptance {
public:
    struct Verdict {
        bool accepted = false;
        std::string reason;
        std::optional<std::string> identifier;
        std::optional<std::string> teamID;
        bool developerID = false;
        std::optional<std::string> version;
        std::optional<std::string> build;
        bool operator==(const Verdict&) const = default;
    };

    struct Limits {
        std::int64_t maximumBytes = 1'500'000'000;  // of the archive file itself
        std::uint64_t maximumUnpackedBytes = std::uint64_t{4} << 30;
        std::uint64_t maximumEntries = 100'000;
    };

    // The values the app itself is signed with.
    static constexpr std::string_view expectedIdentifier = host::HostAgentPeerPolicy::appIdentifier;
    static constexpr std::string_view expectedTeamID = host::HostAgentPeerPolicy::teamId;
    static constexpr std::size_t maximumInfoPlistBytes = 1u << 20;

    // Never fails: every problem is a verdict. Blocking (file reads, the signature check). Unpacks a
    // zip into `<temporaryRoot>/lumorra-legacy-accept-<UUID>`, which is removed before it returns.
    static Verdict check(const std::filesystem::path& path, const platform::CodeSignatureCheck& signatures,
                         const std::filesystem::path& temporaryRoot, const Limits& limits);
    static Verdict check(const std::filesystem::path& path, const platform::CodeSignatureCheck& signatures,
                         const std::filesystem::path& temporaryRoot);

    // What an app's Info.plist says of its version.
    struct BundleVersion {
        std::optional<std::string> version;  // "CFBundleShortVersionString"
        std::optional<std::string> build;    // "CFBundleVersion"
        bool operator==(const BundleVersion&) const = default;
    };
    // Of an XML or binary property-list dictionary; anything else reads as nothing.
    static BundleVersion bundleVersion(std::span<const std::uint8_t> infoPlist);

    // "accepted=... reason=... identifier=... team=... developerID=... version=... build=...", "-"
    // for each absent field.
    static std::string report(const Verdict& verdict);

    // The launch mode: checks with the system's signature check, prints the line on standard output;
    // 0 only when accepted, else 1.
    static int run(const std::string& path);
};

}  // namespace lumorra::mackit
