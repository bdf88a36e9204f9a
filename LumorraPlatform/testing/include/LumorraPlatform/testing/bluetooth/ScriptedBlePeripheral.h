#pragma once

#include "LumorraPlatform/bluetooth/BlePeripheral.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

// A peripheral the test drives: it records what it is asked (as texts) and reports to its delegate
// only when the test says so. Main context only, like the real one.
class ScriptedBlePeripheral final : public platform::BlePeripheral {
public:
    explicit ScriptedBlePeripheral(platform::BlePeripheralDelegate& delegate) : delegate_(delegate) {}

    platform::BlePeripheralState state() const override { return state_; }
    void addService(const platform::BleService& service) override;
    void removeAllServices() override;
    void startAdvertising(const std::vector<std::string>& serviceUUIDs) override;
    void stopAdvertising() override;
    bool isAdvertising() const override { return advertising_; }

    // The radio changes state; the delegate hears of it.
    void setState(platform::BlePeripheralState state);
    // Answers the last addService (ok when no error) and the last startAdvertising.
    void finishAddingService(std::optional<std::string> error = std::nullopt);
    void finishStartingAdvertising(std::optional<std::string> error = std::nullopt);

    platform::BleReadAnswer read(std::string central, std::string characteristic, std::size_t offset = 0);
    std::optional<platform::BleAttResult> write(std::vector<platform::BleWriteRequest> requests);

    // "addService <uuid>", "removeAllServices", "startAdvertising <uuids>", "stopAdvertising".
    const std::vector<std::string>& calls() const { return calls_; }
    const std::vector<platform::BleService>& services() const { return services_; }

private:
    platform::BlePeripheralDelegate& delegate_;
    platform::BlePeripheralState state_ = platform::BlePeripheralState::unknown;
    bool advertising_ = false;
    bool advertisingAsked_ = false;
    std::vector<platform::BleService> services_;
    std::optional<platform::BleService> adding_;
    std::vector<std::string> calls_;
};

// A factory that makes one ScriptedBlePeripheral per call and keeps a pointer to the last one made.
struct ScriptedBlePeripheralFactory {
    std::shared_ptr<ScriptedBlePeripheral*> last = std::make_shared<ScriptedBlePeripheral*>(nullptr);
    std::shared_ptr<int> made = std::make_shared<int>(0);

    platform::BlePeripheralFactory factory() const;
    ScriptedBlePeripheral& peripheral() const { return **last; }
};

}  // namespace lumorra::testing
