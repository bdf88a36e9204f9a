#include "tasks/controller/RemoteFileTaskController.h"

#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "LumorraRemoteProtocol/files/RemoteFilePath.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <algorithm>
#include <exception>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;

constexpr std::size_t kBatch = 400;

[[noreturn]] void fail(Failure reason) { throw RemoteFileTransferFailureError(std::move(reason)); }

// Where the page after one of `count` items at `offset` starts, or none when the listing ends there.
// A host that does not move forward would be asked for the same page without end.
std::optional<std::int64_t> followingOffset(std::int64_t requested, std::int64_t offset, std::size_t count,
                                            std::int64_t total) {
    std::int64_t next = 0;
    if (count == 0 || __builtin_add_overflow(offset, static_cast<std::int64_t>(count), &next) || next >= total)
        return std::nullopt;
    if (next <= requested) fail(Failure::protocolError());
    return next;
}

std::vector<std::vector<std::string>> batches(const std::vector<std::string>& items) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t start = 0; start < items.size(); start += kBatch)
        out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                         items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), start + kBatch)));
    return out;
}

}  // namespace

// --- one request

core::asio::awaitable<RemoteFileTaskController::OpReply> RemoteFileTaskController::rawRequest(RequestBuilder build) {
    if (link_.isClosed()) fail(Failure::unsupported());
    if (!link_.attached()) fail(Failure::connectionLost());
    const core::Uuid requestId = core::Uuid::random();
    auto waiter = std::make_shared<core::Promise<OpReply>>();
    opWaiters_.insert_or_assign(requestId, waiter);
    requests_.spawn([weak = link_.weakOf(this), clock = &link_.clock(), requestId, epoch = link_.epoch(),
                     timeout = link_.configuration().requestTimeout, build = std::move(build)] {
        return requestDriver(weak, *clock, requestId, epoch, timeout, build);
    });
    auto answer = waiter->get();
    waiter.reset();  // only the table keeps it: an engine that goes away ends the wait

    // The caller's cancellation does not end a request.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr error;
    std::optional<OpReply> reply;
    try {
        reply.emplace(co_await core::shielded(link_.strand(), std::move(answer)));
    } catch (const RemoteFileTransferFailureError&) {
        error = std::current_exception();
    } catch (const RemoteFileOperationError&) {
        error = std::current_exception();
    } catch (...) {
        // The engine went away with the request still in its table.
        error = std::make_exception_ptr(RemoteFileTransferFailureError(Failure::connectionLost()));
    }
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    if (error) std::rethrow_exception(error);
    co_return std::move(*reply);
}

core::asio::awaitable<RemoteFileTaskController::OpReply> RemoteFileTaskController::request(RequestBuilder build) {
    std::optional<Failure> reason;
    try {
        co_return co_await rawRequest(std::move(build));
    } catch (const RemoteFileOperationError& error) {
        reason = error.reason();
    }
    fail(*reason);
}

core::asio::awaitable<void> RemoteFileTaskController::requestDriver(std::weak_ptr<RemoteFileTaskController> weak,
                                                                    core::Clock& clock, core::Uuid requestId,
                                                                    std::uint64_t epoch, core::Duration timeout,
                                                                    RequestBuilder build) {
    {
        auto controller = weak.lock();
        if (!controller) co_return;
        std::optional<RemoteFileTaskEngine::Frame> frame;
        try {
            frame.emplace(RemoteFileFrameCodec::encode(build(requestId)));
        } catch (...) {
        }
        auto outcome = RemoteFileTaskEngine::SendOutcome::dropped;
        if (frame) outcome = co_await controller->link_.sendFrame(std::move(*frame), epoch, std::nullopt);
        if (outcome == RemoteFileTaskEngine::SendOutcome::dropped) {
            controller->failRequest(requestId, Failure::connectionLost());
            co_return;
        }
    }
    // Counted from the send; the driver stays when the reply comes and then finds nothing to do.
    try {
        co_await core::Timer(clock, core::TimeBase::continuous).wait(timeout);
    } catch (...) {
        // An interrupted sleep counts as finished.
    }
    if (auto controller = weak.lock()) controller->failRequest(requestId, Failure::timeout());
}

