#pragma once

// A scripted backend and human-signal source, real connection writers over socket pairs and a
// zero-thread runtime whose manual clock is also the coordinator's seconds clock.

#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"
#include "tests/agentcontrol/HostAgentControlCoordinatorFixture.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::host {

struct HostAppControlCoordinatorTestAccess {
    using C = HostAppControlCoordinator;
    // Writes a receipt into a session of the connection.
    static void putReceipt(C& c, const HostAgentConnectionWriter* writer, const std::string& sessionId,
                           const std::string& itemKey, std::optional<nlohmann::json> answer) {
        c.connections_.at(writer).sessions.at(sessionId).receipts[itemKey] =
            C::Receipt{.digest = "d", .answer = std::move(answer)};
    }
    static std::size_t connectionCount(const C& c) { return c.connections_.size(); }
    static C::Connection& connection(C& c, const HostAgentConnectionWriter* writer) { return c.connections_.at(writer); }
};

namespace apptest {

namespace asio = core::asio;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using agenttest::Connection;

class FakeBackend final : public HostAppControlBackend {
public:
    // Every listing hands out fresh ids, as the real backend does.
    std::vector<std::shared_ptr<HostAppControlTarget>> targets(const std::optional<std::string>& app) override {
        lastApp = app;
        if (targetsFailure) throw HostAppControlError(*targetsFailure);
        if (targetsThrowPlain) throw std::runtime_error("no code");
        ++listing;
        std::vector<std::shared_ptr<HostAppControlTarget>> out;
        for (int i = 0; i < targetCount; ++i) {
            const std::string id = "L" + std::to_string(listing) + "-T" + std::to_string(i);
            json metadata{{"targetId", id}, {"pid", pidBase + i}, {"name", name}};
            out.push_back(std::make_shared<HostAppControlTarget>(id, std::move(metadata)));
        }
        return out;
    }
    bool validate(const HostAppControlTarget& target) override { return valid && !closed.contains(target.id); }
    std::shared_ptr<HostAppControlObservation> observe(const HostAppControlTarget&, bool screenshot, std::int64_t edge,
                                                       const std::optional<std::string>& query) override {
        ++observations;
        lastScreenshot = screenshot;
        lastEdge = edge;
        lastQuery = query;
        if (duringObserve) duringObserve();
        if (observeFailure) throw HostAppControlError(*observeFailure);
        return std::make_shared<HostAppControlObservation>(fields);
    }
    json apply(const json& action, const HostAppControlTarget&, const HostAppControlObservation& observation) override {
        applied.push_back(action);
        appliedTo = observation.fields;
        if (duringApply) duringApply();
        if (applyFailure) throw HostAppControlError(*applyFailure);
        return applyResult;
    }
    HostAppExpectReading evaluate(const HostAppExpect& expect, const HostAppControlTarget&,
                                  const HostAppControlObservation* observation) override {
        ++evaluations;
        evaluatedOn = observation ? observation->fields : json();
        return reading ? reading(expect) : HostAppExpectReading::unknown;
    }

    int targetCount = 2;
    int pidBase = 500;
    std::string name = "Notes";
    int listing = 0;
    std::optional<std::string> lastApp;
    std::optional<std::string> targetsFailure;
    bool targetsThrowPlain = false;
    bool valid = true;
    std::set<std::string> closed;  // target ids that no longer validate
    json fields = json{{"records", json::array({{{"id", "E1"}, {"role", "AXButton"}}})}};
    int observations = 0;
    bool lastScreenshot = false;
    std::int64_t lastEdge = 0;
    std::optional<std::string> lastQuery;
    std::optional<std::string> observeFailure;
    std::function<void()> duringObserve;  // while the backend observes: what else happens meanwhile
    std::vector<json> applied;
    json appliedTo;
    json applyResult = json{{"applied", 1}, {"delivery", "accessibility"}, {"focusChanged", false},
                            {"verificationRequired", true}, {"ok", "backend"}};
    std::optional<std::string> applyFailure;
    std::function<void()> duringApply;  // while the backend acts: a slow action, a plain failure
    std::function<HostAppExpectReading(const HostAppExpect&)> reading;  // unknown when unset
    int evaluations = 0;
    json evaluatedOn;
};

class FakeHumanSignals final : public HostAppHumanSignalSource {
public:
    std::string humanSignal() const override { return "hid"; }
    std::optional<std::int32_t> frontmostProcess() override { return frontmost; }
    void start(std::function<void(std::int32_t)> onHuman) override {
        ++starts;
        this->onHuman = std::move(onHuman);
    }
    void stop() override {
        ++stops;
        onHuman = nullptr;
    }
    bool running() const { return starts > stops; }

