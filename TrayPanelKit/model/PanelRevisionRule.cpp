/*
 * Accepts a revision equal to or above the held one, or, with none held, from zero up.
 */
#include "TrayPanelKit/model/PanelRevisionRule.h"

namespace lumorra::tray {

bool PanelRevisionRule::accepts(std::optional<std::int64_t> held, std::int64_t incoming) noexcept {
    if (held) return incoming >= *held;
    return incoming >= 0;
}

}  // namespace lumorra::tray