void RemoteFileTaskController::failRequest(const core::Uuid& requestId, const Failure& reason) {
    auto found = opWaiters_.find(requestId);
    if (found == opWaiters_.end()) return;
    auto waiter = std::move(found->second);
    opWaiters_.erase(found);
    waiter->setError(std::make_exception_ptr(RemoteFileTransferFailureError(reason)));
}

void RemoteFileTaskController::failAllRequests(const Failure& reason) {
    for (auto& [id, waiter] : std::exchange(opWaiters_, {}))
        waiter->setError(std::make_exception_ptr(RemoteFileTransferFailureError(reason)));
}

void RemoteFileTaskController::completeRequest(const RemoteFileMessage& reply) {
    const core::Uuid* requestId = std::visit(
        [](const auto& m) -> const core::Uuid* {
            if constexpr (requires { m.requestId; }) return &m.requestId;
            else return nullptr;
        },
        reply.value);
    if (!requestId) return;
    auto found = opWaiters_.find(*requestId);
    if (found == opWaiters_.end()) return;  // late, duplicate or unknown
    auto waiter = std::move(found->second);
    opWaiters_.erase(found);
    // The kind is not matched against the request here: each operation checks the case it needs.
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, M::LsResult>) {
                waiter->setValue(OpReply{OpReply::Page{RemoteFilePage{m.path, m.entries, m.offset, m.total}}});
            } else if constexpr (std::is_same_v<T, M::OpDone>) {
                waiter->setValue(OpReply{OpReply::OpDone{m.name}});
            } else if constexpr (std::is_same_v<T, M::ExistsResult>) {
                waiter->setValue(OpReply{OpReply::Existing{m.existing}});
            } else if constexpr (std::is_same_v<T, M::ScanResult>) {
                waiter->setValue(OpReply{OpReply::Scan{RemoteFileScanPage{m.items, m.offset, m.total}}});
            } else if constexpr (std::is_same_v<T, M::OpFailed>) {
                waiter->setError(std::make_exception_ptr(
                    RemoteFileOperationError(m.reason, m.failedNames.value_or(std::vector<std::string>{}))));
            }
        },
        reply.value);
}

void RemoteFileTaskController::requireMutation(const std::string& path) const {
    if (!capabilities_.canMutate) fail(Failure::unsupported());
    if (path.empty()) fail(Failure::forbidden());
}

// --- operations

core::asio::awaitable<RemoteFilePage> RemoteFileTaskController::list(std::string path, std::int64_t offset) {
    if (speaksVersionOne()) co_return co_await legacyList(std::move(path));
    if (!RemoteFilePath::isValidWirePath(path) || offset < 0) fail(Failure::invalidName());
    auto build = [path, offset](const core::Uuid& id) { return RemoteFileMessage{M::Ls{id, path, offset}}; };
    OpReply reply = co_await request(build);
    auto* page = std::get_if<OpReply::Page>(&reply.value);
    if (!page) fail(Failure::protocolError());
    if (path.empty()) {
        rootTargets_.clear();
        for (const auto& entry : page->page.entries)
            if (entry.target) rootTargets_.insert(*entry.target);
    }
    co_return std::move(page->page);
}

core::asio::awaitable<std::vector<RemoteFileEntry>> RemoteFileTaskController::listAll(std::string path) {
    std::vector<RemoteFileEntry> entries;
    std::int64_t offset = 0;
    for (;;) {
        RemoteFilePage page = co_await list(path, offset);
        entries.insert(entries.end(), page.entries.begin(), page.entries.end());
        if (!capabilities_.canBrowseAnyPath) break;
        const auto next = followingOffset(offset, page.offset, page.entries.size(), page.total);
        if (!next) break;
        offset = *next;
    }
    co_return entries;
}

