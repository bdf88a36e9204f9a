/*
 * Keeps a bounded record of trust verdicts in memory and on disk. A handshake notes a verdict,
 * which is stamped on the calling thread and posted to a strand. There it is filtered, the stored
 * file is merged in once, the event is coalesced into pending_ and the whole record is written.
 * mutex_ guards pending_, loaded_ and storedDeviceId_, which are also read off the strand, while
 * rejectedHosts_ has no lock and must stay on the strand.
 */
#include "LumorraMacKit/origin/LumorraOriginBook.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>

namespace lumorra::mackit {

namespace {

// Far more than 64 events take; a larger file is not ours and counts as none.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Cuts between grapheme clusters so that no character is split. The clusters are views into the
// text, so the end of the last kept one gives the byte count: with count 2, an "e" plus a two-byte
// combining accent, then "xy", keeps 3 + 1 = 4 bytes. count must be at least 1.
std::optional<std::string> firstCharacters(std::optional<std::string> text, std::size_t count) {
    if (!text) return text;
    const auto clusters = core::graphemeClusters(*text);
    if (clusters.size() <= count) return text;
    const std::string_view last = clusters[count - 1];
    return text->substr(0, static_cast<std::size_t>(last.data() + last.size() - text->data()));
}

// New events join at the back, so a list two over the limit loses its first two.
void keepLast(std::vector<LumorraOriginEvent>& events) {
    if (events.size() > LumorraOriginBook::maxEvents) {
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(LumorraOriginBook::maxEvents));
    }
}

// The parameters are taken by value because the detached coroutine outlives its caller. A failure,
// even one in obtaining the client, is reported as status 0. done runs outside the try, so an
// exception from it cannot cause a second call.
core::asio::awaitable<void> sendReportingStatus(std::function<core::HttpClient&()> client, core::HttpRequest request,
                                                std::function<void(int)> done) {
    int status = 0;
    try {
        status = (co_await client().send(std::move(request))).status;
    } catch (...) {
        status = 0;
    }
    done(status);
}

}  // namespace

// The strand runs one handler at a time whatever the size of the pool, which keeps file reads and
// writes in order.
LumorraOriginBook::LumorraOriginBook(Options options)
    : io_(core::asio::make_strand(std::move(options.blockingPool))),
      file_(std::move(options.file)),
      endpoint_(std::move(options.endpoint)),
      post_(std::move(options.post)),
      now_(std::move(options.now)) {}

// submit calls shared_from_this, so a book has to be owned by a shared_ptr before its first event.
std::shared_ptr<LumorraOriginBook> LumorraOriginBook::create(Options options) {
    return std::shared_ptr<LumorraOriginBook>(new LumorraOriginBook(std::move(options)));
}

const std::shared_ptr<LumorraOriginBook>& LumorraOriginBook::shared() {
    // Never destroyed: trust evaluations may still note events while static objects go away at exit.
    static const auto* book = [] {
        auto* pool = new core::asio::thread_pool(1);
        Options options;
        options.file = defaultFile();
        options.endpoint = defaultEndpoint();
        options.now = wallMilliseconds(core::systemClock());
        // The client is looked up when a request is sent, not here. Building session() asks for
        // this same book, so calling it now would re-enter the initialisation of this static,
        // which C++ leaves undefined.
        options.post = defaultPost(pool->get_executor(), []() -> core::HttpClient& { return LumorraOrigin::session(); });
        options.blockingPool = pool->get_executor();
        return new std::shared_ptr<LumorraOriginBook>(create(std::move(options)));
    }();
    return *book;
}

std::filesystem::path LumorraOriginBook::defaultFile() {
    return platform::PlatformPaths::fromEnvironment().dotLumorra() / "origin-identity-pending.json";
}

std::string LumorraOriginBook::defaultEndpoint() {
    return "https://" + LumorraOriginPolicy::apiHost() + "/api/v1/origin-identity";
}

LumorraOriginBook::Sender LumorraOriginBook::defaultPost(core::asio::any_io_executor executor,
                                                         std::function<core::HttpClient&()> client) {
    return [executor = std::move(executor), client = std::move(client)](core::HttpRequest request,
                                                                        std::function<void(int)> done) {
        core::asio::co_spawn(executor, sendReportingStatus(client, std::move(request), std::move(done)),
                             core::asio::detached);
    };
}

// Holds the clock by reference, so the clock must outlive the returned function.
std::function<double()> LumorraOriginBook::wallMilliseconds(core::Clock& clock) {
    return [&clock] {
        return std::chrono::duration<double, std::milli>(clock.wall().time_since_epoch()).count();
    };
}

