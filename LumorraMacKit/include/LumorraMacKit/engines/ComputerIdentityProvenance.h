#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Which computer and which account a credential or configuration names, so bridge credentials stay on
// the computer they were made for and jobs with their owner. Every answer is nothing or false on
// malformed input.
struct ComputerIdentityProvenance {
    // The account service's prefix of a personal access token.
    static const std::string_view personalAccessTokenPrefix;

    // The non-empty text `claim` in the payload (URL-safe base64 JSON) of "<prefix>.<payload>.<signature>".
    // The signature is not checked, so a claim only hints at what a token names and never grants anything.
    static std::optional<std::string> tokenClaim(const std::optional<std::string>& token, std::string_view claim);
    // tokenClaim "targetDeviceId": the computer the token was made for.
    static std::optional<std::string> tokenTargetDeviceId(const std::optional<std::string>& token);
    // Whether `id` (white space around it trimmed) is a computer id other than `thisComputer`; both must
    // be "computer-" and 64 lower-case hexadecimal digits.
    static bool claimsAnotherComputer(const std::optional<std::string>& id, const std::optional<std::string>& thisComputer);
    // The "accountDeviceId" text of a JSON object file (an empty text included).
    static std::optional<std::string> configAccountDeviceId(const std::filesystem::path& file);
    // "computer-" and the SHA-256 of the platform identifier exactly as given.
    static std::string hardwareAccountDeviceId(std::string_view platformUUID);

    // The "uid" a bridge token names as its owner; none for any other token.
    static std::optional<std::string> tokenOwner(const std::optional<std::string>& token);
    // Equal ignoring case once white space is trimmed; false when the first is empty.
    static bool sameAccount(std::string_view a, std::string_view b);
};

}  // namespace lumorra::mackit
