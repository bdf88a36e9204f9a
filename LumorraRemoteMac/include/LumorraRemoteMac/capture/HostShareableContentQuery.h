#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/capture/ScreenCaptureService.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/capture/HostWarmResourceCache.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace lumorra::host {

// Shareable content as it passes between executors: the content itself is shared, never copied.
struct ShareableContentBox {
    std::shared_ptr<const platform::ShareableContent> content;
};

// The one cache of shareable content through which every capture operation fetches, with the
// screen-capture preflight, a timing line per platform query in the trace log and invalidation on
// every display reconfiguration. The process has one (shared()); tests build their own over a
// context of doubles.
class HostShareableContentQuery {
public:
    // Where the query's platform services, time and trace go. The cache's strand and the load tasks
    // run on `pool`; the window server's blocking calls on `blocking`.
    struct Context {
        std::shared_ptr<platform::ScreenCaptureService> capture;
        std::shared_ptr<platform::WindowServer> windowServer;
        core::Clock* clock = nullptr;  // must outlive the query and its loads
        std::shared_ptr<HostDiagLog> log;
        core::asio::any_io_executor pool;
        core::asio::any_io_executor blocking;
    };

    explicit HostShareableContentQuery(Context context);
    ~HostShareableContentQuery();
    HostShareableContentQuery(const HostShareableContentQuery&) = delete;
    HostShareableContentQuery& operator=(const HostShareableContentQuery&) = delete;

    // The process's query over the X11 display named by DISPLAY, the system clock and the host trace
    // log, on threads of its own. Made on first use, never destroyed.
    static HostShareableContentQuery& shared();

    // The content, stored or fresh (HostWarmResourceCache::value). The first call registers the
    // reconfiguration observer, before the preflight. Without screen-capture permission it writes
    // the skip line and fails with "remote_screen_recording_denied", leaving the cache alone; a
    // failed platform query fails with HostCaptureError::wrapping of its error. A platform query that
    // has not answered within kQueryLimit is cancelled and fails the load as a time-out (the trace
    // says so).
    core::asio::awaitable<std::shared_ptr<const platform::ShareableContent>> fetch(bool forceRefresh);

    // The display server answers in milliseconds; one that has not answered in this long is stuck.
    static constexpr core::Duration kQueryLimit = std::chrono::seconds(10);

    // For callers that must drop the stored content before a forced fetch (new windows to leave out).
    HostWarmResourceCache<ShareableContentBox>& cache() noexcept { return *cache_; }
    const Context& context() const noexcept { return context_; }

private:
    void observeDisplayChanges();

    Context context_;
    std::shared_ptr<HostWarmResourceCache<ShareableContentBox>> cache_;
    std::once_flag observing_;
    // Kept for the query's life: the observation is never ended earlier.
    std::unique_ptr<platform::WindowServer::Observation> observation_;
};

}  // namespace lumorra::host
