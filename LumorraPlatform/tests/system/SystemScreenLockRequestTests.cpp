/*
 * Checks that requestLock() reports failure where no system bus is reachable, so it first probes
 * for one and makes the request only when the probe finds none.
 */
#include "LumorraPlatform/system/SystemScreenLockRequest.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

namespace lumorra::platform {
namespace {

TEST(SystemScreenLockRequestTest, WithoutASystemBusTheRequestFails) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    g_clear_error(&error);
    if (bus) {
        g_object_unref(bus);
        GTEST_SKIP() << "a system bus is running here; locking through logind would lock this session";
    }
    EXPECT_FALSE(SystemScreenLockRequest().requestLock());
}

}  // namespace
}  // namespace lumorra::platform
