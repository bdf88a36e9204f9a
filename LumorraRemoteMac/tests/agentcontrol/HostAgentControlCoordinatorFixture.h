#pragma once

// Doubles of every coordinator dependency writing into one call log, real connection writers over
// socket pairs, and a zero-thread runtime driven by a manual clock.

#include "LumorraRemoteMac/agentcontrol/HostAgentControlCoordinator.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

struct HostAgentControlCoordinatorTestAccess {
    using C = HostAgentControlCoordinator;
    static std::optional<std::int64_t> lease(const C& c) { return c.cloudLeaseExpiresAt_; }
    static std::size_t subscriberCount(const C& c) { return c.subscribers_.size(); }
    // What the frame memory holds, which no request shows (an act shows only that a frame serves).
    static std::optional<HostAgentFrame> remembered(const C& c, const std::string& frameId) {
        const auto it = c.frames_.find(frameId);
        if (it == c.frames_.end()) return std::nullopt;
        return it->second;
    }
    // The act lock alone: a cancel that lands in the very turn the lock is handed over has no
    // request-level path that times it.
    static core::asio::awaitable<void> acquireAct(std::shared_ptr<C> c) {
        return core::call(c->strand(), [c] { return c->acquireAct(); });
    }
    static core::asio::awaitable<void> releaseAct(std::shared_ptr<C> c) {
        return core::call(c->strand(), [c]() -> core::asio::awaitable<void> {
            c->releaseAct();
            co_return;
        });
    }
    static core::asio::awaitable<protocol::AgentControlState> finish(std::shared_ptr<C> c,
                                                                     protocol::AgentControlReason reason) {
        return core::call(c->strand(), [c, reason] { return c->finish(reason, true); });
    }
    static core::asio::awaitable<void> reportNow(std::shared_ptr<C> c) {
        return core::call(c->strand(), [c] { return c->reportNow(); });
    }
    static core::asio::awaitable<void> tick(std::shared_ptr<C> c) {
        return core::call(c->strand(), [c] { return c->tick(); });
    }
    // The current session's state, or the empty state.
    static core::asio::awaitable<protocol::AgentControlState> state(std::shared_ptr<C> c) {
        return core::call(c->strand(), [c]() -> core::asio::awaitable<protocol::AgentControlState> {
            if (!c->session_) co_return C::emptyState();
            co_return co_await c->session_->state();
        });
    }
};

namespace agenttest {

namespace asio = core::asio;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct CallLog {
    std::vector<std::string> entries;
    void add(std::string entry) { entries.push_back(std::move(entry)); }
    bool contains(const std::string& entry) const {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    std::size_t count(const std::string& entry) const {
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }
};

inline std::string orDash(const std::optional<std::string>& text) { return text ? *text : "-"; }

class FakeCloud final : public HostAgentCloud {
public:
    explicit FakeCloud(CallLog& log) : log_(log) {}
    asio::awaitable<HostAgentClaimResult> claim(std::string sessionId, std::string tokenSha256) override {
        log_.add("claim " + sessionId + " " + tokenSha256);
        if (auto gate = claimGate) co_await gate->get();
        co_return claimResult;
    }
    asio::awaitable<HostAgentReportResult> report(std::string sessionId, std::string agentState,
                                                  std::optional<std::string> agentReason,
                                                  std::optional<std::string> closeReason) override {
        log_.add("report " + sessionId + " " + agentState + " " + orDash(agentReason) + " " + orDash(closeReason));
        if (reports.empty()) co_return HostAgentReportResult{HostAgentReportOk{}};
        HostAgentReportResult next = reports.front();
        reports.pop_front();
        co_return next;
    }

    HostAgentClaimResult claimResult = HostAgentClaimed{};
    std::shared_ptr<core::Promise<std::monostate>> claimGate;
    std::deque<HostAgentReportResult> reports;

private:
    CallLog& log_;
};

// Two displays without geometry unless a test gives it; a capture answers what `onCapture` makes of it.
class FakeFrames final : public HostAgentFrameSource {
public:
    using Capture = std::function<HostAgentFrame(const std::string& displayId, std::uint64_t epoch,
                                                 std::int64_t maxEdge, const std::vector<HostRect>& blocked,
                                                 bool secureInput, std::int64_t now)>;