// occurredAt is the time of the verdict, not of the later write. The lock covers only the copy of
// the device id.
LumorraOriginEvent LumorraOriginBook::event(const std::string& host, const char* result) {
    LumorraOriginEvent e;
    e.hostname = host;
    e.path = "system";
    e.result = result;
    e.elapsedMs = 0;
    {
        const std::scoped_lock lock(mutex_);
        e.deviceId = storedDeviceId_;
    }
    e.occurredAt = now_();
    return e;
}

void LumorraOriginBook::noteRejected(const std::string& host, std::optional<std::string> rejection,
                                     std::optional<std::string> leafOrg, std::optional<std::string> spkiPrefix) {
    LumorraOriginEvent e = event(host, "rejected");
    e.rejection = std::move(rejection);
    e.leafOrg = firstCharacters(std::move(leafOrg), 64);
    e.spkiPrefix = firstCharacters(std::move(spkiPrefix), 8);
    if (e.spkiPrefix) e.spkiPrefix = core::asciiLowercased(*e.spkiPrefix);
    submit(std::move(e));
}

void LumorraOriginBook::noteVerified(const std::string& host) {
    LumorraOriginEvent e = event(host, "verified");
    e.winningPath = "system";
    submit(std::move(e));
}

// Posting keeps disk work out of the handshake that noted the event. The captured self keeps the
// book alive until the handler has run.
void LumorraOriginBook::submit(LumorraOriginEvent event) {
    core::asio::post(io_, [self = shared_from_this(), event = std::move(event)] {
        if (!self->counts(event)) return;
        self->loadIfNeeded();
        self->append(event);
    });
}

// A verified event counts only as the recovery from an earlier rejection of that host. For
// verified, rejected, verified, verified, the second and third are kept. The set starts empty in
// each process and is not filled from the file.
bool LumorraOriginBook::counts(const LumorraOriginEvent& event) {
    if (event.result == "rejected") {
        rejectedHosts_.insert(event.hostname);
        return true;
    }
    return rejectedHosts_.erase(event.hostname) > 0;
}

void LumorraOriginBook::loadIfNeeded() {
    {
        const std::scoped_lock lock(mutex_);
        if (loaded_) return;
    }
    // The file is read without the lock so that pending() need not wait for the disk. Dropping the
    // lock after the check is sound because no second load can run on the strand meanwhile.
    std::optional<LumorraOriginPending> stored;
    try {
        if (auto bytes = core::readRegularFile(file_, kMaxFileBytes)) stored = LumorraOriginPending::decode(*bytes);
    } catch (...) {
        stored.reset();  // unreadable or not a pending record: as if there were none
    }
    const std::scoped_lock lock(mutex_);
    if (stored && stored->version == 1) {
        std::vector<LumorraOriginEvent> events = std::move(stored->events);
        // Stored events go in front as the older ones, so they are the first to be trimmed.
        events.insert(events.end(), pending_.events.begin(), pending_.events.end());
        keepLast(events);
        pending_.events = std::move(events);
        // The later time wins and a missing one counts as 0, so a merge leaves nextFlushAt set
        // even when neither side had it.
        pending_.nextFlushAt = std::max(stored->nextFlushAt.value_or(0), pending_.nextFlushAt.value_or(0));
        pending_.failures = stored->failures;
    }
    loaded_ = true;
}

void LumorraOriginBook::append(const LumorraOriginEvent& event) {
    LumorraOriginPending copy;
    {
        const std::scoped_lock lock(mutex_);
        pending_.events = coalesce(std::move(pending_.events), event, event.occurredAt);
        // The snapshot lets encoding and writing go on after the lock is released.
        copy = pending_;
    }
    write(copy);
}

void LumorraOriginBook::write(const LumorraOriginPending& copy) const {
    // A failed write changes nothing in memory; the next event writes the whole record again.
    try {
        core::createPrivateDirectory(file_.parent_path(), {.durable = true});
        const std::string text = copy.encode();
        core::writeFileAtomically(file_, core::asBytes(text), core::AtomicWriteOptions{.mode = 0600});
    } catch (...) {
    }
}

std::vector<LumorraOriginEvent> LumorraOriginBook::coalesce(std::vector<LumorraOriginEvent> events,
                                                            LumorraOriginEvent event, double now) {
    const auto same = std::find_if(events.begin(), events.end(), [&](const LumorraOriginEvent& e) {
        // A repeat within the window replaces the earlier event, time included, so the window
        // restarts with each repeat. If the clock was set back, an event at 5000 seen from 4000
        // has age -1000 and is left alone.
        const double age = now - e.occurredAt;
        return e.hostname == event.hostname && e.result == event.result && age >= 0 && age < coalesceWindowMs;
    });
    if (same != events.end()) {
        *same = std::move(event);
    } else {
        events.push_back(std::move(event));
    }
    keepLast(events);
    return events;
}

LumorraOriginPending LumorraOriginBook::pending() const {
    const std::scoped_lock lock(mutex_);
    return pending_;
}

}  // namespace lumorra::mackit
