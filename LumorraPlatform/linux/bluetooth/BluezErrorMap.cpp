/*
 * Turns the name and message of a D-Bus error into a BleError. The generic BlueZ failure is
 * handled first, by reading an ATT code out of its message text; other names are looked up in a
 * constant table, where the first matching row decides. Whatever neither step recognises becomes a
 * central error carrying the caller's fallback code. Nothing here keeps state between calls.
 */
#include "linux/bluetooth/BluezErrorMap.h"

#include <charconv>

namespace lumorra::platform::detail {

namespace {

struct Row {
    // Compared for equality with the whole error name, so a prefix or a different case does not
    // match.
    std::string_view name;
    // A row with an empty message matches whatever text came, so it has to stand after the rows of
    // the same name that give a message; placed before them, it would hide them.
    std::string_view message;  // empty: any message
    BleError error;
};

// BlueZ turns a remote ATT error into a D-Bus error of its own; this table turns it back. A pairing or
// encryption refusal comes as NotPaired, which reads as insufficient authentication.
constexpr Row kRows[] = {
    {"org.bluez.Error.NotPaired", "", {BleError::Domain::att, BleAttError::insufficientAuthentication}},
    {"org.bluez.Error.NotPermitted", "Read not permitted", {BleError::Domain::att, BleAttError::readNotPermitted}},
    {"org.bluez.Error.NotPermitted", "", {BleError::Domain::att, BleAttError::writeNotPermitted}},
    {"org.bluez.Error.NotAuthorized", "", {BleError::Domain::att, BleAttError::insufficientAuthorization}},
    {"org.bluez.Error.NotSupported", "", {BleError::Domain::att, BleAttError::requestNotSupported}},
    {"org.bluez.Error.InvalidOffset", "", {BleError::Domain::att, BleAttError::invalidOffset}},
    {"org.bluez.Error.InvalidValueLength", "", {BleError::Domain::att, BleAttError::invalidAttributeValueLength}},
    {"org.bluez.Error.InvalidArguments", "Invalid offset", {BleError::Domain::att, BleAttError::invalidOffset}},
    {"org.bluez.Error.InvalidArguments", "Invalid Length",
     {BleError::Domain::att, BleAttError::invalidAttributeValueLength}},
    {"org.bluez.Error.InvalidArguments", "", {BleError::Domain::central, BleCentralError::invalidParameters}},
    {"org.bluez.Error.NotConnected", "", {BleError::Domain::central, BleCentralError::notConnected}},
    {"org.bluez.Error.NotReady", "", {BleError::Domain::central, BleCentralError::operationNotSupported}},
    {"org.bluez.Error.NotAvailable", "", {BleError::Domain::central, BleCentralError::operationNotSupported}},
    {"org.bluez.Error.DoesNotExist", "", {BleError::Domain::central, BleCentralError::unknownDevice}},
    {"org.bluez.Error.AuthenticationFailed", "",
     {BleError::Domain::central, BleCentralError::peerRemovedPairingInformation}},
    {"org.bluez.Error.AuthenticationTimeout", "", {BleError::Domain::central, BleCentralError::encryptionTimedOut}},
    {"org.freedesktop.DBus.Error.NoReply", "", {BleError::Domain::central, BleCentralError::connectionTimeout}},
    {"org.freedesktop.DBus.Error.Timeout", "", {BleError::Domain::central, BleCentralError::connectionTimeout}},
    {"org.freedesktop.DBus.Error.TimedOut", "", {BleError::Domain::central, BleCentralError::connectionTimeout}},
    {"org.freedesktop.DBus.Error.ServiceUnknown", "",
     {BleError::Domain::central, BleCentralError::operationNotSupported}},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", "",
     {BleError::Domain::central, BleCentralError::operationNotSupported}},
    {"org.freedesktop.DBus.Error.UnknownObject", "", {BleError::Domain::central, BleCentralError::unknownDevice}},
};

// "Operation failed with ATT error: 0x%02x", BlueZ's form for an ATT code it has no name for.
std::optional<int> attCodeIn(std::string_view message) {
    constexpr std::string_view prefix = "Operation failed with ATT error: 0x";
    if (!message.starts_with(prefix)) return std::nullopt;
    // The prefix already takes in the "0x", which from_chars does not accept in base 16.
    const std::string_view digits = message.substr(prefix.size());
    int code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
    // The digits must be used up to the end and give 1 to 255: "0e" yields 14, while "00", "100",
    // "0e." and an empty rest yield nothing. A minus sign does parse, and the lower bound turns it
    // away.
    if (error != std::errc() || end != digits.data() + digits.size() || code < 1 || code > 0xFF) return std::nullopt;
    return code;
}

}  // namespace

BleError bluezError(std::string_view name, std::string_view message, int fallback) {
    // This name has no row in the table, since its meaning lies in the message alone; without a
    // readable code the fallback is returned at once.
    if (name == "org.bluez.Error.Failed") {
        if (const auto code = attCodeIn(message)) return BleError::att(*code);
        return BleError::central(fallback);
    }
    for (const auto& row : kRows) {
        // For org.bluez.Error.NotPermitted, the message "Read not permitted" stops at the first
        // row of that name and gives readNotPermitted; another text passes on to the next row and
        // gives writeNotPermitted.
        if (row.name == name && (row.message.empty() || row.message == message)) return row.error;
    }
    return BleError::central(fallback);
}

}  // namespace lumorra::platform::detail
