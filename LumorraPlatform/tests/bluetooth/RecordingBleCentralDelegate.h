/*
 * Turns each report of a central into one line of text, so that tests can compare, count and wait
 * for plain strings. The overrides format their arguments with the two text() functions and append
 * to one list, which keeps the order across different kinds of report. There is no lock, so
 * reports must come on the thread that reads the lines.
 */
#pragma once

// A central delegate that writes every report as one text line, for the central tests.

#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/bluetooth/BleCentral.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace lumorra::platform::bletest {

// No error reads "ok". Otherwise the domain comes before the number, as in att:14 or central:3,
// because the same number means different things in the two.
inline std::string text(const std::optional<BleError>& error) {
    if (!error) return "ok";
    return std::string(error->domain == BleError::Domain::att ? "att:" : "central:") + std::to_string(error->code);
}

inline std::string text(BleManagerState state) {
    switch (state) {
    case BleManagerState::unknown: return "unknown";
    case BleManagerState::resetting: return "resetting";
    case BleManagerState::unsupported: return "unsupported";
    case BleManagerState::unauthorized: return "unauthorized";
    case BleManagerState::poweredOff: return "poweredOff";
    case BleManagerState::poweredOn: return "poweredOn";
    }
    // Reached just for a value outside the enumerators, as each case above returns.
    return "?";
}

class RecordingBleCentralDelegate final : public BleCentralDelegate {
public:
    void stateUpdated(BleManagerState state) override { add("state " + text(state)); }
    void restored(const std::vector<BlePeripheralHandle>& peripherals) override {
        add("restored " + std::to_string(peripherals.size()));
    }
    void discovered(const BlePeripheralHandle& peripheral, const std::optional<std::string>& name) override {
        // Set along with the line, so a test that sees a non-null handle can connect to it.
        // Holding the handle also keeps it usable after the scan.
        last = peripheral;
        // A dash marks a peripheral without a name, as it marks a missing value below.
        add("discovered " + name.value_or("-"));
    }
    void connected(const BlePeripheralHandle&) override { add("connected"); }
    void failedToConnect(const BlePeripheralHandle&, const std::optional<BleError>& error) override {
        add("failedToConnect " + text(error));
    }
    void disconnected(const BlePeripheralHandle&, const std::optional<BleError>& error) override {
        add("disconnected " + text(error));
    }
    void servicesDiscovered(const BlePeripheralHandle&, const std::optional<BleError>& error) override {
        add("services " + text(error));
    }
    void characteristicsDiscovered(const BlePeripheralHandle&, const BleGattService& service,
                                   const std::optional<BleError>& error) override {
        add("characteristics " + service.uuid + " " + text(error));
    }
    void notificationStateUpdated(const BlePeripheralHandle&, const BleGattCharacteristic& characteristic,
                                  bool notifying, const std::optional<BleError>& error) override {
        // Gives the state that now holds and then the error, so a failed switch-on reads "off
        // att:3".
        add("notify " + characteristic.uuid + (notifying ? " on " : " off ") + text(error));
    }
    void valueUpdated(const BlePeripheralHandle&, const BleGattCharacteristic& characteristic,
                      const std::optional<std::vector<std::uint8_t>>& value,
                      const std::optional<BleError>& error) override {
        // The value and the error are separate words: a good read ends in "0201 ok", a failed one
        // in "- att:14".
        add("value " + characteristic.uuid + " " + (value ? core::hexEncode(*value) : "-") + " " + text(error));
    }
    void valueWritten(const BlePeripheralHandle&, const BleGattCharacteristic& characteristic,
                      const std::optional<BleError>& error) override {
        add("written " + characteristic.uuid + " " + text(error));
    }

    // Compares the whole line, whereas count() below compares the beginning.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // A prefix covers a family of lines: "written" counts writes whatever their result.
    // "connected" leaves out "disconnected", as a match must start at the first character.
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    // Public, so tests can read the full order or clear it between rounds.
    std::vector<std::string> lines;
    BlePeripheralHandle last;

private:
    void add(std::string line) { lines.push_back(std::move(line)); }
};

}  // namespace lumorra::platform::bletest
