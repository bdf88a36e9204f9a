/*
 * Turns one environment variable into the choice between skipping and failing a test that lacks a
 * real part.
 */
#include "LumorraCore/testing/RealParts.h"

#include <cstdlib>
#include <string_view>

namespace lumorra::testing {

bool realPartsRequired() {
    const char* value = std::getenv("LUMORRA_REQUIRE_REAL_PARTS");
    // Only exactly "1" counts; "true" or "01" still means skip.
    return value != nullptr && std::string_view(value) == "1";
}

::testing::TestPartResult::Type missingRealPartResult() {
    return realPartsRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

const char* missingRealPartSummary() {
    return realPartsRequired() ? "a real part is missing and LUMORRA_REQUIRE_REAL_PARTS=1 asks for every one"
                               : "";
}

}  // namespace lumorra::testing
