/*
 * Checks the pure function that turns a D-Bus error name and message into a BleError. A table
 * gives inputs and the expected code in the ATT or the central domain. One more call passes a
 * fallback of its own.
 */
#include "linux/bluetooth/BluezErrorMap.h"

#include <gtest/gtest.h>

namespace lumorra::platform::detail {
namespace {

TEST(BluezErrorMapTest, BlueZsAnswersMapBackToAttAndCentralCodes) {
    // The name alone is not enough for some errors. InvalidArguments gives att(7), att(13) or
    // central(1) depending on its message, and NotPermitted gives att(2) or att(3).
    const struct {
        const char* name;
        const char* message;
        // For Failed the code is the hex number that ends the message: 0x0f gives att(15). The
        // number must have digits and nothing after them, so "0x" and "0x0fz" both fall back to
        // central(0).
        BleError expected;
    } rows[] = {
        {"org.bluez.Error.NotPaired", "Not Paired", BleError::att(5)},
        {"org.bluez.Error.NotPermitted", "Read not permitted", BleError::att(2)},
        {"org.bluez.Error.NotPermitted", "Write not permitted", BleError::att(3)},
        {"org.bluez.Error.NotAuthorized", "Operation Not Authorized", BleError::att(8)},
        {"org.bluez.Error.NotSupported", "Operation is not supported", BleError::att(6)},
        {"org.bluez.Error.InvalidArguments", "Invalid offset", BleError::att(7)},
        {"org.bluez.Error.InvalidArguments", "Invalid Length", BleError::att(13)},
        {"org.bluez.Error.InvalidArguments", "Invalid arguments in method call", BleError::central(1)},
        {"org.bluez.Error.InvalidValueLength", "Invalid value length", BleError::att(13)},
        {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x0f", BleError::att(15)},
        {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x80", BleError::att(0x80)},
        {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x", BleError::central(0)},
        {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x0fz", BleError::central(0)},
        {"org.bluez.Error.Failed", "Operation failed", BleError::central(0)},
        {"org.bluez.Error.NotConnected", "Not Connected", BleError::central(3)},
        {"org.bluez.Error.DoesNotExist", "Does Not Exist", BleError::central(12)},
        {"org.bluez.Error.AuthenticationFailed", "Authentication Failed", BleError::central(14)},
        {"org.bluez.Error.AuthenticationTimeout", "Authentication Timeout", BleError::central(15)},
        {"org.freedesktop.DBus.Error.NoReply", "Did not receive a reply", BleError::central(6)},
        {"org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable", BleError::central(13)},
        {"org.example.Unheard", "", BleError::central(0)},
    };
    // Rows are independent of each other. The check is non-fatal, so one wrong row does not hide
    // the next, and name and message identify it.
    for (const auto& row : rows) {
        EXPECT_EQ(bluezError(row.name, row.message), row.expected) << row.name << " / " << row.message;
    }
    // What the table does not name takes the caller's fallback: a connect that failed.
    EXPECT_EQ(bluezError("org.bluez.Error.Failed", "le-connection-abort-by-local", BleCentralError::connectionFailed),
              BleError::central(10));
}

}  // namespace
}  // namespace lumorra::platform::detail
