#include "LumorraRemoteMac/terminal/TerminalHostCloudError.h"

namespace lumorra::host {

std::string_view TerminalHostCloudError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::credentialsRejected: return "credentialsRejected";
        case Kind::unavailable: return "unavailable";
    }
    return "unavailable";
}

}  // namespace lumorra::host
