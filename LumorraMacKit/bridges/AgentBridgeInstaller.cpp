#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraMacKit/bridges/AgentBridgeServiceError.h"
#include "LumorraPlatform/files/PlatformFileError.h"

#include <cerrno>
#include <optional>
#include <system_error>

namespace lumorra::mackit {

namespace {

using Failure = AgentBridgeInstallFailure;
using platform::FileErrorCode;
using platform::FileErrorDomain;

// An error's platform form: its domain and code, with the underlying error a Cocoa error may carry.
struct PlatformForm {
    FileErrorCode error;
    std::optional<FileErrorCode> underlying;
};

int errnoOf(const core::FileError& error) {
    if (error.errorNumber() != 0) return error.errorNumber();
    switch (error.kind()) {
        case core::FileError::Kind::notFound: return ENOENT;
        case core::FileError::Kind::permissionDenied: return EACCES;
        case core::FileError::Kind::alreadyExists: return EEXIST;
        case core::FileError::Kind::isLink: return ELOOP;
        case core::FileError::Kind::notDirectory: return ENOTDIR;
        default: return EIO;
    }
}

FileErrorCode posix(int number) { return FileErrorCode{FileErrorDomain::posix, number}; }

std::optional<PlatformForm> platformForm(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::PlatformFileError& e) {
        return PlatformForm{e.error(), e.underlying()};
    } catch (const core::FileError& e) {
        return PlatformForm{posix(errnoOf(e)), std::nullopt};
    } catch (const core::PosixError& e) {
        return PlatformForm{posix(e.number()), std::nullopt};
    } catch (const std::system_error& e) {
        const auto& category = e.code().category();
        if (category == std::generic_category() || category == std::system_category())
            return PlatformForm{posix(e.code().value()), std::nullopt};
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<Failure> fromServiceError(const AgentBridgeServiceError& error) {
    using Case = AgentBridgeServiceError::Case;
    switch (error.which()) {
        case Case::launchctlFailed: return Failure(Failure::Case::backgroundNotAllowed);
        case Case::bundledRuntimeMissing:
        case Case::invalidManifest:
        case Case::invalidRuntimePath:
        case Case::runtimeHashMismatch: return Failure(Failure::Case::runtimeMissing);
        case Case::insufficientDiskSpace: return Failure(Failure::Case::diskFull);
        case Case::invalidLocalConfig: return Failure(Failure::Case::configWriteFailed);
        case Case::lifecycleNotOwned:
        case Case::transactionMissing:
        case Case::legacyShutdownTimeout: return Failure::processFailed(-1, "");
    }
    return std::nullopt;
}

Failure fromPosix(std::int64_t code) {
    switch (code) {
        case EPERM:
        case EACCES:
        case EROFS: return Failure(Failure::Case::configWriteDenied);
        case ENOSPC:
        case EDQUOT: return Failure(Failure::Case::diskFull);
        default: return Failure(Failure::Case::configWriteFailed);
    }
}

// Cocoa file codes.
constexpr std::int64_t kCocoaNoSuchFile = 4;
constexpr std::int64_t kCocoaWriteUnknown = 512;
constexpr std::int64_t kCocoaWriteNoPermission = 513;
constexpr std::int64_t kCocoaWriteInvalidFileName = 514;
constexpr std::int64_t kCocoaWriteOutOfSpace = 640;
constexpr std::int64_t kCocoaWriteVolumeReadOnly = 642;

Failure fromPlatform(const PlatformForm& form) {
    std::optional<FileErrorCode> current = form.error;
    std::optional<FileErrorCode> underlying = form.underlying;
    while (current) {
        switch (current->domain) {
            case FileErrorDomain::posix: return fromPosix(current->code);
            case FileErrorDomain::other: return Failure::processFailed(-1, "");
            case FileErrorDomain::cocoa:
                switch (current->code) {
                    case kCocoaWriteOutOfSpace: return Failure(Failure::Case::diskFull);
                    case kCocoaWriteNoPermission:
                    case kCocoaWriteVolumeReadOnly: return Failure(Failure::Case::configWriteDenied);
                    case kCocoaWriteUnknown:
                    case kCocoaWriteInvalidFileName:
                    case kCocoaNoSuchFile: return Failure(Failure::Case::configWriteFailed);
                    default: break;
                }
        }
        // Another Cocoa code: its underlying error decides, and it carries none of its own.
        current = underlying;
        underlying.reset();
    }
    return Failure::processFailed(-1, "");
}

}  // namespace

AgentBridgeInstallFailure AgentBridgeInstaller::serviceFailure(const std::exception_ptr& error) {
    if (!error) return Failure::processFailed(-1, "");
    try {
        std::rethrow_exception(error);
    } catch (const AgentBridgeInstallFailure& failure) {
        return failure;
    } catch (const AgentBridgeServiceError& serviceError) {
        if (auto failure = fromServiceError(serviceError)) return *failure;
    } catch (...) {
    }
    if (const auto form = platformForm(error)) return fromPlatform(*form);
    return Failure::processFailed(-1, "");
}

}  // namespace lumorra::mackit
