#include "LumorraMacKit/tunnel/VarnicleBridgeCompatibilityPolicy.h"

#include "tunnel/VersionPieces.h"

#include "LumorraCore/text/Text.h"

namespace lumorra::mackit::VarnicleBridgeCompatibilityPolicy {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The end of one or more digits from `at`, or npos.
std::size_t digitsEnd(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && digit(text[end])) ++end;
    return end == at ? std::string_view::npos : end;
}

// "20" two digits "." digits "." digits, from `at`; the end of the match or npos.
std::size_t versionEnd(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "20" || at + 4 > text.size() || !digit(text[at + 2]) || !digit(text[at + 3])) {
        return std::string_view::npos;
    }
    std::size_t end = at + 4;
    for (int part = 0; part < 2; ++part) {
        if (end >= text.size() || text[end] != '.') return std::string_view::npos;
        end = digitsEnd(text, end + 1);
        if (end == std::string_view::npos) return end;
    }
    return end;
}

// Spaces and tabs only: line breaks stay.
std::string_view trimmedSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

const std::vector<Artifact>& bundled() {
    static const std::vector<Artifact> artifacts{{"dorvane-api1.tgz", "1"}, {"dorvane-2026.7.tgz", ">=2026.7.0"}};
    return artifacts;
}

std::optional<std::string> parseHostVersionFromCLIOutput(std::string_view output) {
    for (std::size_t at = output.find("20"); at != std::string_view::npos; at = output.find("20", at + 1)) {
        const std::size_t end = versionEnd(output, at);
        if (end == std::string_view::npos) continue;
        // The suffix runs to the next white space.
        const std::string_view rest = output.substr(end);
        std::string_view suffix;
        if (core::trimmedWhiteSpaceByCodePoint(rest).data() == rest.data()) {
            const auto pieces = core::splitAtWhiteSpace(rest);
            if (!pieces.empty()) suffix = pieces.front();
        }
        return std::string(output.substr(at, end - at)).append(suffix);
    }
    return std::nullopt;
}

std::optional<HostVersion> parseHostVersion(std::string_view text) {
    const auto numbers = versionNumbers(text);
    if (numbers.size() < 2) return std::nullopt;
    return HostVersion{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
}

bool matches(const HostVersion& host, std::string_view pluginApi) {
    const std::string_view rule = core::trimmedWhiteSpaceByCodePoint(pluginApi);
    if (rule == "1") return host < HostVersion{2026, 6, 0};
    if (rule.starts_with(">=")) {
        const auto lowest = parseHostVersion(trimmedSpaces(rule.substr(2)));
        return lowest && host >= *lowest;
    }
    return false;
}

Selection::Value select(const std::optional<std::string>& hostVersion, const std::vector<Artifact>& artifacts) {
    if (!hostVersion) return Selection::UnknownHostVersion{};
    const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(*hostVersion);
    if (trimmed.empty()) return Selection::UnknownHostVersion{};
    const auto version = parseHostVersion(trimmed);
    if (!version) return Selection::UnknownHostVersion{};
    for (const Artifact& artifact : artifacts) {
        if (matches(*version, artifact.pluginApi)) return Selection::Compatible{artifact.fileName};
    }
    return Selection::Unsupported{std::string(trimmed)};
}

}  // namespace lumorra::mackit::VarnicleBridgeCompatibilityPolicy
