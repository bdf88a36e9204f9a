#pragma once

#include "LumorraPlatform/testing/bluetooth/ScriptedBleCentral.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::testing {

// A ring on a scripted peripheral: it serves the ring's GATT service with its control, event, audio, info
// and pairing characteristics (and health when asked), answers reads with the values the test set,
// switches notifications on, records every control write and answers it as told, and sends events and
// audio chunks in the single-packet or fragment form. Thread-safe.
class FakeRing final : public ScriptedGattServer {
public:
    static constexpr const char* kService = "7a6e0100-8d1b-4c3a-9e57-0052494e4731";
    static constexpr const char* kCtrl = "7a6e0101-8d1b-4c3a-9e57-0052494e4731";
    static constexpr const char* kEvt = "7a6e0102-8d1b-4c3a-9e57-0052494e4731";
    static constexpr const char* kAudio = "7a6e0103-8d1b-4c3a-9e57-0052494e4731";
    static constexpr const char* kInfo = "7a6e0104-8d1b-4c3a-9e57-0052494e4731";
    static constexpr const char* kPairing = "7a6e0105-8d1b-4c3a-9e57-0052494e4731";
    static constexpr const char* kHealth = "7a6e0106-8d1b-4c3a-9e57-0052494e4731";

    // How the ring answers a control write.
    struct WriteAnswer {
        enum class Mode { succeed, fail, silent };
        Mode mode = Mode::succeed;
        int attCode = 0;  // with fail
        static WriteAnswer succeed() { return {}; }
        static WriteAnswer fail(int attCode) { return {Mode::fail, attCode}; }
        static WriteAnswer silent() { return {Mode::silent, 0}; }
    };

    // Installs itself as the peripheral's server with the ring's GATT table.
    static std::shared_ptr<FakeRing> attach(std::shared_ptr<ScriptedPeripheral> peripheral, bool withHealth = true);

    const std::shared_ptr<ScriptedPeripheral>& peripheral() const { return peripheral_; }

    // The values reads of `info` and `pairing` answer with; an absent one is answered without a value.
    void setInfo(std::optional<std::vector<std::uint8_t>> value);
    void setPairing(std::optional<std::vector<std::uint8_t>> value);
    // The next read of this characteristic fails.
    void failRead(const std::string& characteristic, platform::BleError error);
    // Notification requests of this characteristic are refused (not notifying) or left unanswered.
    void refuseNotify(const std::string& characteristic);
    void holdNotify(const std::string& characteristic);

    // The answer to every later control write, and answers for the next writes only, in order.
    void setWriteAnswer(WriteAnswer answer);
    void queueWriteAnswer(WriteAnswer answer);
    // The control writes so far, in order.
    std::vector<std::vector<std::uint8_t>> written() const;

    void sendEvent(std::vector<std::uint8_t> value);
    void sendHealth(std::vector<std::uint8_t> value);
    // One chunk of a recording in the single-packet form, or in fragments of at most `fragment` bytes
    // (in `order` of fragment numbers when given, which may repeat one).
    void sendAudio(const std::array<std::uint8_t, 16>& id, std::uint32_t index, std::uint32_t offset,
                   const std::vector<std::uint8_t>& data, std::uint32_t hash, const std::string& characteristic = kAudio);
    void sendAudioFragments(const std::array<std::uint8_t, 16>& id, std::uint32_t index, std::uint32_t offset,
                            const std::vector<std::uint8_t>& data, std::uint32_t hash, std::size_t fragment,
                            const std::vector<std::size_t>& order = {}, const std::string& characteristic = kAudio);

    // The two audio packet forms on their own.
    static std::vector<std::uint8_t> audioPacket(const std::array<std::uint8_t, 16>& id, std::uint32_t index,
                                                 std::uint32_t offset, const std::vector<std::uint8_t>& data,
                                                 std::uint32_t hash);
    static std::vector<std::uint8_t> audioFragment(const std::array<std::uint8_t, 16>& id, std::uint32_t index,
                                                   std::uint32_t offset, std::uint32_t hash, std::uint16_t position,
                                                   std::uint16_t total, const std::vector<std::uint8_t>& bytes);

    std::optional<ReadAnswer> read(const std::string& characteristic) override;
    std::optional<NotifyAnswer> setNotify(const std::string& characteristic, bool on) override;
    std::optional<ScriptedGattServer::WriteAnswer> write(const std::string& characteristic,
                                                         const std::vector<std::uint8_t>& value) override;

private:
    explicit FakeRing(std::shared_ptr<ScriptedPeripheral> peripheral) : peripheral_(std::move(peripheral)) {}

    std::shared_ptr<ScriptedPeripheral> peripheral_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::uint8_t>> info_;
    std::optional<std::vector<std::uint8_t>> pairing_;
    std::vector<std::pair<std::string, platform::BleError>> readFailures_;
    std::set<std::string> refused_;
    std::set<std::string> held_;
    WriteAnswer writeAnswer_;
    std::deque<WriteAnswer> queued_;
    std::vector<std::vector<std::uint8_t>> written_;
};

}  // namespace lumorra::testing
