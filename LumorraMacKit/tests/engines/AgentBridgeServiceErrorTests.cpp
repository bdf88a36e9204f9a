/*
 * Checks the identity and the texts of AgentBridgeServiceError. An error is a case, plus a status
 * for launchctlFailed; the status counts for equality and shows in the description, but stays out
 * of the code. The last check follows the code through NativeErrorCode into the reply to a bridge
 * method.
 */
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"

#include "LumorraMacKit/server/NativeErrorCode.h"

#include <gtest/gtest.h>

#include <exception>

namespace lumorra::mackit {
namespace {

using Error = AgentBridgeServiceError;
using Case = AgentBridgeServiceError::Case;

TEST(AgentBridgeServiceError, CasesAreEqualByCaseAndStatus) {
    EXPECT_NE(Error::launchctlFailed(5), Error::launchctlFailed(37));
    EXPECT_EQ(Error::launchctlFailed(5), Error::launchctlFailed(5));
    EXPECT_EQ(Error(Case::lifecycleNotOwned), Error(Case::lifecycleNotOwned));
    EXPECT_NE(Error(Case::lifecycleNotOwned), Error(Case::transactionMissing));
    EXPECT_EQ(Error::launchctlFailed(5).status(), 5);
}

TEST(AgentBridgeServiceError, TheTypeAndCaseNameTheError) {
    const std::vector<std::pair<Case, const char*>> names{
        {Case::launchctlFailed, "launchctlFailed"},         {Case::bundledRuntimeMissing, "bundledRuntimeMissing"},
        {Case::insufficientDiskSpace, "insufficientDiskSpace"}, {Case::invalidManifest, "invalidManifest"},
        {Case::invalidRuntimePath, "invalidRuntimePath"},   {Case::runtimeHashMismatch, "runtimeHashMismatch"},
        {Case::invalidLocalConfig, "invalidLocalConfig"},   {Case::lifecycleNotOwned, "lifecycleNotOwned"},
        {Case::transactionMissing, "transactionMissing"},   {Case::legacyShutdownTimeout, "legacyShutdownTimeout"},
    };
    for (const auto& [which, name] : names) {
        // launchctlFailed is built by its factory because it carries a status; the other cases are
        // built from the case alone.
        const Error error = which == Case::launchctlFailed ? Error::launchctlFailed(5) : Error(which);
        EXPECT_EQ(error.code(), std::string("AgentBridgeServiceError.") + name);
        EXPECT_EQ(error.typeName(), "AgentBridgeServiceError");
        // The description is the bare case name, except here, where the status follows in
        // brackets: launchctlFailed(5).
        EXPECT_EQ(error.description(), which == Case::launchctlFailed ? "launchctlFailed(5)" : name);
    }

    // The bridge methods' rule names the case without its status.
    const std::string code =
        NativeErrorCode::replyCode("bridge.disconnect", std::make_exception_ptr(Error::launchctlFailed(5)));
    // The method name bridge.disconnect becomes bridge_disconnect_failed, and the error's code
    // follows after a colon. Two failures with different statuses therefore give the same reply
    // code.
    EXPECT_EQ(code, "bridge_disconnect_failed:AgentBridgeServiceError.launchctlFailed");
}

}  // namespace
}  // namespace lumorra::mackit
