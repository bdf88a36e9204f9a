#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace lumorra::protocol {

namespace {

constexpr core::Duration kLongestSweepPeriod = std::chrono::seconds(30);

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

void RemoteFileTaskEngine::startHostMaintenance() {
    if (!partialsPurged_) {
        partialsPurged_ = true;
        // Runs to its end on the blocking pool; closing the engine does not stop it.
        core::asio::post(blocking_, [partials = partials_, now = clock_.wall(), files = &files_] {
            purgeExpiredPartials(partials, now, *files);
        });
    }
    if (sweeper_.size() != 0 || sweeper_.cancelled()) return;
    const core::Duration limit = configuration_.incomingIdleTimeout;
    const core::Duration period = std::min(limit / 4, kLongestSweepPeriod);
    sweeper_.spawn([weak = weak_from_this(), clock = &clock_, period, limit] {
        return sweepLoop(weak, *clock, period, limit);
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::sweepLoop(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                            core::Clock& clock, core::Duration period,
                                                            core::Duration limit) {
    for (;;) {
        try {
            co_await core::Timer(clock, core::TimeBase::continuous).wait(period);
        } catch (...) {
            co_return;  // only cancellation ends the wait early
        }
        auto engine = weak.lock();
        if (!engine) co_return;
        engine->sweepIdleIncoming(limit);
    }
}

void RemoteFileTaskEngine::sweepIdleIncoming(core::Duration olderThan) {
    const auto now = clock_.continuous();
    for (auto it = incoming_.begin(); it != incoming_.end();) {
        Incoming& entry = it->second;
        // A download's receipt is watched by its own pipeline.
        if (entry.task || now - entry.lastProgress < olderThan) {
            ++it;
            continue;
        }
        const core::Uuid id = it->first;
        closeHandle(entry);
        it = incoming_.erase(it);
        // Its files stay: the sender may resume with a new put.
        enqueue(RemoteFileMessage{RemoteFileMessage::Failed{id, RemoteFileTransferFailure::timeout()}});
    }
}

void RemoteFileTaskEngine::purgeExpiredPartials(const std::filesystem::path& partials, core::WallPoint now,
                                                core::FileSystem& files) {
    const auto lifetime = std::chrono::seconds(static_cast<std::int64_t>(RemoteFileTransferLimits::partialLifetime));
    // Each expired "<ID>.json" takes the partial file it names with it.
    core::purgeExpired(files, partials, now, lifetime, [](const std::string& name) { return endsWith(name, ".json"); },
                       [&](const std::string& name) {
                           if (endsWith(name, ".done.json")) return;
                           const auto id = core::Uuid::fromText(std::string_view(name).substr(0, name.size() - 5));
                           if (auto meta = readPartialMeta(partials / name, files); meta && id)
                               removeNamedPartial(meta->part, *id, files);
                       });
}

}  // namespace lumorra::protocol
