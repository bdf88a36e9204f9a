#include "LumorraMacKit/remote/RemoteHostServiceEvidence.h"

namespace lumorra::mackit {

std::string_view remoteHostServiceEvidenceName(RemoteHostServiceEvidence evidence) noexcept {
    switch (evidence) {
    case RemoteHostServiceEvidence::running: return "running";
    case RemoteHostServiceEvidence::loaded: return "loaded";
    case RemoteHostServiceEvidence::missing: return "missing";
    case RemoteHostServiceEvidence::blocked: return "blocked";
    case RemoteHostServiceEvidence::unknown: return "unknown";
    }
    return "unknown";
}

RemoteHostServiceEvidence parseRemoteHostServiceEvidence(std::int32_t status, std::string_view output) {
    if (status == 113) return RemoteHostServiceEvidence::missing;
    if (status != 0) return RemoteHostServiceEvidence::unknown;
    constexpr std::string_view prefix = "\tstate = ";
    std::size_t begin = 0;
    while (begin <= output.size()) {
        const std::size_t end = output.find_first_of("\n\v\f\r", begin);
        const std::string_view line =
            output.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (line.starts_with(prefix)) {
            return line == "\tstate = running" ? RemoteHostServiceEvidence::running : RemoteHostServiceEvidence::loaded;
        }
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return RemoteHostServiceEvidence::unknown;
}

}  // namespace lumorra::mackit
