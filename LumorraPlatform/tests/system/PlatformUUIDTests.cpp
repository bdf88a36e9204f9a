/*
 * Covers turning a machine id into an upper-case UUID, first for a single line of text and then
 * for a list of files that are tried in order.
 */
#include "LumorraPlatform/system/PlatformUUID.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumorra::platform {
namespace {

TEST(PlatformUUID, WritesAMachineIdInTheUpperCaseUuidForm) {
    // The 32 hex digits are upper-cased and split 8-4-4-4-12. The dashed row holds 32 digits as
    // well and is still refused, so only the bare form is accepted.
    const struct {
        const char* line;
        std::optional<std::string> expected;
    } cases[] = {
        {"0123456789abcdef0123456789ABCDEF", "01234567-89AB-CDEF-0123-456789ABCDEF"},
        {"0123456789abcdef0123456789abcde", std::nullopt},    // 31 digits
        {"0123456789abcdef0123456789abcdef0", std::nullopt},  // 33 digits
        {"0123456789abcdeg0123456789abcdef", std::nullopt},   // a letter that is no hex digit
        {"01234567-89ab-cdef-0123-456789abcdef", std::nullopt},
        {"uninitialized", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(platformUUIDOfMachineId(c.line), c.expected);
    }
}

TEST(PlatformUUID, TakesTheFirstSourceThatHoldsAMachineId) {
    lumorra::testing::TemporaryHome home;
    const auto empty = home.path() / "empty";
    const auto other = home.path() / "other";
    const auto full = home.path() / "full";
    std::ofstream(empty) << "\n";
    std::ofstream(other) << "uninitialized\n";
    std::ofstream(full) << "00112233445566778899aabbccddeeff\n";
    // The missing file, the blank one and the one with other text are each passed over, and the
    // search goes on to the fourth.
    EXPECT_EQ(platformUUID({home.path() / "missing", empty, other, full}), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(platformUUID({home.path() / "missing", empty, other}), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
