/*
 * Builds the table of "ring." methods and sends each call to one of two services created on first
 * use. Device commands go through forward(), which turns the parameters into JSON text for the
 * coordinator and parses its answer; the "ring.target" methods go to the RingInputCapability.
 * "configure" reaches both, because the capability needs the account before it can grant a lease.
 * shutdown() clears that account and then signs the coordinator off.
 */
#include "ring/RingMethods.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/bluetooth/BluezBleCentral.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/input/XInputListenTap.h"
#include "LumorraPlatform/input/XSecureInputProbe.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/system/SystemMachineFacts.h"
#include "ring/MacRingInputTarget.h"
#include "ring/device/RingFailure.h"
#include "ring/device/RingMacDevice.h"
#include "ring/link/RingLink.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdlib>
#include <type_traits>
#include <utility>

namespace lumorra::mackit {

// production() passes its Events callback straight to RingMacDevice::command, so a drift between
// the two types stops the build here.
static_assert(std::is_same_v<RingMethods::Events, ring::RingMacDevice::Events>);

namespace {

NativeFailure operationFailed() { return NativeFailure("ring_operation_failed"); }

// The account the capability takes from "configure": a UUID in lower case, else none.
std::optional<std::string> configuredAccount(const NativeJSON& params) {
    const NativeJSON* account = params.find("account");
    const std::string* text = account ? account->stringValue() : nullptr;
    // A missing, non-text or malformed account ends up as none, which makes the capability drop
    // its lease. A valid one in capitals is stored in lower case, and later target calls must send
    // it in that form.
    if (!text) return std::nullopt;
    const auto uuid = core::Uuid::fromText(*text);
    if (!uuid) return std::nullopt;
    return uuid->lowerText();
}

// Hands every event of the coordinator to the request's emitter, on the coordinator's strand; the
// emitter keeps lines whole.
RingMethods::Events relay(NativeEvents events) {
    return [events = std::move(events)](const std::string& name, const std::string& json) {
        // Parsing is kept apart from emitting: the catch covers only unreadable JSON, which drops
        // that single event and leaves the command running.
        std::optional<NativeJSON> payload;
        try {
            payload = NativeJSON::fromJson(core::parseStrictJson(json));
        } catch (...) {
            return;  // nothing the UI shell could read
        }
        if (events.emit) events.emit(name, *payload);
    };
}

// The last "configure" of the process; holds the coordinator until it ends.
core::asio::awaitable<void> signOff(RingMethods::Coordinator device) {
    // The coroutine is spawned detached and no caller waits for an answer, so a failed sign-off
    // ends here.
    try {
        std::string name = "configure";
        std::string parameters = R"({"account":null})";
        co_await device(std::move(name), std::move(parameters), {});
    } catch (...) {
    }
}

// The desktop services the production insertion targets read; they live as long as the process.
struct DesktopServices {
    explicit DesktopServices(core::Runtime& runtime, const std::string& display)
        : applications(display, accessibility), secureInput(display), listenTap(display, runtime.mainContext()) {}

