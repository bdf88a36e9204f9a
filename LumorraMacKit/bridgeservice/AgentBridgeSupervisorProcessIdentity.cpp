#include "LumorraMacKit/bridgeservice/AgentBridgeSupervisorProcessIdentity.h"

#include "LumorraCore/text/Utf8.h"

#include <cstring>
#include <filesystem>

namespace lumorra::mackit {

std::optional<AgentBridgeSupervisorProcessIdentity> AgentBridgeSupervisorProcessIdentity::decodeKernelArguments(
    std::span<const std::uint8_t> data) {
    std::int32_t argc = 0;
    if (data.size() < sizeof argc) return std::nullopt;
    std::memcpy(&argc, data.data(), sizeof argc);
    if (argc <= 0) return std::nullopt;

    std::vector<std::string> strings;
    const std::span<const std::uint8_t> rest = data.subspan(sizeof argc);
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != 0) continue;
        if (i > begin) {
            const std::span<const std::uint8_t> piece = rest.subspan(begin, i - begin);
            if (core::isValidUtf8(piece)) strings.emplace_back(piece.begin(), piece.end());
        }
        begin = i + 1;
    }
    const auto count = static_cast<std::size_t>(argc);
    if (strings.size() < count + 1) return std::nullopt;

    AgentBridgeSupervisorProcessIdentity identity;
    identity.program = strings[0];
    identity.arguments.assign(strings.begin() + 1, strings.begin() + 1 + static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = count + 1; i < strings.size(); ++i) {
        const std::size_t equals = strings[i].find('=');
        if (equals == std::string::npos) continue;
        identity.environment[strings[i].substr(0, equals)] = strings[i].substr(equals + 1);
    }
    return identity;
}

std::optional<AgentBridgeSupervisorProcessIdentity> AgentBridgeSupervisorProcessIdentity::inspect(
    std::int32_t processID, const platform::ProcessTable& processes) {
    if (processID < 1) return std::nullopt;
    const std::optional<std::string> path = processes.executablePath(processID);
    if (!path || path->empty() || path->size() >= 4096) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> block = processes.argumentArea(processID, maximumArgumentBytes);
    if (!block || block->empty()) return std::nullopt;
    std::optional<AgentBridgeSupervisorProcessIdentity> identity = decodeKernelArguments(*block);
    if (!identity) return std::nullopt;
    // The block's executable and the kernel's must be one file path.
    if (std::filesystem::path(identity->program).lexically_normal() != std::filesystem::path(*path).lexically_normal()) {
        return std::nullopt;
    }
    identity->program = *path;
    return identity;
}

}  // namespace lumorra::mackit
