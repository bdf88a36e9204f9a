/*
 * Converts the installation state to its text and back, with the reverse lookup built on the
 * forward one so that the spellings exist once.
 */
#include "LumorraMacKit/tunnel/VarniclePluginInstallation.h"

#include <array>

namespace lumorra::mackit {

std::string_view rawValue(VarniclePluginInstallation installation) noexcept {
    // There is no default case, so a compiler can warn when an enumerator is added without a text.
    switch (installation) {
        case VarniclePluginInstallation::installing: return "installing";
        case VarniclePluginInstallation::installed: return "installed";
        case VarniclePluginInstallation::missing: return "missing";
        case VarniclePluginInstallation::unavailable: return "unavailable";
        case VarniclePluginInstallation::unknown: return "unknown";
    }
    return "";
}

std::optional<VarniclePluginInstallation> varniclePluginInstallation(std::string_view text) noexcept {
    // A new state must be added here as well as to the switch, or its text will not be recognised.
    // Matching is exact: "Installed" gives no value.
    constexpr std::array all{VarniclePluginInstallation::installing, VarniclePluginInstallation::installed,
                             VarniclePluginInstallation::missing, VarniclePluginInstallation::unavailable,
                             VarniclePluginInstallation::unknown};
    for (const VarniclePluginInstallation installation : all) {
        if (rawValue(installation) == text) return installation;
    }
    return std::nullopt;
}

}  // namespace lumorra::mackit
