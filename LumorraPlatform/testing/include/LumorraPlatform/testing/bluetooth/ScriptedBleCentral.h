#pragma once

#include "LumorraPlatform/bluetooth/BleCentral.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::testing {

class ScriptedBleCentral;

// What a scripted peripheral's GATT server answers. Each answer that is given is reported to the
// central's delegate; nothing means no answer (the operation stays pending). Called without the
// central's lock held, on the thread that made the request.
class ScriptedGattServer {
public:
    struct ReadAnswer {
        std::optional<std::vector<std::uint8_t>> value;
        std::optional<platform::BleError> error;
    };
    struct NotifyAnswer {
        bool notifying = true;
        std::optional<platform::BleError> error;
    };
    struct WriteAnswer {
        std::optional<platform::BleError> error;
    };

    virtual ~ScriptedGattServer() = default;
    virtual std::optional<ReadAnswer> read(const std::string& characteristic) = 0;
    virtual std::optional<NotifyAnswer> setNotify(const std::string& characteristic, bool on) = 0;
    virtual std::optional<WriteAnswer> write(const std::string& characteristic, const std::vector<std::uint8_t>& value) = 0;
};

// One peripheral of a ScriptedBleCentral. Its GATT table is set by the test; without a server its reads,
// notification requests and writes stay pending until the test answers them. Thread-safe.
class ScriptedPeripheral final : public platform::BleRemotePeripheral {
public:
    struct Service {
        std::string uuid;
        std::vector<std::string> characteristics;  // UUIDs in the service's order
    };

    core::Uuid identifier() const override { return identifier_; }
    std::optional<std::string> name() const override;
    platform::BlePeripheralConnection connection() const override;

    void discoverServices(const std::vector<std::string>& uuids) override;
    std::vector<platform::BleGattService> services() const override;
    void discoverCharacteristics(const std::vector<std::string>& uuids,
                                 const platform::BleGattService& service) override;
    std::vector<platform::BleGattCharacteristic> characteristics(const platform::BleGattService& service) const override;
    void read(const platform::BleGattCharacteristic& characteristic) override;
    void setNotify(bool on, const platform::BleGattCharacteristic& characteristic) override;
    void writeWithResponse(std::span<const std::uint8_t> value,
                           const platform::BleGattCharacteristic& characteristic) override;
    std::size_t maximumWriteLength(platform::BleWriteType type) const override;

    // The script.
    void setName(std::optional<std::string> name);
    void setGatt(std::vector<Service> services);
    void setServer(std::shared_ptr<ScriptedGattServer> server);
    void setWriteLengths(std::size_t withResponse, std::size_t withoutResponse);
    // The error the next service or characteristic discovery answers with.
    void failDiscovery(platform::BleError error);
    // A notification, reported when notifications of the characteristic are on (and it is connected).
    void notify(const std::string& characteristic, std::vector<std::uint8_t> value);
    // A value update as the test wants it, whatever the notification state (a missing value, an error).
    void updateValue(const std::string& characteristic, std::optional<std::vector<std::uint8_t>> value,
                     std::optional<platform::BleError> error = std::nullopt);
    // Answers a notification request the server held back.
    void answerNotify(const std::string& characteristic, bool notifying,
                      std::optional<platform::BleError> error = std::nullopt);
    // Answers the oldest pending write.
    void answerWrite(std::optional<platform::BleError> error = std::nullopt);
    std::size_t pendingWrites() const;
    bool notifying(const std::string& characteristic) const;

private:
    friend class ScriptedBleCentral;
    struct Shared;
    ScriptedPeripheral(std::shared_ptr<Shared> shared, core::Uuid identifier, std::optional<std::string> name);

    std::shared_ptr<platform::BleRemotePeripheral> self() const;
    // Under the shared lock: the handle of the first characteristic with this UUID.
    std::string handleOf(const std::string& characteristic) const;

