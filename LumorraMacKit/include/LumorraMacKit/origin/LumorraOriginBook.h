#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraMacKit/origin/LumorraOriginEventSink.h"
#include "LumorraMacKit/origin/LumorraOriginPending.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::mackit {

// A small durable record of what the service-origin trust decided: every refused connection to a
// service host, and the first accepted one of a host after it was refused in this process. Events
// are coalesced, capped at the last 64 and written to the pending file after every change, so they
// survive restarts. The endpoint and sender are held for an upload of the pending events that this
// system does not perform: nothing is ever sent.
//
// The notes only read the clock and post: deciding whether an acceptance counts, reading the file once,
// coalescing and writing run in the order the notes came, on a strand of the blocking pool.
class LumorraOriginBook final : public LumorraOriginEventSink, public std::enable_shared_from_this<LumorraOriginBook> {
public:
    // Sends a request and reports its HTTP status (0 without an HTTP answer).
    using Sender = std::function<void(core::HttpRequest request, std::function<void(int status)> done)>;

    struct Options {
        std::filesystem::path file;
        std::string endpoint;
        std::function<double()> now;  // milliseconds since 1970
        Sender post;
        core::asio::any_io_executor blockingPool;
    };

    static constexpr std::size_t maxEvents = 64;
    static constexpr double coalesceWindowMs = 600'000;

    static std::shared_ptr<LumorraOriginBook> create(Options options);
    // The process's book: the default file, endpoint and sender, the wall clock, and a blocking pool
    // of its own (the book lives until the process ends, past any Runtime). Never destroyed.
    static const std::shared_ptr<LumorraOriginBook>& shared();

    // <home>/.lumorra/origin-identity-pending.json ($HOME, else the password database).
    static std::filesystem::path defaultFile();
    // https://<API host>/api/v1/origin-identity
    static std::string defaultEndpoint();
    // Sends through `client()` (the client is looked up per request) on `executor`.
    static Sender defaultPost(core::asio::any_io_executor executor, std::function<core::HttpClient&()> client);
    // The wall time of `clock` in milliseconds since 1970.
    static std::function<double()> wallMilliseconds(core::Clock& clock);

    // Records a refused evaluation of a (normalised) host. Returns at once.
    void noteRejected(const std::string& host, std::optional<std::string> rejection,
                      std::optional<std::string> leafOrg, std::optional<std::string> spkiPrefix) override;
    // Records an accepted evaluation when the host was refused earlier in this process; the host then
    // counts as not refused. Returns at once.
    void noteVerified(const std::string& host) override;

    // The new event replaces the oldest one of the same host and result that lies less than 10
    // minutes before `now` (and not after it), or is appended; the last 64 remain.
    static std::vector<LumorraOriginEvent> coalesce(std::vector<LumorraOriginEvent> events,
                                                    LumorraOriginEvent event, double now);

    // A copy of the record as it stands in memory.
    LumorraOriginPending pending() const;
    const std::filesystem::path& file() const { return file_; }
    const std::string& endpoint() const { return endpoint_; }

private:
    explicit LumorraOriginBook(Options options);

    LumorraOriginEvent event(const std::string& host, const char* result);
    void submit(LumorraOriginEvent event);
    // On the strand: false for an acceptance of a host not refused before (nothing is recorded).
    bool counts(const LumorraOriginEvent& event);
    void loadIfNeeded();
    void append(const LumorraOriginEvent& event);
    void write(const LumorraOriginPending& copy) const;

    mutable std::mutex mutex_;
    core::asio::strand<core::asio::any_io_executor> io_;  // "ai.lumorra.origin.book"
    std::filesystem::path file_;
    std::string endpoint_;
    Sender post_;
    std::function<double()> now_;
    // Under mutex_:
    std::string storedDeviceId_ = "unscoped";
    bool loaded_ = false;
    LumorraOriginPending pending_;
    // On the strand only.
    std::set<std::string> rejectedHosts_;
};

}  // namespace lumorra::mackit
