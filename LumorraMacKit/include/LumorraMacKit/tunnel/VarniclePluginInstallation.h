#pragma once

#include <optional>
#include <string_view>

namespace lumorra::mackit {

enum class VarniclePluginInstallation { installing, installed, missing, unavailable, unknown };

std::string_view rawValue(VarniclePluginInstallation installation) noexcept;
// Exact and case-sensitive.
std::optional<VarniclePluginInstallation> varniclePluginInstallation(std::string_view rawValue) noexcept;

}  // namespace lumorra::mackit
