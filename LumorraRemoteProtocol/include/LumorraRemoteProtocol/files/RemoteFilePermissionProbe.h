#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

// Tells a refusal that came at once ("permission_denied") from one that came only after the operation
// was held up longer than a threshold ("permission_pending": the folder's permission was still being
// asked for). Stateless; the operation runs on the caller's thread.
namespace lumorra::protocol::RemoteFilePermissionProbe {

// Seconds.
inline constexpr double pendingThreshold = 2.0;

// The current time in seconds.
using Now = std::function<double()>;

// The default clock's uptime in seconds.
double uptimeSeconds();

// "permission_denied" that took strictly longer than `threshold` is "permission_pending"; anything
// else is unchanged.
RemoteFileTransferFailure classify(const RemoteFileTransferFailure& failure, double elapsed, double threshold);

// Rethrows `error`, thrown by an operation that started at `start`, classified: a RemoteFileOperationError
// with its reason classified and its names kept, anything else as RemoteFileTransferFailureError (an
// unknown error mapped by RemoteFileSystemBrowser::failure first).
[[noreturn]] void rethrowClassified(std::exception_ptr error, double start, double threshold, const Now& now);

// Runs `operation` and returns its value; a thrown error leaves classified as above.
template <class Operation>
auto measure(double threshold, const Now& now, Operation&& operation) -> std::invoke_result_t<Operation&> {
    const double start = now();
    try {
        return std::forward<Operation>(operation)();
    } catch (...) {
        rethrowClassified(std::current_exception(), start, threshold, now);
    }
}

template <class Operation>
auto measure(double threshold, Operation&& operation) -> std::invoke_result_t<Operation&> {
    return measure(threshold, Now(&uptimeSeconds), std::forward<Operation>(operation));
}

}  // namespace lumorra::protocol::RemoteFilePermissionProbe
