/*
 * Builds a complete coordinator whose surroundings the test controls, and runs its commands to an
 * answer. A test may change the store root, file system or defaults first, then calls start(),
 * which makes the device and the link and switches the radio on; after that it adds rings, targets
 * them and calls commands. Work is only queued until run() drains it, and the helpers that need a
 * result run it themselves. Events from commands made through call() gather in one list, in order
 * of arrival.
 */
#pragma once

// The coordinator over a real link, a scripted central with fake rings, a temporary store root, an
// in-memory defaults domain, a seeded random source and a manual clock; every context runs on the test
// thread.

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "ring/device/RingMacDevice.h"
#include "ring/testing/device/RingMacDeviceAccess.h"
#include "ring/testing/link/RingLinkFixtures.h"

#include <boost/asio/co_spawn.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::ring::devicetest {

using Access = RingMacDeviceTestAccess;

// Lowercase UUID texts, shared by configure() and authorizedRing() so that both speak of the same
// account.
inline constexpr const char* kAccount = "3f1c2a9e-8b7d-4e6f-a5c4-1d2e3f4a5b6c";
inline constexpr const char* kInstallation = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// start() has to come before anything that touches the device, the link or the central, since they
// don't exist until then.
struct RingMacDeviceRig {
    struct Event {
        std::string name;
        nlohmann::json data;
    };

    // A fixed wall time, so times taken from the clock are the same in every run.
    RingMacDeviceRig() { clock.setWall(core::WallPoint(std::chrono::seconds(1700000000))); }

    // Read once, in start(); a storeRoot set later doesn't move the device's store.
    std::filesystem::path root() const {
        return storeRoot.value_or(home.path() / "Library/Application Support/Lumorra/RingQ2");
    }

    void start() {
        RingMacDevice::Options options;
        options.root = root();
        options.fileSystem = fileSystem;
        options.defaults = defaults;
        options.clock = &clock;
        options.random = &random;
        // The device makes its link through this function, and the rig keeps a share so that tests
        // can reach the same link. It has been called by the time create returns, as the stopScan
        // below relies on it.
        options.link = [this] {
            link = RingLink::create(runtime.workers(), factory.factory(), clock, random);
            return link;
        };
        device = RingMacDevice::create(runtime.workers(), std::move(options));
        link->stopScan();  // makes the central
        // The central has to exist before its state can be set, hence one run before poweredOn and
        // another after it to deliver the change.
        run();
        central().setState(platform::BleManagerState::poweredOn);
        run();
        // Drops the calls made during start-up, so a test sees only those it caused.
        central().clearCalls();
    }

    void run() { clock.runUntilIdle(); }
    testing::ScriptedBleCentral& central() { return *factory.central(); }

    RingMacDevice::Events recorder() {
        // Events are parsed as they arrive, so text that isn't JSON throws here, inside the
        // device's callback.
        return [this](const std::string& name, const std::string& json) {
            events.push_back({name, nlohmann::json::parse(json)});
        };
    }

    // The command's JSON text, or "error:" and its error's code.
    std::string callRaw(const std::string& name, std::string parameters, RingMacDevice::Events callback) {
        // A command left pending may end after this returns: its answer needs a home of its own.
        auto answer = std::make_shared<std::optional<std::string>>();
        // The coroutine starts only when the main context runs; the completion handler then stores
        // the result or the error's text.
        boost::asio::co_spawn(runtime.main(), device->command(name, std::move(parameters), std::move(callback)),
                              [answer](std::exception_ptr error, std::string result) {
                                  auto& out = *answer;
                                  if (!error) {
                                      out = std::move(result);
                                      return;
                                  }
                                  // An exception_ptr can be inspected only by rethrowing it. A
                                  // core::Error gives its code, which tests compare; another
                                  // standard exception gives its message.
                                  try {
                                      std::rethrow_exception(error);
                                  } catch (const core::Error& failure) {
                                      out = "error:" + failure.code();
                                  } catch (const std::exception& failure) {
                                      out = std::string("error:") + failure.what();
                                  }
                              });
        run();
        // Still empty once nothing is left to run means that the command waits for something, such
        // as a ring's reply or a timer. The caller can supply that and run again, but this call's
        // answer is no longer reachable.
        return answer->value_or("pending");
    }
    // Without parameters the command receives "{}", not empty text.
    std::string call(const std::string& name, nlohmann::json params = nlohmann::json::object()) {
        return callRaw(name, params.dump(), recorder());
    }

