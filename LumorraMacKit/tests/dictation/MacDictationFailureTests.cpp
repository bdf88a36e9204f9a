/*
 * Checks that each dictation failure has one fixed text that leads back to it, and that an error
 * built from the failure carries both.
 */
#include "dictation/MacDictationFailure.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumorra::mackit {
namespace {

TEST(MacDictationFailureTest, CodesRoundTripAndUnknownTextsGiveNothing) {
    const std::vector<std::string> codes{"microphoneDenied", "microphoneUnavailable", "network", "signedOut",
                                         "recognition", "accessibility", "secureInput", "targetChanged"};
    // Guards the indexing below, and fails when a failure is added without its text here.
    ASSERT_EQ(codes.size(), allDictationFailures.size());
    for (std::size_t index = 0; index < codes.size(); ++index) {
        const MacDictationFailure failure = allDictationFailures[index];
        EXPECT_EQ(toText(failure), codes[index]);
        EXPECT_EQ(dictationFailureFromText(codes[index]), failure);
        const MacDictationError error(failure);
        EXPECT_EQ(error.code(), codes[index]);
        EXPECT_EQ(error.failure(), failure);
    }
    // Matching is exact: other capitals, a prefix or a trailing space give nothing.
    for (const std::string_view unknown : {"", "SecureInput", "dictation_network", "network "}) {
        EXPECT_EQ(dictationFailureFromText(unknown), std::nullopt) << unknown;
    }
}

}  // namespace
}  // namespace lumorra::mackit
