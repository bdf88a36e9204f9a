#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::mackit {

// Which bundled gateway plugin tarball fits the installed gateway CLI's version.
namespace VarnicleBridgeCompatibilityPolicy {

struct Artifact {
    std::string fileName;   // inside the bundle's "varnicle-plugin" folder
    std::string pluginApi;  // "1", or ">=" and a version
    bool operator==(const Artifact&) const = default;
};

// In the order they are tried.
const std::vector<Artifact>& bundled();

struct HostVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    auto operator<=>(const HostVersion&) const = default;
};

namespace Selection {
struct Compatible {
    std::string fileName;
    bool operator==(const Compatible&) const = default;
};
// A version was read, but no tarball fits it.
struct Unsupported {
    std::string hostVersion;  // trimmed
    bool operator==(const Unsupported&) const = default;
};
struct UnknownHostVersion {
    bool operator==(const UnknownHostVersion&) const = default;
};
using Value = std::variant<Compatible, Unsupported, UnknownHostVersion>;
}  // namespace Selection

// The first "20dd.n.n" of the CLI's output, with what follows it up to white space ("2026.7.3-beta.1").
std::optional<std::string> parseHostVersionFromCLIOutput(std::string_view output);
// The numeric dot pieces before the first "-" (others skipped), at least two; the patch is 0 when absent.
std::optional<HostVersion> parseHostVersion(std::string_view text);
// Rule "1": below 2026.6.0; ">=V": at least V; anything else matches nothing.
bool matches(const HostVersion& host, std::string_view pluginApi);
// The first artifact whose rule matches the version.
Selection::Value select(const std::optional<std::string>& hostVersion, const std::vector<Artifact>& artifacts);

}  // namespace VarnicleBridgeCompatibilityPolicy
}  // namespace lumorra::mackit
