/*
 * Pins the text of the transaction steps to their position in the enum.
 */
#include "LumorraMacKit/tunnel/TunnelAgentTransactionStep.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(TunnelAgentTransactionStep, TheWireTextIsTheCaseNameInOrder) {
    const char* const names[] = {"verifyingExecutable", "installingProgram",  "contactingCloud",
                                 "selectingProvider",   "installingPlugin",   "writingConfiguration",
                                 "restartingGateway",   "installingRuntime",  "writingService",
                                 "startingService",     "verifyingConnection"};
    // The index is cast straight to the enum, so value 0 must be verifyingExecutable and 10
    // verifyingConnection; inserting or reordering a step shifts the later names and fails here.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(rawValue(static_cast<TunnelAgentTransactionStep>(i)), names[i]);
    }
}

}  // namespace
}  // namespace lumorra::mackit
