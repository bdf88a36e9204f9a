#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/bluetooth/BleManagerState.h"

namespace lumorra::platform {

using BlePeripheralState = BleManagerState;

// ATT result codes a read or write request is answered with.
enum class BleAttResult : std::uint8_t {
    success = 0,
    readNotPermitted = 2,
    invalidOffset = 7,
    invalidAttributeValueLength = 13,
    unlikelyError = 14,
    insufficientResources = 17,
};

// Characteristic properties and attribute permissions, as bit sets.
namespace BleProperty {
inline constexpr std::uint32_t read = 0x02;
inline constexpr std::uint32_t write = 0x08;  // with response
}  // namespace BleProperty
namespace BlePermission {
inline constexpr std::uint32_t readable = 0x01;
inline constexpr std::uint32_t writeable = 0x02;
}  // namespace BlePermission

// A characteristic without a fixed value: every read and write goes to the delegate.
struct BleCharacteristic {
    std::string uuid;
    std::uint32_t properties = 0;
    std::uint32_t permissions = 0;
    bool operator==(const BleCharacteristic&) const = default;
};

struct BleService {
    std::string uuid;
    bool primary = true;
    std::vector<BleCharacteristic> characteristics;
    bool operator==(const BleService&) const = default;
};

struct BleReadRequest {
    std::string central;         // the central's identifier
    std::string characteristic;  // UUID
    std::size_t offset = 0;
};

struct BleReadAnswer {
    BleAttResult result = BleAttResult::success;
    std::vector<std::uint8_t> value;  // from the request's offset; only with success
    bool operator==(const BleReadAnswer&) const = default;
};

struct BleWriteRequest {
    std::string central;
    std::string characteristic;
    std::size_t offset = 0;
    std::vector<std::uint8_t> value;
};

// What the peripheral reports, always on the executor it was made with.
class BlePeripheralDelegate {
public:
    virtual ~BlePeripheralDelegate() = default;
    virtual void stateUpdated(BlePeripheralState state) = 0;
    // The service added by addService, or the error that refused it.
    virtual void serviceAdded(const std::string& uuid, const std::optional<std::string>& error) = 0;
    virtual void advertisingStarted(const std::optional<std::string>& error) = 0;
    virtual BleReadAnswer read(const BleReadRequest& request) = 0;
    // One batch of writes; the answer goes to the batch's first request, none to an empty batch.
    virtual std::optional<BleAttResult> write(const std::vector<BleWriteRequest>& requests) = 0;
};

// A Bluetooth LE peripheral that serves GATT services and advertises them. Used on the executor it was
// made with; it reports its first state after creation.
class BlePeripheral {
public:
    virtual ~BlePeripheral() = default;

    virtual BlePeripheralState state() const = 0;
    virtual void addService(const BleService& service) = 0;
    virtual void removeAllServices() = 0;
    // Advertises only these service UUIDs; answered by advertisingStarted.
    virtual void startAdvertising(const std::vector<std::string>& serviceUUIDs) = 0;
    virtual void stopAdvertising() = 0;
    virtual bool isAdvertising() const = 0;
};

// Makes the peripheral of one delegate on `executor`; the delegate outlives it.
using BlePeripheralFactory =
    std::function<std::unique_ptr<BlePeripheral>(BlePeripheralDelegate& delegate, core::asio::any_io_executor executor)>;

}  // namespace lumorra::platform
