#include "LumorraMacKit/harness/ComputerHarnessLocalAuthRetry.h"

namespace lumorra::mackit {

std::optional<std::string> ComputerHarnessLocalAuthRetry::retryToken(int status, const std::optional<std::string>& sent,
                                                                     const Refresh& refresh) {
    if (status != 401 || !sent || sent->empty()) return std::nullopt;
    std::optional<std::string> fresh = refresh(*sent);
    if (!fresh || fresh->empty() || *fresh == *sent) return std::nullopt;
    return fresh;
}

}  // namespace lumorra::mackit
