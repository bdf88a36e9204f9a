#include "LumorraPlatform/system/PlatformUUID.h"

#include <fstream>

namespace lumorra::platform {

std::optional<std::string> platformUUID(std::initializer_list<std::filesystem::path> sources) {
    for (const auto& source : sources) {
        std::ifstream in(source);
        std::string line;
        if (in && std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
            if (!line.empty()) return line;
        }
    }
    return std::nullopt;
}

std::optional<std::string> platformUUID() {
    return platformUUID({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace lumorra::platform