    // Must stay the first member: members are initialized in declaration order, and the
    // constructor passes this pointer to applications.
    std::shared_ptr<platform::SystemAccessibility> accessibility = std::make_shared<platform::SystemAccessibility>();
    platform::SystemRunningApplications applications;
    platform::XSecureInputProbe secureInput;
    platform::XInputListenTap listenTap;
};

// The static pointer owns the group, which keeps it reachable for shutdownProcess() until the
// process ends or production() replaces it.
std::shared_ptr<RingMethods>& processGroup() {
    static std::shared_ptr<RingMethods> group;
    return group;
}

}  // namespace

std::shared_ptr<RingMethods> RingMethods::make(Factories factories) {
    return std::shared_ptr<RingMethods>(new RingMethods(std::move(factories)));
}

std::shared_ptr<RingMethods> RingMethods::production(core::Runtime& runtime) {
    const auto pool = runtime.workers();
    Factories factories;
    factories.main = runtime.main();
    // Runs at the first device command, not when the table is built, so paths, defaults and the
    // Bluetooth link are set up only on demand.
    factories.device = [pool] {
        ring::RingMacDevice::Options options;
        options.root = platform::PlatformPaths::fromEnvironment().lumorraSupport() / "RingQ2";
        options.defaults = platform::SystemUserDefaults::standard();
        options.link = [pool] { return ring::RingLink::create(pool, platform::BluezBleCentral::factory()); };
        options.machine = std::make_shared<platform::SystemMachineFacts>();
        auto device = ring::RingMacDevice::create(pool, std::move(options));
        return Coordinator([device](std::string name, std::string parameters, Events events) {
            return device->command(std::move(name), std::move(parameters), std::move(events));
        });
    };
    // The lambda is mutable so that the services made by the first call stay in it. A capability
    // created again after a shutdown reuses them. DISPLAY is read only that once.
    factories.input = [&runtime, services = std::shared_ptr<DesktopServices>()]() mutable {
        if (!services) {
            const char* display = std::getenv("DISPLAY");
            services = std::make_shared<DesktopServices>(runtime, display ? display : "");
        }
        // The ports hold the services by reference; the capability's resolve keeps them alive.
        auto ports = macRingInputPorts(
            {*services->accessibility, services->applications, services->secureInput, services->listenTap},
            runtime.main());
        ports.resolve = [resolve = std::move(ports.resolve), services] { return resolve(); };
        return RingInputCapability::make(std::move(ports));
    };
    auto group = make(std::move(factories));
    processGroup() = group;
    return group;
}

void RingMethods::shutdownProcess() {
    // Does nothing when production() has not run.
    if (const auto& group = processGroup()) group->shutdown();
}

RingMethods::Coordinator RingMethods::service() {
    if (!device_) device_ = factories_.device();
    return device_;
}

std::shared_ptr<RingInputCapability> RingMethods::target() {
    if (!input_) input_ = factories_.input();
    return input_;
}

NativeMethodTable RingMethods::handlers() {
    NativeMethodTable table;
    for (const std::string_view command : commands) {
        // forward() takes self and the name as parameters, so both are copied into the coroutine's
        // frame and do not depend on this closure while the command runs.
        table.emplace("ring." + std::string(command),
                      [self = shared_from_this(), name = std::string(command)](NativeJSON params, NativeEvents events) {
                          return forward(self, name, std::move(params), std::move(events));
                      });
    }
    const auto self = shared_from_this();
    table.emplace("ring.target.capture", [self](NativeJSON params, NativeEvents) -> core::asio::awaitable<NativeJSON> {
        co_return self->target()->capture(params);
    });
    table.emplace("ring.target.release", [self](NativeJSON params, NativeEvents) -> core::asio::awaitable<NativeJSON> {
        co_return self->target()->release(params);
    });
    table.emplace("ring.target.insert", [self](NativeJSON params, NativeEvents) -> core::asio::awaitable<NativeJSON> {
        // The local copy lives in the coroutine's frame, so the capability outlasts the wait even
        // if shutdown() resets input_ meanwhile. The captured self lives in the closure, not in
        // the frame.
        const auto input = self->target();
        co_return co_await input->insert(std::move(params));
    });
    table.emplace("ring.target.cancel", [self](NativeJSON params, NativeEvents) -> core::asio::awaitable<NativeJSON> {
        co_return self->target()->cancel(params);
    });
    return table;
}

core::asio::awaitable<NativeJSON> RingMethods::forward(std::shared_ptr<RingMethods> self, std::string command,
                                                       NativeJSON params, NativeEvents events) {
    // The capability learns the account before the coordinator, also when the coordinator refuses it.
    if (command == "configure") self->target()->configure(configuredAccount(params));
    // A copy again: shutdown() may empty device_ while this command is suspended, and the command
    // still needs its coordinator.
    const auto device = self->service();
    std::string bytes;
    try {
        bytes = core::writeCanonicalJson(params.toJson());
    } catch (...) {
        throw operationFailed();
    }
    std::string answer;
    try {
        auto callback = relay(std::move(events));
        answer = co_await device(command, std::move(bytes), std::move(callback));
    } catch (const ring::RingFailure& failure) {
        // A device failure keeps its own code when it has one. Other errors, including an answer
        // that does not parse, become ring_operation_failed, so their details do not reach the
        // caller.
        if (failure.code().empty()) throw operationFailed();
        throw NativeFailure(failure.code());
    } catch (...) {
        throw operationFailed();
    }
    try {
        co_return NativeJSON::fromJson(core::parseStrictJson(answer));
    } catch (...) {
        throw operationFailed();
    }
}

void RingMethods::shutdown() {
    // Only services that already exist are shut down; going through target() or service() would
    // create them just to close them.
    if (input_) {
        // A lease only stands under an account, so clearing the account closes and drops it.
        input_->configure(std::nullopt);
        input_.reset();
    }
    if (device_) {
        // Only starts the sign-off: the main executor must keep running for it to finish. The
        // coroutine owns the coordinator from here.
        boost::asio::co_spawn(factories_.main, signOff(std::move(device_)), boost::asio::detached);
        // A moved-from callable need not be empty, so it is cleared explicitly. A second
        // shutdown() then finds nothing to sign off.
        device_ = nullptr;
    }
}

}  // namespace lumorra::mackit
