// Arbitrary request bodies through the agent-control coordinator over recording doubles and a real
// connection writer. Nothing may crash, every request is answered at once (the doubles never wait), and
// every answer is a JSON object with a boolean "ok".
#include "tests/agentcontrol/HostAgentControlCoordinatorFixture.h"

#include "LumorraCore/json/StrictJson.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumorra::host::agenttest::CoordinatorFixture fixture;
    auto connection = fixture.connect();
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto task = fixture.start(body, connection->writer);
    if (!task.succeeded() || !task.value()) std::abort();
    const auto& reply = *task.value();
    if (reply.empty() || reply.size() > 524288) std::abort();
    nlohmann::json value;
    try {
        value = lumorra::core::parseStrictJson(std::span<const std::uint8_t>(reply));
    } catch (...) {
        std::abort();
    }
    if (!value.is_object() || !value.contains("ok") || !value["ok"].is_boolean()) std::abort();
    return 0;
}
