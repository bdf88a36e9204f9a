#include "LaunchdSocket.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>

namespace lumorra::launchd {

std::filesystem::path socketPath(bool create) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "lumorra-launchd.sock";
    }
    const std::filesystem::path folder = "/tmp/lumorra-launchd-" + std::to_string(::getuid());
    if (create) core::createPrivateDirectory(folder, {.createParents = false, .resetMode = true});
    return folder / "lumorra-launchd.sock";
}

std::string encodeRequest(const std::vector<std::string>& arguments) {
    return nlohmann::json{{"arguments", arguments}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

std::optional<std::vector<std::string>> decodeRequest(std::string_view line) {
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || !value.contains("arguments") || !value["arguments"].is_array()) return std::nullopt;
    std::vector<std::string> arguments;
    for (const auto& argument : value["arguments"]) {
        if (!argument.is_string()) return std::nullopt;
        arguments.push_back(argument.get<std::string>());
    }
    return arguments;
}

std::string encodeReply(const Reply& reply) {
    return nlohmann::json{{"status", reply.status}, {"output", reply.output}}.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

std::optional<Reply> decodeReply(std::string_view line) {
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || !value.contains("status") || !value["status"].is_number_integer() ||
        !value.contains("output") || !value["output"].is_string()) {
        return std::nullopt;
    }
    return Reply{value["status"].get<int>(), value["output"].get<std::string>()};
}

}  // namespace lumorra::launchd
