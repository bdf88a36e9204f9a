/*
 * Tells a quick permission refusal from a slow one: a denial that took longer than the threshold
 * is reported as permissionPending. The caller notes a start time, runs its operation and passes a
 * caught error to rethrowClassified, which measures the time and throws the classified failure.
 */
#include "LumorraRemoteProtocol/files/RemoteFilePermissionProbe.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"

#include <chrono>

namespace lumorra::protocol::RemoteFilePermissionProbe {

double uptimeSeconds() {
    return std::chrono::duration<double>(core::defaultClock().uptime().time_since_epoch()).count();
}

RemoteFileTransferFailure classify(const RemoteFileTransferFailure& failure, double elapsed, double threshold) {
    // The comparison is strict and touches denials only: with threshold 2, a denial after 2.5
    // seconds becomes pending, one after exactly 2 stays denied.
    if (failure == RemoteFileTransferFailure::permissionDenied() && elapsed > threshold)
        return RemoteFileTransferFailure::permissionPending();
    return failure;
}

// Always leaves by throwing. The error must not be null, and start must come from the same clock
// as now.
void rethrowClassified(std::exception_ptr error, double start, double threshold, const Now& now) {
    try {
        // Rethrowing recovers the error's type; an operation error keeps its failed names, while
        // anything else is reduced to a failure first.
        std::rethrow_exception(error);
    } catch (const RemoteFileOperationError& operationError) {
        const double elapsed = now() - start;
        throw RemoteFileOperationError(classify(operationError.reason(), elapsed, threshold),
                                       operationError.failedNames());
    } catch (...) {
        const RemoteFileTransferFailure failure = RemoteFileSystemBrowser::failure(std::current_exception());
        const double elapsed = now() - start;
        throw RemoteFileTransferFailureError(classify(failure, elapsed, threshold));
    }
}

}  // namespace lumorra::protocol::RemoteFilePermissionProbe
