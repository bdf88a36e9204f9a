#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"

#include "LumorraMacKit/server/NativeErrorCode.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::mackit {
namespace {

using Failure = TunnelAgentInstallFailure;

TEST(TunnelAgentInstallFailure, EveryCaseReachesTheMethodsCodeByItsBareName) {
    // In the order of the enumeration.
    const char* const names[] = {
        "pluginInstallFailed",   "provisionCommandFailed",        "launchctlFailed",      "cloudFailed",
        "executableNotFound",    "bundledArtifactMissing",        "invalidBundledManifest", "invalidRuntimePath",
        "runtimeHashMismatch",   "provisioningFileFailed",        "pluginInstallationUnconfirmed",
        "provisioningRejected",  "providerUnavailable",           "nonLoopbackProvider",  "configWriteFailed",
        "readinessTimedOut",     "processFailed",                 "incompatibleRuntime",  "cancelled",
        "pluginUnsupported",     "appLocationNotInstallable",
    };
    for (int index = 0; index < 21; ++index) {
        const std::string name = names[index];
        SCOPED_TRACE(name);
        const auto which = static_cast<Failure::Case>(index);
        EXPECT_EQ(Failure::caseName(which), name);
        const Failure failure = which == Failure::Case::cloudFailed
                                    ? Failure::cloudFailed(AgentCloudError::server(503))
                                    : Failure(which);
        EXPECT_EQ(failure.code(), "TunnelAgentInstallFailure." + name);
        EXPECT_EQ(NativeErrorCode::replyCode("tunnel.install", std::make_exception_ptr(failure)),
                  "tunnel_install_failed:TunnelAgentInstallFailure." + name);
    }
}

TEST(TunnelAgentInstallFailure, PayloadsTravelWithTheCaseAndCountInEquality) {
    const Failure launchctl = Failure::launchctlFailed(5);
    EXPECT_EQ(launchctl.which(), Failure::Case::launchctlFailed);
    EXPECT_EQ(launchctl.exitCode(), 5);
    EXPECT_EQ(launchctl, Failure::launchctlFailed(5));
    EXPECT_NE(launchctl, Failure::launchctlFailed(6));
    EXPECT_NE(Failure::pluginInstallFailed(5), Failure::provisionCommandFailed(5));
    EXPECT_EQ(NativeErrorCode::replyCode("tunnel.install", std::make_exception_ptr(Failure::provisionCommandFailed(2))),
              "tunnel_install_failed:TunnelAgentInstallFailure.provisionCommandFailed");

    const Failure cloud = Failure::cloudFailed(AgentCloudError::server(503));
    ASSERT_TRUE(cloud.cloudError());
    EXPECT_EQ(cloud.cloudError()->statusCode(), 503);
    EXPECT_NE(cloud, Failure::cloudFailed(AgentCloudError(AgentCloudError::Case::network)));
}

}  // namespace
}  // namespace lumorra::mackit