std::string RemoteFileTaskController::parentPath(const std::string& of) const {
    if (of.empty() || rootTargets_.count(of) != 0 || legacyRoots_.count(of) != 0) return std::string();
    std::string parent = RemoteFilePath::parent(of, false);
    if (speaksVersionOne() && parent == "/") parent.clear();
    return parent;
}

core::asio::awaitable<std::string> RemoteFileTaskController::makeDirectory(std::string in, std::string name) {
    requireMutation(in);
    if (!RemoteFileNaming::isValidWireName(name)) fail(Failure::invalidName());
    auto build = [in, name](const core::Uuid& id) { return RemoteFileMessage{M::Mkdir{id, in, name}}; };
    OpReply reply = co_await request(build);
    auto* done = std::get_if<OpReply::OpDone>(&reply.value);
    if (!done) fail(Failure::protocolError());
    co_return done->name.value_or(name);
}

core::asio::awaitable<void> RemoteFileTaskController::rename(std::string in, std::string from, std::string to) {
    requireMutation(in);
    if (!RemoteFileNaming::isValidWireName(from) || !RemoteFileNaming::isValidWireName(to))
        fail(Failure::invalidName());
    auto build = [in, from, to](const core::Uuid& id) { return RemoteFileMessage{M::Rename{id, in, from, to}}; };
    co_await request(build);  // any successful answer will do
}

core::asio::awaitable<void> RemoteFileTaskController::remove(std::vector<std::string> paths) {
    if (!capabilities_.canMutate) throw RemoteFileOperationError(Failure::unsupported(), {});
    if (paths.empty() || std::any_of(paths.begin(), paths.end(), [](const auto& p) { return p.empty(); }))
        throw RemoteFileOperationError(Failure::forbidden(), {});
    for (auto& batch : batches(paths)) {
        std::exception_ptr error;
        try {
            auto build = [batch](const core::Uuid& id) { return RemoteFileMessage{M::Delete{id, batch}}; };
            co_await rawRequest(build);
        } catch (const RemoteFileOperationError&) {
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        if (error) throw RemoteFileOperationError(RemoteLocalFileSystem::reason(error), {});
    }
}

core::asio::awaitable<std::vector<std::string>> RemoteFileTaskController::existingNames(std::string in,
                                                                                    std::vector<std::string> names) {
    if (!capabilities_.canMutate) fail(Failure::unsupported());
    if (in.empty()) fail(Failure::forbidden());
    std::vector<std::string> existing;
    for (auto& batch : batches(names)) {
        auto build = [in, batch](const core::Uuid& id) { return RemoteFileMessage{M::Exists{id, in, batch}}; };
        OpReply reply = co_await request(build);
        auto* found = std::get_if<OpReply::Existing>(&reply.value);
        if (!found) fail(Failure::protocolError());
        existing.insert(existing.end(), found->names.begin(), found->names.end());
    }
    co_return existing;
}

core::asio::awaitable<std::vector<RemoteFileScanItem>> RemoteFileTaskController::scan(std::string path) {
    if (!capabilities_.canSendFolders) fail(Failure::unsupported());
    std::vector<RemoteFileScanItem> items;
    std::int64_t offset = 0;
    for (;;) {
        auto build = [path, offset](const core::Uuid& id) { return RemoteFileMessage{M::Scan{id, path, offset}}; };
        OpReply reply = co_await request(build);
        auto* page = std::get_if<OpReply::Scan>(&reply.value);
        if (!page) fail(Failure::protocolError());
        items.insert(items.end(), page->page.items.begin(), page->page.items.end());
        const auto next = followingOffset(offset, page->page.offset, page->page.items.size(), page->page.total);
        if (!next) break;
        offset = *next;
    }
    co_return items;
}

}  // namespace lumorra::protocol
