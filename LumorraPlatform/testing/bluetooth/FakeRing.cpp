/*
 * Plays the device end of a scripted Bluetooth link for tests: it answers the reads, subscriptions
 * and writes that a ScriptedPeripheral passes on, and pushes notifications back through that same
 * peripheral. Calling attach installs the GATT layout and then registers the ring as the
 * peripheral's server. The setters script answers under one mutex, and read, setNotify and write
 * consult them under the same mutex. The send methods build their bytes without it and hand them
 * to notify, which drops them unless the link is connected and the characteristic is subscribed.
 */
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"

#include <algorithm>
#include <utility>

namespace lumorra::testing {

namespace {

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Whole packets and fragments both begin with these 24 bytes: 16 of id, then 4 each for index and
// offset.
std::vector<std::uint8_t> header(const std::array<std::uint8_t, 16>& id, std::uint32_t index, std::uint32_t offset) {
    std::vector<std::uint8_t> out(id.begin(), id.end());
    put32(out, index);
    put32(out, offset);
    return out;
}

}  // namespace

std::shared_ptr<FakeRing> FakeRing::attach(std::shared_ptr<ScriptedPeripheral> peripheral, bool withHealth) {
    std::vector<std::string> characteristics{kCtrl, kEvt, kAudio, kInfo, kPairing};
    if (withHealth) characteristics.emplace_back(kHealth);
    peripheral->setGatt({{kService, characteristics}});
    std::shared_ptr<FakeRing> ring(new FakeRing(peripheral));
    peripheral->setServer(ring);
    return ring;
}

// With an empty optional, a read answers with neither value nor error, which is a different case
// from failRead.
void FakeRing::setInfo(std::optional<std::vector<std::uint8_t>> value) {
    const std::scoped_lock hold(mutex_);
    info_ = std::move(value);
}

void FakeRing::setPairing(std::optional<std::vector<std::uint8_t>> value) {
    const std::scoped_lock hold(mutex_);
    pairing_ = std::move(value);
}

// Failures queue up and one matching read spends one entry, so two calls for the same
// characteristic fail two reads, in the order they were added.
void FakeRing::failRead(const std::string& characteristic, platform::BleError error) {
    const std::scoped_lock hold(mutex_);
    readFailures_.emplace_back(characteristic, error);
}

void FakeRing::refuseNotify(const std::string& characteristic) {
    const std::scoped_lock hold(mutex_);
    refused_.insert(characteristic);
}

// A held request gets no answer at all; the test completes it later through
// ScriptedPeripheral::answerNotify.
void FakeRing::holdNotify(const std::string& characteristic) {
    const std::scoped_lock hold(mutex_);
    held_.insert(characteristic);
}

void FakeRing::setWriteAnswer(WriteAnswer answer) {
    const std::scoped_lock hold(mutex_);
    writeAnswer_ = answer;
}

void FakeRing::queueWriteAnswer(WriteAnswer answer) {
    const std::scoped_lock hold(mutex_);
    queued_.push_back(answer);
}

std::vector<std::vector<std::uint8_t>> FakeRing::written() const {
    const std::scoped_lock hold(mutex_);
    return written_;
}

void FakeRing::sendEvent(std::vector<std::uint8_t> value) { peripheral_->notify(kEvt, std::move(value)); }

void FakeRing::sendHealth(std::vector<std::uint8_t> value) { peripheral_->notify(kHealth, std::move(value)); }

std::vector<std::uint8_t> FakeRing::audioPacket(const std::array<std::uint8_t, 16>& id, std::uint32_t index,
                                                std::uint32_t offset, const std::vector<std::uint8_t>& data,
                                                std::uint32_t hash) {
    auto out = header(id, index, offset);
    // Bit 15 stays clear here, while audioFragment sets it in the same field. 300 bytes of data
    // give 0x012C, and the data starts at byte 30.
    put16(out, static_cast<std::uint16_t>(data.size() & 0x7FFF));
    put32(out, hash);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> FakeRing::audioFragment(const std::array<std::uint8_t, 16>& id, std::uint32_t index,
                                                  std::uint32_t offset, std::uint32_t hash, std::uint16_t position,
                                                  std::uint16_t total, const std::vector<std::uint8_t>& bytes) {
    auto out = header(id, index, offset);
    // The length covers this fragment alone, so 100 bytes give 0x8064. Position and total follow
    // the hash, which moves the data start from byte 30 to byte 34.
    put16(out, static_cast<std::uint16_t>(0x8000 | (bytes.size() & 0x7FFF)));
    put32(out, hash);
    put16(out, position);
    put16(out, total);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

void FakeRing::sendAudio(const std::array<std::uint8_t, 16>& id, std::uint32_t index, std::uint32_t offset,
                         const std::vector<std::uint8_t>& data, std::uint32_t hash, const std::string& characteristic) {
    peripheral_->notify(characteristic, audioPacket(id, index, offset, data, hash));
}

void FakeRing::sendAudioFragments(const std::array<std::uint8_t, 16>& id, std::uint32_t index, std::uint32_t offset,
                                  const std::vector<std::uint8_t>& data, std::uint32_t hash, std::size_t fragment,
                                  const std::vector<std::size_t>& order, const std::string& characteristic) {
    std::vector<std::vector<std::uint8_t>> fragments;
    // The step must be above zero or the loop never advances. With 250 bytes and a step of 100,
    // positions are 0, 100 and 200, the last fragment holding 50 bytes. Empty data yields no
    // fragments. Position and total travel as 16 bits, so data has to stay within 65535 bytes.
    for (std::size_t position = 0; position < data.size(); position += fragment) {
        const std::size_t end = std::min(data.size(), position + fragment);
        fragments.push_back(audioFragment(id, index, offset, hash, static_cast<std::uint16_t>(position),
                                          static_cast<std::uint16_t>(data.size()),
                                          std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(position),
                                                                    data.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    if (order.empty()) {
        for (auto& value : fragments) peripheral_->notify(characteristic, std::move(value));
        return;
    }
    // An order of {2, 0, 0} sends the third fragment first, the first one twice and the second not
    // at all. Numbers past the end are skipped. Fragments are copied, not moved, because a number
    // may repeat.
    for (const std::size_t number : order)
        if (number < fragments.size()) peripheral_->notify(characteristic, fragments[number]);
}

std::optional<ScriptedGattServer::ReadAnswer> FakeRing::read(const std::string& characteristic) {
    const std::scoped_lock hold(mutex_);
    // Scripted failures come before stored values, and the first match is erased so that the next
    // read can succeed.
    const auto failure = std::find_if(readFailures_.begin(), readFailures_.end(),
                                      [&](const auto& entry) { return entry.first == characteristic; });
    if (failure != readFailures_.end()) {
        const auto error = failure->second;
        readFailures_.erase(failure);
        return ReadAnswer{std::nullopt, error};
    }
    if (characteristic == kInfo) return ReadAnswer{info_, std::nullopt};
    if (characteristic == kPairing) return ReadAnswer{pairing_, std::nullopt};
    return ReadAnswer{std::nullopt, platform::BleError::att(platform::BleAttError::readNotPermitted)};
}

std::optional<ScriptedGattServer::NotifyAnswer> FakeRing::setNotify(const std::string& characteristic, bool on) {
    const std::scoped_lock hold(mutex_);
    // Held is tested before refused, so a characteristic in both sets stays unanswered.
    if (held_.contains(characteristic)) return std::nullopt;
    if (refused_.contains(characteristic)) return NotifyAnswer{false, std::nullopt};
    return NotifyAnswer{on, std::nullopt};
}

std::optional<ScriptedGattServer::WriteAnswer> FakeRing::write(const std::string& characteristic,
                                                               const std::vector<std::uint8_t>& value) {
    const std::scoped_lock hold(mutex_);
    if (characteristic != kCtrl)
        return ScriptedGattServer::WriteAnswer{platform::BleError::att(platform::BleAttError::writeNotPermitted)};
    // Writes to other characteristics have already been turned away, so this log holds control
    // writes only, including those about to fail or stay silent.
    written_.push_back(value);
    // The standing answer applies only when no queued answer is left; a queued one is used once.
    WriteAnswer answer = writeAnswer_;
    if (!queued_.empty()) {
        answer = queued_.front();
        queued_.pop_front();
    }
    switch (answer.mode) {
    case WriteAnswer::Mode::succeed:
        return ScriptedGattServer::WriteAnswer{};
    case WriteAnswer::Mode::fail:
        return ScriptedGattServer::WriteAnswer{platform::BleError::att(answer.attCode)};
    case WriteAnswer::Mode::silent:
        break;
    }
    // No value means no reply: ScriptedPeripheral keeps the write pending until answerWrite or a
    // disconnect.
    return std::nullopt;
}

}  // namespace lumorra::testing