    std::optional<std::int32_t> frontmost;
    int starts = 0;
    int stops = 0;
    std::function<void(std::int32_t)> onHuman;
};

class AppControlFixture {
public:
    explicit AppControlFixture(bool multi = false) { make(multi); }
    virtual ~AppControlFixture() = default;

    // Over `source`, else over the scripted signals.
    void make(bool multi, std::shared_ptr<HostAppHumanSignalSource> source = nullptr) {
        coordinator = HostAppControlCoordinator::create(
            runtime.main(), backend, [this] { return seconds(); }, multi, source ? std::move(source) : signals,
            [this](double wait) {
                sleeps.push_back(wait);
                return core::sleep(clock,
                                   std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(wait)));
            });
    }
    // The coordinator's clock: the manual clock, plus the time slow backend calls are made to take.
    double seconds() const { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count() + skew; }

    std::unique_ptr<Connection> connect() { return std::make_unique<Connection>(runtime.workerContext(), clock); }

    std::string askText(const std::string& body, const std::shared_ptr<HostAgentConnectionWriter>& writer) {
        lumorra::testing::TestTask<Bytes> task(runtime.main(),
                                               coordinator->handle(agenttest::bytesOf(body), writer));
        clock.runUntilIdle();
        // A batch that waits runs on through its waits, a tenth of a second at a time.
        for (int step = 0; !task.done() && step < 200; ++step) advance(0.1);
        if (!task.succeeded()) throw std::logic_error("the request did not finish");
        return agenttest::textOf(task.value());
    }
    json ask(const json& request, const Connection& connection) { return json::parse(askText(request.dump(), connection.writer)); }
    json ask(const json& request) { return ask(request, main()); }

    static json request(const std::string& op, const std::string& sessionId = "s1", const std::string& id = "r1") {
        json body{{"v", 1}, {"id", id}, {"op", op}};
        if (!sessionId.empty()) body["sessionId"] = sessionId;
        return body;
    }
    // Lists and begins `sessionId` on the first target; the reply.
    json begin(const std::string& sessionId, Connection& connection, json extra = json::object()) {
        const json listed = ask(request("app_targets", ""), connection);
        if (listed["ok"] != true) throw std::logic_error("no listing: " + listed.dump());
        json body = request("app_begin", sessionId);
        body["targetId"] = listed["targets"][0]["targetId"];
        body.update(extra);
        return ask(body, connection);
    }
    json begin(const std::string& sessionId = "s1") { return begin(sessionId, main()); }
    // A capture of s1; its frame.
    json capture(const std::string& sessionId = "s1") {
        const json reply = ask(request("app_capture", sessionId));
        if (reply["ok"] != true) throw std::logic_error("no capture: " + reply.dump());
        return reply["frame"];
    }
    static json actOn(const json& frame, const std::string& sessionId = "s1") {
        json body = request("app_act", sessionId);
        body["actions"] = json::array({{{"kind", "press"}, {"elementId", "E1"}}});
        body["frameId"] = frame["frameId"];
        body["epoch"] = frame["epoch"];
        return body;
    }
    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)));
    }

    Connection& main() {
        if (!a) a = connect();
        return *a;
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::shared_ptr<FakeHumanSignals> signals = std::make_shared<FakeHumanSignals>();
    std::shared_ptr<HostAppControlCoordinator> coordinator;
    std::unique_ptr<Connection> a;
    std::vector<double> sleeps;  // every wait the coordinator asked for, in seconds
    double skew = 0;
};

}  // namespace apptest
}  // namespace lumorra::host
