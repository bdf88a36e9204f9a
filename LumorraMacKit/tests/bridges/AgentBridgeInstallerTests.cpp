#include "LumorraMacKit/bridges/AgentBridgeInstallPhase.h"
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"
#include "LumorraMacKit/bridges/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/AgentCloudError.h"
#include "LumorraMacKit/server/NativeErrorCode.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraPlatform/files/PlatformFileError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace lumorra::mackit {
namespace {

using Failure = AgentBridgeInstallFailure;
using Service = AgentBridgeServiceError;
using platform::FileErrorCode;
using platform::FileErrorDomain;
using platform::PlatformFileError;

PlatformFileError cocoa(std::int64_t code, std::optional<FileErrorCode> underlying = std::nullopt) {
    return PlatformFileError(FileErrorCode{FileErrorDomain::cocoa, code}, underlying);
}

FileErrorCode posix(int code) { return FileErrorCode{FileErrorDomain::posix, code}; }

template <class E>
std::exception_ptr thrown(E error) {
    return std::make_exception_ptr(std::move(error));
}

TEST(AgentBridgeInstaller, ServiceFailureFirstMatchingRuleWins) {
    const Failure denied(Failure::Case::configWriteDenied);
    const Failure full(Failure::Case::diskFull);
    const Failure writeFailed(Failure::Case::configWriteFailed);
    const Failure runtime(Failure::Case::runtimeMissing);
    const Failure unmapped = Failure::processFailed(-1, "");
    const struct {
        const char* name;
        std::exception_ptr error;
        Failure failure;
    } cases[] = {
        {"install failure as is", thrown(Failure::programFailed(3)), Failure::programFailed(3)},
        {"launchctl status lost", thrown(Service::launchctlFailed(5)), Failure(Failure::Case::backgroundNotAllowed)},
        {"bundled runtime", thrown(Service(Service::Case::bundledRuntimeMissing)), runtime},
        {"manifest", thrown(Service(Service::Case::invalidManifest)), runtime},
        {"runtime path", thrown(Service(Service::Case::invalidRuntimePath)), runtime},
        {"runtime hash", thrown(Service(Service::Case::runtimeHashMismatch)), runtime},
        {"disk space", thrown(Service(Service::Case::insufficientDiskSpace)), full},
        {"local config", thrown(Service(Service::Case::invalidLocalConfig)), writeFailed},
        {"lifecycle", thrown(Service(Service::Case::lifecycleNotOwned)), unmapped},
        {"transaction", thrown(Service(Service::Case::transactionMissing)), unmapped},
        {"legacy shutdown", thrown(Service(Service::Case::legacyShutdownTimeout)), unmapped},
        {"cocoa out of space", thrown(cocoa(640)), full},
        {"cocoa no permission", thrown(cocoa(513)), denied},
        {"cocoa read-only", thrown(cocoa(642)), denied},
        {"cocoa unknown write", thrown(cocoa(512)), writeFailed},
        {"cocoa file name", thrown(cocoa(514)), writeFailed},
        {"cocoa no such file", thrown(cocoa(4)), writeFailed},
        {"cocoa own code wins over underlying", thrown(cocoa(642, posix(ENOSPC))), denied},
        {"cocoa 256 with posix 28", thrown(cocoa(256, posix(28))), full},
        {"cocoa 256 with cocoa 513", thrown(cocoa(256, FileErrorCode{FileErrorDomain::cocoa, 513})), denied},
        {"cocoa 256 with unusable cocoa", thrown(cocoa(256, FileErrorCode{FileErrorDomain::cocoa, 256})), unmapped},
        {"cocoa 256 alone", thrown(cocoa(256)), unmapped},
        {"other domain", thrown(PlatformFileError(FileErrorCode{FileErrorDomain::other, 28})), unmapped},
        {"EPERM", thrown(core::PosixError(EPERM)), denied},
        {"EACCES", thrown(std::system_error(EACCES, std::generic_category())), denied},
        {"EROFS", thrown(std::filesystem::filesystem_error("w", std::error_code(EROFS, std::system_category()))), denied},
        {"ENOSPC", thrown(core::PosixError(ENOSPC)), full},
        {"EDQUOT", thrown(core::PosixError(EDQUOT)), full},
        {"ENOENT", thrown(std::system_error(ENOENT, std::generic_category())), writeFailed},
        {"file error with EROFS", thrown(core::FileError(core::FileError::Kind::io, "/x", EROFS)), denied},
        {"file error denied without errno", thrown(core::FileError(core::FileError::Kind::permissionDenied, "/x")), denied},
        {"file error not found", thrown(core::FileError::fromErrno(ENOENT, "/x")), writeFailed},
        {"other category", thrown(std::system_error(5, std::future_category())), unmapped},
        {"unrelated error", thrown(std::runtime_error("boom")), unmapped},
        {"cloud error", thrown(AgentCloudError(AgentCloudError::Case::network)), unmapped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentBridgeInstaller::serviceFailure(c.error), c.failure);
    }
}

TEST(AgentBridgeInstallFailure, EqualityAndMethodErrorCodes) {
    EXPECT_NE(Failure::processFailed(1, "a"), Failure::processFailed(1, "b"));
    EXPECT_NE(Failure::processFailed(1, ""), Failure::processFailed(2, ""));
    EXPECT_EQ(Failure::processFailed(-1, ""), Failure::processFailed(-1, ""));
    EXPECT_NE(Failure::programFailed(1), Failure::processFailed(1, ""));

    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(Failure(Failure::Case::diskFull))),
              "bridge_install_failed:AgentBridgeInstallFailure.diskFull");
    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(Failure::processFailed(7, "exit (7)"))),
              "bridge_install_failed:AgentBridgeInstallFailure.processFailed");
    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(Service::launchctlFailed(5))),
              "bridge_install_failed:AgentBridgeServiceError.launchctlFailed");
    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(AgentCloudError::server(502))),
              "bridge_install_failed:AgentCloudError.server");

    EXPECT_EQ(AgentCloudError::server(500), AgentCloudError::server(500));
    EXPECT_NE(AgentCloudError::server(500), AgentCloudError::server(502));
    EXPECT_NE(AgentCloudError(AgentCloudError::Case::signedOut), AgentCloudError(AgentCloudError::Case::unauthorized));
}

TEST(AgentBridgeInstallPhase, ProgressNamesTheCaseAndFailuresCompareByPayload) {
    using Phase = AgentBridgeInstallPhase;
    EXPECT_EQ(Phase::failed(Failure(Failure::Case::diskFull)).progressData(AgentEngine::claude),
              (nlohmann::json{{"engine", "claude"}, {"phase", "failed"}}));
    EXPECT_EQ(Phase(Phase::Case::downloading).progressData(AgentEngine::cursor),
              (nlohmann::json{{"engine", "cursor"}, {"phase", "downloading"}}));
    EXPECT_EQ(Phase::caseName(Phase::Case::verifyingPresence), "verifyingPresence");
    EXPECT_THROW(Phase(Phase::Case::failed), std::invalid_argument);

    EXPECT_EQ(Phase::failed(Failure::processFailed(1, "a")), Phase::failed(Failure::processFailed(1, "a")));
    EXPECT_NE(Phase::failed(Failure::processFailed(1, "a")), Phase::failed(Failure::processFailed(1, "b")));
    EXPECT_NE(Phase(Phase::Case::idle), Phase(Phase::Case::installing));
}

}  // namespace
}  // namespace lumorra::mackit
