#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "ring/RingInputCapability.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The "ring.*" methods: nineteen forwarders to the ring's coordinator and four methods of the
// text-insertion lease. The group owns the coordinator and the capability, makes each on first use and
// takes both down at shutdown. Main context only.
class RingMethods : public std::enable_shared_from_this<RingMethods> {
public:
    // The forwarded commands, in table order; the method is "ring." and the command.
    static constexpr std::array<std::string_view, 19> commands{
        "configure",        "status",          "record",          "scan",         "connect",
        "disconnect",       "authorize",       "retrieve",        "replay",       "transcript",
        "prepareInsertion", "finishInsertion", "recoverInsertion", "deliveryFailed", "delete",
        "hapticTest",       "migrationPrepare", "migrationCancel", "recoveryErase"};

    // Where the coordinator's events go: the name and the event's JSON bytes (`RingMacDevice::Events`).
    using Events = std::function<void(const std::string& name, const std::string& json)>;
    // The coordinator's command entry (`RingMacDevice::command`); it holds the coordinator.
    using Coordinator =
        std::function<core::asio::awaitable<std::string>(std::string name, std::string parameters, Events events)>;

    struct Factories {
        core::asio::any_io_executor main;
        std::function<Coordinator()> device;
        std::function<std::shared_ptr<RingInputCapability>()> input;
    };

    static std::shared_ptr<RingMethods> make(Factories factories);

    // A group over BlueZ, the user's store and the accessible desktop; the latest one made is the one
    // `shutdownProcess` takes down.
    static std::shared_ptr<RingMethods> production(core::Runtime& runtime);
    // Shuts the process's group down, if one was made.
    static void shutdownProcess();

    NativeMethodTable handlers();
    // Closes a held lease, drops the capability, sends the coordinator a last "configure" without an
    // account on a task of its own and drops it; returns at once.
    void shutdown();

    // Made so far (for the tests).
    bool hasDevice() const noexcept { return static_cast<bool>(device_); }
    const std::shared_ptr<RingInputCapability>& input() const noexcept { return input_; }

    RingMethods(const RingMethods&) = delete;
    RingMethods& operator=(const RingMethods&) = delete;

private:
    explicit RingMethods(Factories factories) : factories_(std::move(factories)) {}

    Coordinator service();
    std::shared_ptr<RingInputCapability> target();

    static core::asio::awaitable<NativeJSON> forward(std::shared_ptr<RingMethods> self, std::string command,
                                                     NativeJSON params, NativeEvents events);

    Factories factories_;
    Coordinator device_;
    std::shared_ptr<RingInputCapability> input_;
};

}  // namespace lumorra::mackit
