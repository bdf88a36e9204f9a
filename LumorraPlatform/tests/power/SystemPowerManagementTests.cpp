/*
 * Reads external power from a fake supply directory in a temporary home, so the machine's own
 * batteries play no part, and checks that inhibitions are refused where no system bus can be
 * reached.
 */
#include "LumorraPlatform/power/SystemPowerManagement.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <fstream>

namespace lumorra::platform {
namespace {

namespace fs = std::filesystem;

class SystemPowerManagementTest : public ::testing::Test {
protected:
    SystemPowerManagementTest() { fs::create_directories(root); }

    // Calling it again with the same name overwrites the files, which is how AC goes from 0 to 1;
    // without `online` no such file is written.
    void supply(const std::string& name, const std::string& type, std::optional<std::string> online) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "type") << type << "\n";
        if (online) std::ofstream(root / name / "online") << *online << "\n";
    }

    lumorra::testing::TemporaryHome home;
    fs::path root = home.path() / "power_supply";
};

TEST_F(SystemPowerManagementTest, TheProvidingSourceComesFromTheSupplies) {
    // No answer differs from false: a missing or empty directory gives nullopt, a battery alone
    // gives false, and a mains supply counts once its online file holds 1.
    EXPECT_EQ(SystemPowerManagement::externalPowerFromSupplies(root / "missing"), std::nullopt);
    EXPECT_EQ(SystemPowerManagement::externalPowerFromSupplies(root), std::nullopt);
    supply("BAT0", "Battery", std::nullopt);
    EXPECT_EQ(SystemPowerManagement::externalPowerFromSupplies(root), false);
    supply("AC", "Mains", "0");
    EXPECT_EQ(SystemPowerManagement::externalPowerFromSupplies(root), false);
    supply("AC", "Mains", "1");
    EXPECT_EQ(SystemPowerManagement::externalPowerFromSupplies(root), true);
    EXPECT_EQ(SystemPowerManagement(root).externalPowerConnected(), true);
}

TEST_F(SystemPowerManagementTest, WithoutLogindEveryInhibitionIsRefused) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    g_clear_error(&error);
    // With a system bus present a real logind might grant the inhibition, so the test runs only
    // without one.
    if (bus) {
        g_object_unref(bus);
        GTEST_SKIP() << "a system bus is running here; the refusal needs a machine without one";
    }
    SystemPowerManagement power(root);
    EXPECT_EQ(power.inhibit(PowerManagement::Inhibit::idleSleep, "test"), std::nullopt);
    EXPECT_EQ(power.inhibit(PowerManagement::Inhibit::idleSleepDisplay, "test"), std::nullopt);
    power.release(1);  // not held: no effect
    power.declareUserActivity();
}

}  // namespace
}  // namespace lumorra::platform
