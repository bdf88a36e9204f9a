#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Text.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/identity/MachineFingerprint.h"

#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <exception>
#include <regex>
#include <vector>

namespace lumorra::mackit {

namespace {

bool isComputerId(const std::string& id) {
    static const std::regex pattern("^computer-[a-f0-9]{64}$");
    return std::regex_match(id, pattern);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        result.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return result;
        start = end + 1;
    }
}

}  // namespace

// To be set to the account service's own prefix before release.
const std::string_view ComputerIdentityProvenance::personalAccessTokenPrefix = "lpt";

std::optional<std::string> ComputerIdentityProvenance::tokenClaim(const std::optional<std::string>& token,
                                                               std::string_view claim) {
    if (!token) return std::nullopt;
    const auto parts = pieces(*token, '.');
    if (parts.size() != 3 || parts[0] != personalAccessTokenPrefix) return std::nullopt;
    std::string payload(parts[1]);
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload.push_back('=');
    const auto bytes = core::base64Decode(payload);
    if (!bytes) return std::nullopt;
    try {
        const auto value = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!value.is_object()) return std::nullopt;
        const auto found = value.find(claim);
        if (found == value.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
            return std::nullopt;
        return found->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> ComputerIdentityProvenance::tokenTargetDeviceId(const std::optional<std::string>& token) {
    return tokenClaim(token, "targetDeviceId");
}

bool ComputerIdentityProvenance::claimsAnotherComputer(const std::optional<std::string>& id,
                                                       const std::optional<std::string>& thisComputer) {
    if (!id || !thisComputer) return false;
    const std::string claimed(trimmed(*id));
    return isComputerId(claimed) && isComputerId(*thisComputer) && claimed != *thisComputer;
}

std::optional<std::string> ComputerIdentityProvenance::configAccountDeviceId(const std::filesystem::path& file) {
    try {
        const auto bytes = BridgeCredentialFileIO::readRegularFile(file);
        if (!bytes) return std::nullopt;
        const auto value = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!value.is_object()) return std::nullopt;
        const auto id = value.find("accountDeviceId");
        if (id == value.end() || !id->is_string()) return std::nullopt;
        return id->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string ComputerIdentityProvenance::hardwareAccountDeviceId(std::string_view platformUUID) {
    return "computer-" + MachineFingerprint::sha256Hex(platformUUID);
}

std::optional<std::string> ComputerIdentityProvenance::tokenOwner(const std::optional<std::string>& token) {
    return tokenClaim(token, "uid");
}

bool ComputerIdentityProvenance::sameAccount(std::string_view a, std::string_view b) {
    const auto unicodeOf = [](std::string_view text) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    };
    const std::string_view first = core::trimmedWhiteSpaceByCodePoint(a);
    if (first.empty()) return false;
    return unicodeOf(first).caseCompare(unicodeOf(core::trimmedWhiteSpaceByCodePoint(b)), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace lumorra::mackit
