/*
 * Checks the snapshot of a migration state, its equality and its busy test. A snapshot keeps its
 * four keys whatever the state holds, with null for an absent value, and a default-built state is
 * idle.
 */
#include "ring/protocol/RingMigrationState.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

TEST(RingMigrationStateTest, SnapshotShowsFourKeysWithNullsForWhatIsAbsent) {
    const RingMigrationState idle;
    EXPECT_EQ(core::writeCanonicalJson(idle.snapshot()), R"({"code":null,"endpoint":null,"hardware":null,"phase":"idle"})");
    const RingMigrationState issued{std::string(RingMigrationPhase::issued), "0123-4567-89AB-CDEF-0123-4567-89AB-CDEF", 2,
                                    "01AB00FF10325476"};
    EXPECT_EQ(core::writeCanonicalJson(issued.snapshot()),
              R"({"code":"0123-4567-89AB-CDEF-0123-4567-89AB-CDEF","endpoint":2,"hardware":"01AB00FF10325476","phase":"issued"})");
}

TEST(RingMigrationStateTest, EqualityTellsAbsentFromPresentAndBusyPhases) {
    RingMigrationState a{std::string(RingMigrationPhase::uncertain), std::nullopt, std::nullopt, std::nullopt};
    RingMigrationState b = a;
    // An empty string is a present value, so it must not compare equal to an absent one.
    b.hardware = "";
    EXPECT_NE(a, b);
    b.hardware.reset();
    EXPECT_EQ(a, b);
    // The parentheses around the temporary keep the commas in its braces from splitting the
    // macro's arguments.
    for (const auto phase : {RingMigrationPhase::issuing, RingMigrationPhase::cancelling, RingMigrationPhase::armingErase})
        EXPECT_TRUE((RingMigrationState{std::string(phase), std::nullopt, std::nullopt, std::nullopt}).busy()) << phase;
    for (const auto phase : {RingMigrationPhase::idle, RingMigrationPhase::issued, RingMigrationPhase::eraseArmed})
        EXPECT_FALSE((RingMigrationState{std::string(phase), std::nullopt, std::nullopt, std::nullopt}).busy()) << phase;
}

}  // namespace
}  // namespace lumorra::ring
