/*
 * Fetches the list of shareable displays and windows through a cache, since the query may be slow
 * or hang. Each fetch first checks the capture permission on a blocking pool, then asks the cache,
 * which is given a time-limited load to run when it needs fresh content. Display changes reported
 * by the window server invalidate the cache.
 */
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraRemoteMac/capture/HostCaptureError.h"
#include "LumorraRemoteMac/control/HostDiag.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <string>

namespace lumorra::host {

namespace asio = core::asio;
using ContentPointer = std::shared_ptr<const platform::ShareableContent>;
using Cache = HostWarmResourceCache<ShareableContentBox>;

HostShareableContentQuery::HostShareableContentQuery(Context context)
    : context_(std::move(context)), cache_(std::make_shared<Cache>(context_.pool)) {}

HostShareableContentQuery::~HostShareableContentQuery() = default;

HostShareableContentQuery& HostShareableContentQuery::shared() {
    // Never destroyed: capture operations may fetch until the process ends, past any Runtime.
    static auto* instance = [] {
        auto* pool = new asio::thread_pool(1);
        // Blocking window server calls get their own threads, so a slow one does not occupy the
        // single thread that serves the cache.
        auto* blocking = new asio::thread_pool(2);
        const std::string display = platform::processEnvironment()("DISPLAY").value_or("");
        Context context;
        context.capture = std::make_shared<platform::SystemScreenCaptureService>(display, blocking->get_executor());
        context.windowServer = std::make_shared<platform::SystemWindowServer>(
            display, std::make_shared<platform::SystemHostPermissions>());
        context.clock = &core::systemClock();
        context.log = HostDiag::shared();
        context.pool = pool->get_executor();
        context.blocking = blocking->get_executor();
        return new HostShareableContentQuery(std::move(context));
    }();
    return *instance;
}

// Called from each fetch, but registers once. Exceptions are caught inside the call_once body, so
// a failed registration counts as done and is not tried again.
void HostShareableContentQuery::observeDisplayChanges() {
    std::call_once(observing_, [this] {
        // Runs on a thread of the window server: it only starts the invalidation, so a fetch right after
        // a change may still be served the old content.
        std::weak_ptr<Cache> weak = cache_;
        auto changed = [weak, pool = context_.pool] {
            auto cache = weak.lock();
            if (!cache) return;
            asio::co_spawn(pool, [cache]() { return cache->invalidate(); }, asio::detached);
        };
        try {
            observation_ = context_.windowServer->observeReconfiguration(std::move(changed));
        } catch (...) {
            // The registration's outcome is not examined.
        }
    });
}

// The coroutine uses members after it has been suspended, so this object must outlive the fetch.
// Throws when permission is missing or the query fails.
asio::awaitable<ContentPointer> HostShareableContentQuery::fetch(bool forceRefresh) {
    // The permission is checked ahead of the cache, so content cached earlier is not returned once
    // the permission is gone. Registering the observer here as well keeps that call off the
    // caller's thread.
    auto preflight = [this] {
        observeDisplayChanges();
        return context_.windowServer->preflightScreenCapture();
    };
    const bool allowed = co_await core::blockingCall(context_.blocking, std::move(preflight));
    if (!allowed) {
        context_.log->log("capture skip shareable content: permission preflight denied");
        throw HostCaptureError::screenRecordingDenied();
    }
    // The load captures the service, clock and log by value instead of this, so it needs nothing
    // from the query object while it runs.
    Cache::Load load = [capture = context_.capture, clock = context_.clock,
                        log = context_.log]() -> asio::awaitable<ShareableContentBox> {
        const core::UptimePoint started = clock->uptime();
        platform::ShareableContent content;
        std::exception_ptr failure;
        bool timedOut = false;
        try {
            auto query = capture->shareableContent();
            auto bounded = core::withTimeout(std::move(query), kQueryLimit, *clock);
            content = co_await std::move(bounded);
        } catch (const core::AsyncError& error) {
            // A timeout is told apart by its code only to add a log line; it then fails through
            // the same wrapping as other errors.
            timedOut = error.code() == core::AsyncError::timedOut().code();
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (timedOut) log->log("capture shareable content query timed out after " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kQueryLimit).count()) +
                               "s");
        if (failure) throw HostCaptureError::wrapping(failure);
        const double elapsedMs = std::chrono::duration<double, std::milli>(clock->uptime() - started).count();
        log->log("capture fetched shareable content in " + core::shortestDecimal(elapsedMs) + "ms");
        // The content is moved into a shared immutable object, so callers served from the cache
        // can read the same snapshot without copying it.
        co_return ShareableContentBox{std::make_shared<const platform::ShareableContent>(std::move(content))};
    };
    auto pending = cache_->value(forceRefresh, std::move(load));
    const ShareableContentBox box = co_await std::move(pending);
    co_return box.content;
}

}  // namespace lumorra::host
