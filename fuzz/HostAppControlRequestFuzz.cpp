// Arbitrary request bodies through the app-control coordinator, in both modes, over the scripted backend
// and signal source and a real connection writer, after a listing and one begun session. Nothing may
// crash, and every answer is a JSON object with a boolean "ok" that the socket can frame.
#include "tests/appcontrol/HostAppControlCoordinatorFixture.h"

#include "LumorraCore/json/StrictJson.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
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

// One fixture per mode for the process (its runtime and clock do not depend on the input); each input
// gets fresh fakes (they count listings and keep what was applied), a new connection and coordinator.
lumorra::host::apptest::AppControlFixture& fixtureFor(bool multi) {
    static auto* const single = new lumorra::host::apptest::AppControlFixture(false);
    static auto* const many = new lumorra::host::apptest::AppControlFixture(true);
    return multi ? *many : *single;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const bool multi : {false, true}) {
        auto& fixture = fixtureFor(multi);
        fixture.backend = std::make_shared<lumorra::host::apptest::FakeBackend>();
        fixture.signals = std::make_shared<lumorra::host::apptest::FakeHumanSignals>();
        fixture.a.reset();
        fixture.sleeps.clear();
        fixture.make(multi);
        // The listing's first target is "L1-T0"; a session "s1" is begun on it.
        if (fixture.begin("s1")["ok"] != true) std::abort();
        const auto& writer = fixture.main().writer;
        check(fixture.askText(body, writer));
        // The same body again sees what the first one changed.
        check(fixture.askText(body, writer));
    }
    return 0;
}