    std::vector<HostAgentDisplay> displays() override { return listed; }
    std::optional<HostDisplayGeometry> geometry(const std::string& displayId) override {
        return geometryOf ? geometryOf(displayId) : std::nullopt;
    }
    HostAgentFrame capture(const std::string& displayId, std::uint64_t epoch, std::int64_t maxEdge,
                           const std::vector<HostRect>& blocked, bool secureInput, std::int64_t now) override {
        captured.push_back(displayId);
        if (!onCapture) throw HostAgentFrameError(HostAgentFrameFault::captureFailed);
        return onCapture(displayId, epoch, maxEdge, blocked, secureInput, now);
    }

    std::vector<HostAgentDisplay> listed{{.displayId = "1", .width = 1920, .height = 1080, .main = true},
                                         {.displayId = "2", .width = 800, .height = 600, .main = false}};
    std::function<std::optional<HostDisplayGeometry>(const std::string&)> geometryOf;
    Capture onCapture;
    std::vector<std::string> captured;
};

// Records every begin and every event it is given; an event is posted unless `onApply` says otherwise
// (or throws), and a set `gate` holds the next apply until the test opens it.
class FakeInjector final : public HostInputSession {
public:
    struct Applied {
        protocol::RemoteInputEvent event;
        std::string generation;
    };

    explicit FakeInjector(CallLog& log) : log_(log) {}
    asio::awaitable<void> begin(protocol::RemoteConnectionGeneration generation, HostDisplayGeometry display) override {
        log_.add("injector.begin");
        begun.push_back(generation.rawValue);
        displays.push_back(std::move(display));
        co_return;
    }
    asio::awaitable<bool> apply(protocol::RemoteInputEvent event, protocol::RemoteConnectionGeneration generation) override {
        if (auto held = std::exchange(gate, nullptr)) (void)co_await held->get();
        const bool posted = onApply ? onApply(event) : true;
        applied.push_back({std::move(event), generation.rawValue});
        co_return posted;
    }
    asio::awaitable<void> stop() override {
        log_.add("injector.stop");
        co_return;
    }

    std::vector<std::string> begun;
    std::vector<HostDisplayGeometry> displays;
    std::vector<Applied> applied;
    std::function<bool(const protocol::RemoteInputEvent&)> onApply;
    std::shared_ptr<core::Promise<std::monostate>> gate;

private:
    CallLog& log_;
};

class FakeIndicator final : public HostAgentIndicatorPort {
public:
    explicit FakeIndicator(CallLog& log) : log_(log) {}
    asio::awaitable<bool> show(protocol::AgentControlState state, std::string reason, std::function<void()> resume,
                               std::function<void()> stop) override {
        log_.add("indicator.show " + std::string(protocol::toWireText(state.phase)) + " " + reason);
        onResume = std::move(resume);
        onStop = std::move(stop);
        co_return showResult;
    }
    asio::awaitable<void> update(protocol::AgentControlState state) override {
        log_.add("indicator.update " + std::string(protocol::toWireText(state.phase)));
        co_return;
    }
    asio::awaitable<void> hide() override {
        log_.add("indicator.hide");
        co_return;
    }
    asio::awaitable<std::vector<HostRect>> blockedRects() override { co_return blocked; }

    bool showResult = true;
    std::vector<HostRect> blocked;
    std::function<void()> onResume;
    std::function<void()> onStop;

private:
    CallLog& log_;
};

class FakeMonitor final : public HostHumanInputMonitoring {
public:
    explicit FakeMonitor(CallLog& log) : log_(log) {}
    bool start(std::function<void()> human) override {
        log_.add("monitor.start");
        onHuman = std::move(human);
        return startResult;
    }
    void stop() override { log_.add("monitor.stop"); }

    bool startResult = true;
    std::function<void()> onHuman;

private:
    CallLog& log_;
};

class FakeSignals final : public HostAgentSystemSignals {
public:
    bool locked() override { return isLocked; }
    bool secureInput() override { return secure; }
    std::optional<protocol::AgentControlReason> needsHuman() override { return needed; }

