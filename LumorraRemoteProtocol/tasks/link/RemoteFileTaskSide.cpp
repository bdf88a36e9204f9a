/*
 * Supplies the default answers of a side that has no task queue and asks nothing of its peer.
 * Queue calls return empty results or do nothing, while requests check their arguments and then
 * throw. The requests are coroutines, so their errors reach the caller when it awaits them, not at
 * the call itself.
 */
#include "tasks/link/RemoteFileTaskSide.h"

#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "LumorraRemoteProtocol/files/RemoteFilePath.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {

using Failure = RemoteFileTransferFailure;

// Being noreturn, it lets a coroutine end on this call without a value.
[[noreturn]] void fail(Failure reason) { throw RemoteFileTransferFailureError(std::move(reason)); }

}  // namespace

// A side without a task queue (the host) has no tasks, creates none and changes none.

std::vector<RemoteFileTask> RemoteFileTaskSide::tasks() const { return {}; }
std::int64_t RemoteFileTaskSide::completedFileCount() const { return 0; }
std::vector<core::Uuid> RemoteFileTaskSide::upload(const std::vector<RemoteFileUploadRequest>&) { return {}; }
std::vector<core::Uuid> RemoteFileTaskSide::download(const std::vector<RemoteFileDownloadRequest>&) { return {}; }
void RemoteFileTaskSide::pause(const core::Uuid&) {}
void RemoteFileTaskSide::resume(const core::Uuid&) {}
void RemoteFileTaskSide::cancel(const core::Uuid&) {}
void RemoteFileTaskSide::retry(const core::Uuid&) {}
void RemoteFileTaskSide::remove(const core::Uuid&) {}
void RemoteFileTaskSide::pauseAll() {}
void RemoteFileTaskSide::startAll() {}
void RemoteFileTaskSide::cancelAll() {}
void RemoteFileTaskSide::clearFinished() {}
RemoteFileTaskSnapshot RemoteFileTaskSide::snapshot() const {
    return RemoteFileTaskSnapshot(std::vector<RemoteFileTask>{});
}
void RemoteFileTaskSide::restore(const RemoteFileTaskSnapshot&) {}

// It asks nothing of its peer either: each request is refused once its arguments pass the checks a
// controller makes before it sends.

core::asio::awaitable<RemoteFilePage> RemoteFileTaskSide::list(std::string, std::int64_t) {
    fail(Failure::unsupported());
    // Not reached, but a co_return is what makes the function a coroutine. Without it the
    // exception would leave the call itself instead of the await.
    co_return RemoteFilePage{};
}

core::asio::awaitable<std::vector<RemoteFileEntry>> RemoteFileTaskSide::listAll(std::string) {
    fail(Failure::unsupported());
    co_return std::vector<RemoteFileEntry>{};
}

std::string RemoteFileTaskSide::parentPath(const std::string& of) const {
    // This works on the text of the path alone and needs no peer, so it gives a real answer here.
    // An empty path has no parent and stays empty.
    if (of.empty()) return {};
    return RemoteFilePath::parent(of, false);
}

core::asio::awaitable<std::string> RemoteFileTaskSide::makeDirectory(std::string in, std::string name) {
    // The folder is checked before the name, so an empty folder with an invalid name reports
    // forbidden, not invalidName.
    if (in.empty()) fail(Failure::forbidden());
    if (!RemoteFileNaming::isValidWireName(name)) fail(Failure::invalidName());
    fail(Failure::unsupported());
    co_return std::string{};
}

core::asio::awaitable<void> RemoteFileTaskSide::rename(std::string in, std::string from, std::string to) {
    if (in.empty()) fail(Failure::forbidden());
    // Both names must pass, the old one as well as the new one.
    if (!RemoteFileNaming::isValidWireName(from) || !RemoteFileNaming::isValidWireName(to))
        fail(Failure::invalidName());
    fail(Failure::unsupported());
    co_return;
}

core::asio::awaitable<void> RemoteFileTaskSide::remove(std::vector<std::string> paths) {
    // One empty path refuses the whole request: {"a", ""} is forbidden, just like an empty list.
    // The errors here are RemoteFileOperationError, unlike those of the other requests.
    if (paths.empty() || std::any_of(paths.begin(), paths.end(), [](const auto& p) { return p.empty(); }))
        throw RemoteFileOperationError(Failure::forbidden(), {});
    throw RemoteFileOperationError(Failure::unsupported(), {});
    co_return;
}

core::asio::awaitable<std::vector<std::string>> RemoteFileTaskSide::existingNames(std::string in,
                                                                                  std::vector<std::string> names) {
    if (in.empty()) fail(Failure::forbidden());
    // Asking about no names is answered with no names, a success even on this side. The folder
    // check still comes first.
    if (names.empty()) co_return std::vector<std::string>{};
    // The co_return above already makes this a coroutine, so none is needed after the call.
    fail(Failure::unsupported());
}

core::asio::awaitable<std::vector<RemoteFileScanItem>> RemoteFileTaskSide::scan(std::string) {
    fail(Failure::unsupported());
    co_return std::vector<RemoteFileScanItem>{};
}

}  // namespace lumorra::protocol