    // Sets the fields only; the "configure" command isn't run.
    void configure() { Access::setAccount(*device, kAccount, kInstallation); }

    // The ring is added but not connected. Rings added without an id share one identifier, so a
    // test with two rings has to pass an id for the second.
    std::shared_ptr<testing::FakeRing> addRing(int proto = 3, std::uint8_t endpoint = 2, bool claimed = false,
                                               std::optional<core::Uuid> id = std::nullopt) {
        auto peripheral = central().addPeripheral(id.value_or(linktest::RingLinkRig::kRing), "Lumorra Ring");
        auto ring = testing::FakeRing::attach(peripheral, true);
        ring->setInfo(linktest::infoValue(proto, claimed, endpoint));
        ring->setPairing(linktest::pairingValue());
        return ring;
    }
    // Targets the ring as "connect" would and lets the link make it ready.
    void target(const std::shared_ptr<testing::FakeRing>& ring, bool explicitly = false) {
        // The run lets the link connect, read the ring's info and pairing values, and report it to
        // the device.
        Access::setTarget(*device, ring->peripheral()->identifier(), explicitly);
        run();
    }

    // A claimed ring, targeted and authorised (the state then is "ready"): the session's route is written
    // to it.
    std::shared_ptr<testing::FakeRing> authorizedRing() {
        // Claimed from the start, so the ring need not be claimed first. target() has to finish
        // before the command is built, because session() is "" until the device has a connection.
        // The command's answer is dropped: a test that depends on success checks state().
        auto ring = addRing(3, 2, true);
        target(ring);
        call("authorize", {{"account", kAccount}, {"connection", session()}});
        return ring;
    }
    // The route last written to the ring.
    static std::optional<RingProtocol::RouteSnapshot> writtenRoute(const testing::FakeRing& ring) {
        const auto writes = ring.written();
        // Searched from the newest write back, so an earlier route doesn't hide a later one. A
        // route write is the opcode 0x01 and five 4-byte fields, 1 + 5 * 4 = 21 bytes; writes of
        // another size or opcode are skipped.
        for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
            if (it->size() != 21 || (*it)[0] != 0x01) continue;
            const auto field = [&](std::size_t i) {
                const auto& w = *it;
                // Field 2 starts at 1 + 4 * 2 = 9. Bytes are little-endian, so 01 02 00 00 reads
                // as 0x0201 = 513. The top byte is widened to unsigned before the shift, as
                // shifting it as an int could reach the sign bit.
                const std::size_t at = 1 + 4 * i;
                return w[at] | w[at + 1] << 8 | w[at + 2] << 16 | static_cast<std::uint32_t>(w[at + 3]) << 24;
            };
            return RingProtocol::RouteSnapshot{field(0), field(1), field(2), field(3), field(4)};
        }
        return std::nullopt;
    }

    // Copies, in order of arrival, so they stay valid while further events are added.
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (const auto& event : events)
            if (event.name == name) out.push_back(event);
        return out;
    }
    std::string state() const { return Access::state(*device); }
    // Upper case, the form handed to "authorize" as its connection; "" without a connection.
    std::string session() const {
        const auto current = Access::session(*device);
        return current ? current->upperText() : "";
    }

    // Members are destroyed in reverse order, so the device and the link go before the clock, the
    // runtime and the temporary home they use.
    lumorra::testing::TemporaryHome home;
    std::optional<std::filesystem::path> storeRoot;
    core::FileSystem* fileSystem = &core::FileSystem::system();
    // No worker threads of its own: nothing happens between calls to run(). The clock is built on
    // the runtime, so it has to be declared after it.
    core::Runtime runtime{0, 0};
    testing::ManualClock clock{runtime};
    core::SeededRandom random{5};
    testing::ScriptedBleCentral::Factory factory;
    std::shared_ptr<testing::MemoryUserDefaults> defaults = std::make_shared<testing::MemoryUserDefaults>();
    std::shared_ptr<RingLink> link;
    std::shared_ptr<RingMacDevice> device;
    std::vector<Event> events;
};

}  // namespace lumorra::ring::devicetest
