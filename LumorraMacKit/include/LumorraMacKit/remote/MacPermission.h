#pragma once

#include <optional>
#include <string_view>

namespace lumorra::mackit {

// The permissions the remote host needs. Declared in the order of their texts, so sets of them sort
// accessibility first.
enum class MacPermission { accessibility, screenRecording };

// The user-defaults key that records that the user was guided through the permissions once.
inline constexpr std::string_view macPermissionsGuidedKey = "lumorra.remoteAccess.permissionsGuided";

std::string_view macPermissionText(MacPermission permission) noexcept;
std::optional<MacPermission> macPermissionFromText(std::string_view text) noexcept;

}  // namespace lumorra::mackit
