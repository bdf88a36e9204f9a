// Arbitrary bytes as a process's kernel argument block. Nothing may throw; a decoded block has as many
// arguments as its count and no empty string, and encoding the result again decodes to the same value.
#include "LumorraMacKit/bridgeservice/AgentBridgeSupervisorProcessIdentity.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Identity = lumorra::mackit::AgentBridgeSupervisorProcessIdentity;
    const std::optional<Identity> decoded = Identity::decodeKernelArguments(std::span<const std::uint8_t>(data, size));
    if (!decoded) return 0;
    std::int32_t count = 0;
    std::memcpy(&count, data, sizeof count);
    if (decoded->program.empty() || decoded->arguments.size() != static_cast<std::size_t>(count)) std::abort();

    std::vector<std::uint8_t> again(sizeof count);
    std::memcpy(again.data(), &count, sizeof count);
    const auto append = [&again](const std::string& text) {
        again.insert(again.end(), text.begin(), text.end());
        again.push_back(0);
    };
    append(decoded->program);
    for (const auto& argument : decoded->arguments) {
        if (argument.empty()) std::abort();
        append(argument);
    }
    for (const auto& [name, value] : decoded->environment) append(name + "=" + value);
    if (Identity::decodeKernelArguments(again) != decoded) std::abort();
    return 0;
}
