#include "LumorraMacKit/remote/MacPermission.h"

namespace lumorra::mackit {

std::string_view macPermissionText(MacPermission permission) noexcept {
    switch (permission) {
    case MacPermission::accessibility: return "accessibility";
    case MacPermission::screenRecording: return "screenRecording";
    }
    return "accessibility";
}

std::optional<MacPermission> macPermissionFromText(std::string_view text) noexcept {
    if (text == "accessibility") return MacPermission::accessibility;
    if (text == "screenRecording") return MacPermission::screenRecording;
    return std::nullopt;
}

}  // namespace lumorra::mackit
