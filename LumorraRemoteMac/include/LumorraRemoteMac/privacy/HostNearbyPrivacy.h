#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Ed25519.h"
#include "LumorraPlatform/bluetooth/BlePeripheral.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// The Mac's half of the nearby-phone proof: while enabled, a Bluetooth LE peripheral advertises one
// GATT service, publishes a fresh Ed25519 public key (a new one on every off-to-on switch) and signs
// the 32-byte challenges a phone writes to it; each central reads its signature back for less than
// 10 s, at most 16 centrals at once. Nothing here releases privacy by itself. Main context only: the
// peripheral reports there and the owner calls there.
class HostNearbyPrivacy final : private platform::BlePeripheralDelegate {
public:
    static constexpr core::Duration responseLifetime = std::chrono::seconds(10);
    static constexpr std::size_t maxPendingResponses = 16;

    // `changed` tells the owner that `feature()` may have changed. The peripheral is made on the
    // first enable, on `main`.
    HostNearbyPrivacy(std::function<void()> changed, core::asio::any_io_executor main,
                      platform::BlePeripheralFactory peripherals, core::Clock& clock = core::defaultClock());
    ~HostNearbyPrivacy() override;

    // "nearby.v1." and the current public key while enabled and advertising; none otherwise.
    std::optional<std::string> feature() const;
    void setEnabled(bool on);

private:
    struct Response {
        core::ContinuousPoint signedAt;
        std::vector<std::uint8_t> signature;
    };

    void configure();
    bool isFresh(const Response& response) const;

    void stateUpdated(platform::BlePeripheralState state) override;
    void serviceAdded(const std::string& uuid, const std::optional<std::string>& error) override;
    void advertisingStarted(const std::optional<std::string>& error) override;
    platform::BleReadAnswer read(const platform::BleReadRequest& request) override;
    std::optional<platform::BleAttResult> write(const std::vector<platform::BleWriteRequest>& requests) override;

    std::function<void()> changed_;
    core::asio::any_io_executor main_;
    platform::BlePeripheralFactory peripherals_;
    core::Clock* clock_;
    std::unique_ptr<platform::BlePeripheral> manager_;
    bool enabled_ = false;
    core::Ed25519PrivateKey signingKey_;
    std::map<std::string, Response> responses_;  // by central
};

}  // namespace lumorra::host