    bool isLocked = false;
    bool secure = false;
    std::optional<protocol::AgentControlReason> needed;
};

class FakePower final : public HostAgentPowerHolding {
public:
    explicit FakePower(CallLog& log) : log_(log) {}
    asio::awaitable<void> hold() override {
        log_.add("power.hold");
        co_return;
    }
    asio::awaitable<void> release() override {
        log_.add("power.release");
        co_return;
    }

private:
    CallLog& log_;
};

class FakeDiag final : public HostDiagLog {
public:
    explicit FakeDiag(CallLog& log) : log_(log) {}
    void log(std::string_view message) override { log_.add("trace " + std::string(message)); }

private:
    CallLog& log_;
};

// One end of a socket pair behind a real writer; the test reads the other end.
class Connection {
public:
    Connection(asio::io_context& io, core::Clock& clock) {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        auto socket = std::make_shared<HostAgentConnectionWriter::Socket>(io);
        socket->assign(asio::local::stream_protocol(), fds[0]);
        socket_ = socket;
        writer = std::make_shared<HostAgentConnectionWriter>(socket, clock);
        peer_ = fds[1];
    }
    ~Connection() {
        if (peer_ >= 0) ::close(peer_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Every whole frame the writer has put out so far, parsed.
    std::vector<json> frames() {
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
        std::vector<json> out;
        while (buffer_.size() >= 4) {
            const std::size_t length = (std::size_t{buffer_[0]} << 24) | (std::size_t{buffer_[1]} << 16) |
                                       (std::size_t{buffer_[2]} << 8) | std::size_t{buffer_[3]};
            if (buffer_.size() < 4 + length) break;
            out.push_back(core::parseStrictJson(std::span<const std::uint8_t>(buffer_.data() + 4, length)));
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(4 + length));
        }
        return out;
    }

    // Fills the socket's send buffer, so the writer's next frame cannot go out until the peer reads.
    void clog() {
        const std::vector<std::uint8_t> junk(65536, 0);
        while (::send(socket_->native_handle(), junk.data(), junk.size(), MSG_DONTWAIT) > 0) {
        }
    }

    std::shared_ptr<HostAgentConnectionWriter> writer;

private:
    std::shared_ptr<HostAgentConnectionWriter::Socket> socket_;
    int peer_ = -1;
    Bytes buffer_;
};

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline json beginRequest(std::string id = "b1", std::string sessionId = "s1") {
    return json{{"v", 1},
                {"id", std::move(id)},
                {"op", "begin"},
                {"token", std::string(43, 'A')},
                {"sessionId", std::move(sessionId)},
                {"reason", "fix the build"},
                {"source", {{"deviceId", "phone-1"}, {"name", "Phone"}}},
                {"initiator", {{"kind", "user"}, {"label", "Ada"}}}};
}

inline json localRequest(std::string id = "l1", std::string sessionId = "s1") {
    json request = beginRequest(std::move(id), std::move(sessionId));
    request["op"] = "begin_local";
    request.erase("token");
    return request;
}

class CoordinatorFixture {
public:
    using Access = HostAgentControlCoordinatorTestAccess;

    CoordinatorFixture() {
        clock.setWall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
        coordinator = makeCoordinator(std::chrono::seconds(1), std::chrono::seconds(20));
    }

    std::shared_ptr<HostAgentControlCoordinator> makeCoordinator(std::optional<core::Duration> tick,
                                                                 std::optional<core::Duration> report) {
        HostAgentControlCoordinator::Dependencies deps{
            .cloud = cloud,
            .frames = frames,
            .injector = injector,
            .indicator = indicator,
            .monitor = monitor,
            .signals = signals,
            .power = std::make_shared<FakePower>(log),
            .permissions = [this] { return permissions; },
            .remoteAccess = [this]() -> asio::awaitable<std::string> { co_return remoteAccess; },
            .humanSessionActive = [this]() -> asio::awaitable<bool> { co_return humanSession; },
            .clock = [this] { return wallMs(); },
            .leaseClock = [this] { return leaseMs(); },
            .blocking = runtime.blocking(),
        };
        return HostAgentControlCoordinator::create(runtime.workers(), std::move(deps), tick, report, clock,
                                                   std::make_shared<FakeDiag>(log));
    }

