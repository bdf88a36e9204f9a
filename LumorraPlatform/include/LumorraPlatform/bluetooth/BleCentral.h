#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/bluetooth/BleManagerState.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::platform {

// An error of the central role: an ATT error code the remote GATT server answered with, or one of the
// central's own codes.
struct BleError {
    enum class Domain { att, central };
    Domain domain = Domain::central;
    int code = 0;

    static BleError att(int code) { return {Domain::att, code}; }
    static BleError central(int code) { return {Domain::central, code}; }
    bool operator==(const BleError&) const = default;
};

// ATT error codes this system names.
namespace BleAttError {
inline constexpr int readNotPermitted = 2;
inline constexpr int writeNotPermitted = 3;
inline constexpr int insufficientAuthentication = 5;
inline constexpr int requestNotSupported = 6;
inline constexpr int invalidOffset = 7;
inline constexpr int insufficientAuthorization = 8;
inline constexpr int invalidAttributeValueLength = 13;
inline constexpr int unlikelyError = 14;
inline constexpr int insufficientEncryption = 15;
}  // namespace BleAttError

// The central's own error codes.
namespace BleCentralError {
inline constexpr int unknown = 0;
inline constexpr int invalidParameters = 1;
inline constexpr int notConnected = 3;
inline constexpr int connectionTimeout = 6;
inline constexpr int peripheralDisconnected = 7;
inline constexpr int connectionFailed = 10;
inline constexpr int unknownDevice = 12;
inline constexpr int operationNotSupported = 13;
inline constexpr int peerRemovedPairingInformation = 14;
inline constexpr int encryptionTimedOut = 15;
}  // namespace BleCentralError

// A service or characteristic of a connected peripheral. `handle` is the central's own name for it and
// stays the same for the connection; UUIDs are lower-case texts.
struct BleGattService {
    std::string uuid;
    std::string handle;
    bool operator==(const BleGattService&) const = default;
};

struct BleGattCharacteristic {
    std::string uuid;
    std::string handle;
    bool operator==(const BleGattCharacteristic&) const = default;
};

enum class BlePeripheralConnection { disconnected, connecting, connected, disconnecting };

enum class BleWriteType { withResponse, withoutResponse };

// A remote peripheral as the central knows it. Used on the central's executor only; every operation is
// answered by a report to the central's delegate.
class BleRemotePeripheral {
public:
    virtual ~BleRemotePeripheral() = default;

    // Stable for one device on one machine, so a remembered identifier finds it again.
    virtual core::Uuid identifier() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual BlePeripheralConnection connection() const = 0;

    // Answered by servicesDiscovered; then services() lists those found among `uuids`.
    virtual void discoverServices(const std::vector<std::string>& uuids) = 0;
    virtual std::vector<BleGattService> services() const = 0;
    // Answered by characteristicsDiscovered; then characteristics() lists those found among `uuids`, in
    // the service's order.
    virtual void discoverCharacteristics(const std::vector<std::string>& uuids, const BleGattService& service) = 0;
    virtual std::vector<BleGattCharacteristic> characteristics(const BleGattService& service) const = 0;
    // Answered by valueUpdated.
    virtual void read(const BleGattCharacteristic& characteristic) = 0;
    // Answered by notificationStateUpdated; later values come by valueUpdated.
    virtual void setNotify(bool on, const BleGattCharacteristic& characteristic) = 0;
    // Answered by valueWritten.
    virtual void writeWithResponse(std::span<const std::uint8_t> value, const BleGattCharacteristic& characteristic) = 0;
    // The longest value one write of this type may carry.
    virtual std::size_t maximumWriteLength(BleWriteType type) const = 0;
};

using BlePeripheralHandle = std::shared_ptr<BleRemotePeripheral>;

// What a central reports, always on the executor it was made with, never while one of its operations
// is running. Reports about any peripheral are delivered, also those the receiver does not work with.
class BleCentralDelegate {
public:
    virtual ~BleCentralDelegate() = default;

    // After creation and on every change.
    virtual void stateUpdated(BleManagerState state) = 0;
    // The peripherals the system kept connected for this program across a relaunch, once after creation.
    virtual void restored(const std::vector<BlePeripheralHandle>& peripherals) = 0;
    // Seen while scanning; `advertisedName` is the local name of the advertisement when it has one.
    virtual void discovered(const BlePeripheralHandle& peripheral, const std::optional<std::string>& advertisedName) = 0;
    virtual void connected(const BlePeripheralHandle& peripheral) = 0;
    virtual void failedToConnect(const BlePeripheralHandle& peripheral, const std::optional<BleError>& error) = 0;
    // A connection that ended while the manager stayed powered on; a loss of the radio is told by the
    // state report alone.
    virtual void disconnected(const BlePeripheralHandle& peripheral, const std::optional<BleError>& error) = 0;

    virtual void servicesDiscovered(const BlePeripheralHandle& peripheral, const std::optional<BleError>& error) = 0;
    virtual void characteristicsDiscovered(const BlePeripheralHandle& peripheral, const BleGattService& service,
                                           const std::optional<BleError>& error) = 0;
    virtual void notificationStateUpdated(const BlePeripheralHandle& peripheral,
                                          const BleGattCharacteristic& characteristic, bool notifying,
                                          const std::optional<BleError>& error) = 0;
    // A read's answer or a notification; a value may be missing.
    virtual void valueUpdated(const BlePeripheralHandle& peripheral, const BleGattCharacteristic& characteristic,
                              const std::optional<std::vector<std::uint8_t>>& value,
                              const std::optional<BleError>& error) = 0;
    virtual void valueWritten(const BlePeripheralHandle& peripheral, const BleGattCharacteristic& characteristic,
                              const std::optional<BleError>& error) = 0;
};

// The Bluetooth LE central role. Used on the executor it was made with; it reports its first state
// after creation. An operation the radio cannot carry out is answered by a failure report, never by
// silence or a success.
class BleCentral {
public:
    virtual ~BleCentral() = default;

    virtual BleManagerState state() const = 0;
    // Reports peripherals that offer `serviceUuid` until stopScan.
    virtual void scan(const std::string& serviceUuid) = 0;
    virtual void stopScan() = 0;
    // A peripheral the system already knows by this identifier; null when it knows none.
    virtual BlePeripheralHandle retrieve(const core::Uuid& identifier) = 0;
    // Answered by connected or failedToConnect; a pending connection does not time out.
    virtual void connect(const BlePeripheralHandle& peripheral) = 0;
    // Ends a connection or a pending connect; an ended connection is reported by disconnected.
    virtual void cancelConnection(const BlePeripheralHandle& peripheral) = 0;
};

// Makes the central of one delegate on `executor`. The central holds its delegate weakly and keeps it
// alive only while a report runs, so an owner that is also the delegate may let go of both from any
// thread: the last reference then ends with the report, on the executor. Reports stop once either is gone.
using BleCentralFactory = std::function<std::unique_ptr<BleCentral>(std::weak_ptr<BleCentralDelegate> delegate,
                                                                    core::asio::any_io_executor executor)>;

}  // namespace lumorra::platform
