/*
 * Maps quit failure cases to fixed names, with "unknown" for a value the switch does not list.
 */
#include "LumorraMacKit/jobs/DesktopQuitError.h"

namespace lumorra::mackit {

std::string_view DesktopQuitError::caseName(Case which) noexcept {
    switch (which) {
        case Case::deadlineReached: return "deadlineReached";
        case Case::launchctlTimedOut: return "launchctlTimedOut";
    }
    return "unknown";
}

}  // namespace lumorra::mackit