    std::int64_t wallMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count();
    }
    std::int64_t leaseMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous().time_since_epoch()).count() +
               leaseSkewMs;
    }

    std::unique_ptr<Connection> connect() { return std::make_unique<Connection>(runtime.workerContext(), clock); }

    lumorra::testing::TestTask<std::optional<Bytes>> start(const std::string& body,
                                                           std::shared_ptr<HostAgentConnectionWriter> writer = {}) {
        lumorra::testing::TestTask<std::optional<Bytes>> task(runtime.main(),
                                                              coordinator->handle(bytesOf(body), std::move(writer)));
        clock.runUntilIdle();
        return task;
    }
    // The raw reply text.
    std::string askText(const std::string& body, std::shared_ptr<HostAgentConnectionWriter> writer = {}) {
        auto task = start(body, std::move(writer));
        if (!task.done()) throw std::logic_error("the request is still waiting");
        const auto& reply = task.value();
        return reply ? textOf(*reply) : std::string();
    }
    json ask(const json& request, std::shared_ptr<HostAgentConnectionWriter> writer = {}) {
        return json::parse(askText(request.dump(), std::move(writer)));
    }

    // A request naming the session "s1".
    static json request(const std::string& op, const std::string& id = "r1") {
        return json{{"v", 1}, {"id", id}, {"op", op}, {"sessionId", "s1"}};
    }
    // Subscribes through the socket operation; the reply it wrote on the connection.
    json subscribe(Connection& connection, const std::string& id) {
        auto task = start(request("subscribe", id).dump(), connection.writer);
        if (!task.done() || task.value()) throw std::logic_error("subscribe did not write its own reply");
        clock.runUntilIdle();
        auto frames = connection.frames();
        if (frames.size() != 1) throw std::logic_error("subscribe wrote no single reply");
        return frames.front();
    }

    template <class T>
    T run(asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        return task.value();
    }
    void run(asio::awaitable<void> op) {
        lumorra::testing::TestTask<> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        if (!task.succeeded()) throw std::logic_error("the operation did not finish");
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    CallLog log;
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>(log);
    std::shared_ptr<FakeIndicator> indicator = std::make_shared<FakeIndicator>(log);
    std::shared_ptr<FakeFrames> frames = std::make_shared<FakeFrames>();
    std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>(log);
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>(log);
    std::shared_ptr<FakeSignals> signals = std::make_shared<FakeSignals>();
    platform::HostPermissionSnapshot permissions{.screenRecording = true, .accessibility = true};
    std::string remoteAccess = "ready";
    bool humanSession = false;
    // Moves the lease clock alone, where a test cannot let the manual clock run.
    std::int64_t leaseSkewMs = 0;
    std::shared_ptr<HostAgentControlCoordinator> coordinator;
};

// A fixture whose requests go out on one connection of its own, `a`, once a session is begun on it.
class SessionFixture : public CoordinatorFixture {
public:
    void beginCloud() { beginOn(beginRequest()); }
    void beginLocal() { beginOn(localRequest()); }
    json ask(const json& body) { return CoordinatorFixture::ask(body, a ? a->writer : nullptr); }
    protocol::AgentControlState state() { return run(Access::state(coordinator)); }
    // A person's input, which pauses an active session.
    void pause() {
        monitor->onHuman();
        clock.runUntilIdle();
        if (state().phase != protocol::AgentControlPhase::paused) throw std::logic_error("the session did not pause");
    }

    std::unique_ptr<Connection> a;

private:
    void beginOn(const json& request) {
        a = connect();
        const json reply = CoordinatorFixture::ask(request, a->writer);
        if (reply["ok"] != true) throw std::logic_error("no session: " + reply.dump());
    }
};

}  // namespace agenttest
}  // namespace lumorra::host
