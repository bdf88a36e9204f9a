#include "LumorraPlatform/system/SystemProcessThermalState.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/SettableThermalState.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumorra::platform {
namespace {

// Temperatures are in thousandths of a degree Celsius, as the kernel writes them: 80000 is 80
// degrees.
struct Trip {
    const char* type;
    long long milliCelsius;
};
struct Zone {
    long long milliCelsius;
    std::vector<Trip> trips;
};

void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
}

// Zones and trip points are numbered from 0 by their place in the lists. The root is made even for
// an empty list, so "no zones" differs from a missing root.
std::filesystem::path makeZones(const std::filesystem::path& root, const std::vector<Zone>& zones) {
    std::filesystem::create_directories(root);
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const auto zone = root / ("thermal_zone" + std::to_string(i));
        std::filesystem::create_directories(zone);
        write(zone / "temp", std::to_string(zones[i].milliCelsius));
        for (std::size_t t = 0; t < zones[i].trips.size(); ++t) {
            const std::string prefix = "trip_point_" + std::to_string(t) + "_";
            write(zone / (prefix + "type"), zones[i].trips[t].type);
            write(zone / (prefix + "temp"), std::to_string(zones[i].trips[t].milliCelsius));
        }
    }
    // Cooling devices sit beside the zones and are no zone.
    std::filesystem::create_directories(root / "cooling_device0");
    // At 999 degrees this would be the hottest entry by far if it were taken for a zone.
    write(root / "cooling_device0" / "temp", "999000");
    return root;
}

TEST(SystemProcessThermalState, TheHottestZoneAgainstItsTripPointsDecides) {
    // The trips are out of order on purpose of the test: neither the first one nor the lowest file
    // number may be taken for the lowest temperature.
    const std::vector<Trip> laptop = {{"hot", 90000}, {"passive", 80000}, {"critical", 100000}};
    // Reaching a trip is enough, so 80000 at a passive trip of 80000 is already serious. A hot
    // trip alone changes nothing: 95000 over a hot trip of 90000 stays nominal. A trip of 0 is
    // ignored, or the zone at 50000 would always be past it.
    const struct {
        const char* name;
        std::vector<Zone> zones;
        ThermalState state;
    } cases[] = {
        {"no zones", {}, ThermalState::nominal},
        {"below every trip", {{45000, laptop}}, ThermalState::nominal},
        {"at the passive trip", {{80000, laptop}}, ThermalState::serious},
        {"above hot, below critical", {{95000, laptop}}, ThermalState::serious},
        {"at the critical trip", {{100000, laptop}}, ThermalState::critical},
        {"only hot trips", {{95000, {{"hot", 90000}}}}, ThermalState::nominal},
        {"one cool and one hot zone", {{30000, laptop}, {85000, laptop}}, ThermalState::serious},
        {"a zone without trips", {{120000, {}}}, ThermalState::nominal},
        {"a disabled trip of 0", {{50000, {{"passive", 0}}}}, ThermalState::nominal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryHome home;
        const auto root = makeZones(home.path() / "thermal", c.zones);
        EXPECT_EQ(SystemProcessThermalState(root).thermalState(), c.state);
    }
}

TEST(SystemProcessThermalState, UnreadableZonesAndAMissingRootAreNominal) {
    testing::TemporaryHome home;
    EXPECT_EQ(SystemProcessThermalState(home.path() / "absent").thermalState(), ThermalState::nominal);
    const auto root = makeZones(home.path() / "thermal", {{90000, {{"passive", 80000}}}});
    // Before this overwrite the zone stood at 90000 with a passive trip at 80000, which would be
    // serious. The nominal result therefore comes from the unreadable text.
    write(root / "thermal_zone0" / "temp", "warm");
    EXPECT_EQ(SystemProcessThermalState(root).thermalState(), ThermalState::nominal);
}

TEST(SettableThermalState, SeriousAndCriticalAreLimited) {
    testing::SettableThermalState state;
    EXPECT_EQ(state.thermalState(), ThermalState::nominal);
    EXPECT_FALSE(state.isThermallyLimited());
    // Fair is the highest state that is not yet limited, so the limit begins between fair and
    // serious.
    state.setThermalState(ThermalState::fair);
    EXPECT_FALSE(state.isThermallyLimited());
    state.setThermalState(ThermalState::serious);
    EXPECT_TRUE(state.isThermallyLimited());
    state.setThermalState(ThermalState::critical);
    EXPECT_TRUE(state.isThermallyLimited());
}

}  // namespace
}  // namespace lumorra::platform