    std::shared_ptr<Shared> shared_;
    std::weak_ptr<ScriptedPeripheral> weakSelf_;
    core::Uuid identifier_;
    // Under the shared lock.
    std::optional<std::string> name_;
    platform::BlePeripheralConnection connection_ = platform::BlePeripheralConnection::disconnected;
    std::vector<Service> gatt_;
    std::vector<std::string> serviceFilter_;
    std::map<std::string, std::vector<std::string>> characteristicFilter_;  // by service handle
    std::shared_ptr<ScriptedGattServer> server_;
    std::size_t withResponse_ = 512;
    std::size_t withoutResponse_ = 182;
    std::optional<platform::BleError> discoveryError_;
    std::set<std::string> notifying_;
    std::vector<platform::BleGattCharacteristic> pendingWrites_;
};

// A central the test drives. It records every call as a text line, answers connects as told and posts
// every report to its executor in the order the script makes them; reports made after it or its
// delegate is gone are dropped, and a report holds the delegate while it runs. Thread-safe: the script
// may run on any thread.
class ScriptedBleCentral : public platform::BleCentral {
public:
    enum class ConnectAnswer { succeed, fail, hold };

    ScriptedBleCentral(std::weak_ptr<platform::BleCentralDelegate> delegate, core::asio::any_io_executor executor);
    ~ScriptedBleCentral() override;

    platform::BleManagerState state() const override;
    void scan(const std::string& serviceUuid) override;
    void stopScan() override;
    platform::BlePeripheralHandle retrieve(const core::Uuid& identifier) override;
    void connect(const platform::BlePeripheralHandle& peripheral) override;
    void cancelConnection(const platform::BlePeripheralHandle& peripheral) override;

    // The script.
    void setState(platform::BleManagerState state);
    // A peripheral; `known` ones are found by retrieve.
    std::shared_ptr<ScriptedPeripheral> addPeripheral(const core::Uuid& identifier,
                                                      std::optional<std::string> name = std::nullopt,
                                                      bool known = true);
    // An advertisement, reported while scanning.
    void advertise(const std::shared_ptr<ScriptedPeripheral>& peripheral,
                   std::optional<std::string> advertisedName = std::nullopt);
    void restore(const std::vector<std::shared_ptr<ScriptedPeripheral>>& peripherals);
    void setConnectAnswer(ConnectAnswer answer, std::optional<platform::BleError> error = std::nullopt);
    // Answers a held connect.
    void finishConnect(const std::shared_ptr<ScriptedPeripheral>& peripheral,
                       std::optional<platform::BleError> error = std::nullopt);
    // Marks it connected without a report, as a restored connection is.
    void markConnected(const std::shared_ptr<ScriptedPeripheral>& peripheral);
    // An unplanned loss of the connection.
    void dropConnection(const std::shared_ptr<ScriptedPeripheral>& peripheral,
                        std::optional<platform::BleError> error = std::nullopt);

    // "scan <uuid>", "stopScan", "retrieve <id>", "connect <id>", "cancelConnection <id>",
    // "discoverServices <uuids>", "discoverCharacteristics <service> <uuids>", "read <uuid>",
    // "setNotify <uuid> on|off", "write <uuid> <hex>" (ids in upper case).
    std::vector<std::string> calls() const;
    void clearCalls();
    bool scanning() const;

    // A factory that keeps a pointer to the last central made; the pointer is null once it is destroyed.
    struct Factory {
        std::shared_ptr<ScriptedBleCentral*> last = std::make_shared<ScriptedBleCentral*>(nullptr);
        std::shared_ptr<int> made = std::make_shared<int>(0);
        platform::BleCentralFactory factory() const;
        ScriptedBleCentral* central() const { return *last; }
    };

private:
    friend class ScriptedPeripheral;
    using Shared = ScriptedPeripheral::Shared;
    std::shared_ptr<ScriptedPeripheral> find(const platform::BlePeripheralHandle& handle) const;

    std::shared_ptr<Shared> shared_;
};

}  // namespace lumorra::testing
