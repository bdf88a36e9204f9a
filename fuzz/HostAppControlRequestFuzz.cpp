// Arbitrary request bodies through the app-control coordinator, in both modes, over the scripted backend
// and signal source and a real connection writer, after a listing and one begun session. Nothing may
// crash, and every answer is a JSON object with a boolean "ok" that the socket can frame.
#include "tests/appcontrol/HostAppControlCoordinatorFixture.h"

#include "LumorraCore/json/StrictJson.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

void check(const std::string& reply) {
    if (reply.empty() || reply.size() > lumorra::host::HostAppControlCoordinator::maxReplyBytes) std::abort();
    nlohmann::json value;
    try {
        value = lumorra::core::parseStrictJson(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
    } catch (...) {
        std::abort();
    }
    if (!value.is_object() || !value.contains("ok") || !value["ok"].is_boolean()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const bool multi : {false, true}) {
        lumorra::host::apptest::AppControlFixture fixture(multi);
        // The listing's first target is "L1-T0"; a session "s1" is begun on it.
        if (fixture.begin("s1")["ok"] != true) std::abort();
        const auto& writer = fixture.main().writer;
        check(fixture.askText(body, writer));
        // The same body again sees what the first one changed.
        check(fixture.askText(body, writer));
    }
    return 0;
}
