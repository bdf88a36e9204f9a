#include "LumorraPlatform/system/PlatformUUID.h"

#include <cctype>
#include <fstream>

namespace lumorra::platform {

std::optional<std::string> platformUUIDOfMachineId(std::string_view line) {
    if (line.size() != 32) return std::nullopt;
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        text += static_cast<char>(std::toupper(c));
    }
    return text;
}

std::optional<std::string> platformUUID(std::initializer_list<std::filesystem::path> sources) {
    for (const auto& source : sources) {
        std::ifstream in(source);
        std::string line;
        if (in && std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
            if (auto uuid = platformUUIDOfMachineId(line)) return uuid;
        }
    }
    return std::nullopt;
}

std::optional<std::string> platformUUID() {
    return platformUUID({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace lumorra::platform
