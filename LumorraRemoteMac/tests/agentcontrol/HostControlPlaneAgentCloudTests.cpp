#include "LumorraRemoteMac/agentcontrol/HostAgentDisplayWake.h"
#include "LumorraRemoteMac/agentcontrol/HostControlPlaneAgentCloud.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "tests/enrollment/EnrollmentTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using testing::finished;
using Opt = std::optional<std::string>;

class RecordingDiag final : public HostDiagLog {
public:
    void log(std::string_view message) override { lines.emplace_back(message); }
    std::vector<std::string> lines;
};

// The control plane's two agent operations: each answers `claimed` / `closed`, or throws `failure`.
struct PlaneDouble {
    HostControlPlaneAgentCloud::Plane plane() {
        return {[this](std::string s, std::string t) { return claim(std::move(s), std::move(t)); },
                [this](std::string s, std::string state, Opt reason, Opt close) {
                    return report(std::move(s), std::move(state), std::move(reason), std::move(close));
                }};
    }
    core::asio::awaitable<HostAgentClaimedSession> claim(std::string sessionId, std::string token) {
        calls.push_back("claim " + sessionId + " " + token);
        if (failure) std::rethrow_exception(failure);
        co_return claimed;
    }
    core::asio::awaitable<Opt> report(std::string sessionId, std::string state, Opt reason, Opt close) {
        calls.push_back("report " + sessionId + " " + state + " " + reason.value_or("-") + " " + close.value_or("-"));
        if (failure) std::rethrow_exception(failure);
        co_return closed;
    }

    HostAgentClaimedSession claimed;
    Opt closed;
    std::exception_ptr failure;
    std::vector<std::string> calls;
};

class HostControlPlaneAgentCloudTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    PlaneDouble plane;
    std::shared_ptr<RecordingDiag> diag = std::make_shared<RecordingDiag>();
    HostControlPlaneAgentCloud cloud{plane.plane(), diag};
};

std::exception_ptr planeError(const std::string& code) { return std::make_exception_ptr(HostControlPlaneError(code)); }
std::exception_ptr timeout() { return std::make_exception_ptr(core::URLError(core::URLErrorCode::timedOut)); }

TEST_F(HostControlPlaneAgentCloudTest, ClaimsPassOnTheRecordsAndOnlyTheThreeSessionRefusals) {
    const std::string token(64, 'a');
    const protocol::AgentControlParty source{"device-1", "Studio"};
    const protocol::AgentControlInitiator initiator{"agent", "Claude"};
    plane.claimed = {"s1", source, initiator};
    EXPECT_EQ(finished(io, cloud.claim("s1", token)).value(), (HostAgentClaimResult{HostAgentClaimed{source, initiator}}));
    plane.claimed = {"s1", std::nullopt, std::nullopt};
    EXPECT_EQ(finished(io, cloud.claim("s1", token)).value(), (HostAgentClaimResult{HostAgentClaimed{}}));
    EXPECT_EQ(plane.calls.front(), "claim s1 " + token);

    const std::pair<std::exception_ptr, std::string> failures[] = {
        {planeError("agent_session_not_found"), "agent_session_not_found"},
        {planeError("agent_session_not_authorized"), "agent_session_not_authorized"},
        {planeError("agent_token_mismatch"), "agent_token_mismatch"},
        {planeError("remote_host_control_rejected"), "cloud_unreachable"},
        {planeError("remote_host_control_invalid_input"), "cloud_unreachable"},
        {planeError("Agent_Token_Mismatch"), "cloud_unreachable"},
        {timeout(), "cloud_unreachable"},
        {core::cancellationError(), "cloud_unreachable"},
        {std::make_exception_ptr(std::runtime_error("boom")), "cloud_unreachable"},
    };
    for (const auto& [failure, code] : failures) {
        SCOPED_TRACE(code + " " + lumorra::testing::errorCode(failure));
        plane.failure = failure;
        EXPECT_EQ(finished(io, cloud.claim("s1", token)).value(), (HostAgentClaimResult{HostAgentClaimFailed{code}}));
    }
    EXPECT_TRUE(diag->lines.empty());
}

TEST_F(HostControlPlaneAgentCloudTest, ReportsFoldCloseReasonsAndLogOneLinePerFailure) {
    auto result = [&] { return finished(io, cloud.report("s1", "needs_human", "secure_input", std::nullopt)).value(); };
    EXPECT_TRUE(std::holds_alternative<HostAgentReportOk>(result()));
    EXPECT_EQ(plane.calls, std::vector<std::string>{"report s1 needs_human secure_input -"});

    plane.closed = "stop_all";
    auto closed = result();
    ASSERT_TRUE(std::holds_alternative<HostAgentReportClosed>(closed));
    EXPECT_EQ(std::get<HostAgentReportClosed>(closed).reason, "stop_all");

    plane.failure = planeError("agent_session_not_found");
    closed = result();
    ASSERT_TRUE(std::holds_alternative<HostAgentReportClosed>(closed));
    EXPECT_EQ(std::get<HostAgentReportClosed>(closed).reason, "access_lost");
    EXPECT_TRUE(diag->lines.empty());

    plane.failure = timeout();
    EXPECT_TRUE(std::holds_alternative<HostAgentReportFailed>(result()));
    EXPECT_EQ(diag->lines, std::vector<std::string>{"agent control state report failed"});
    plane.failure = planeError("agent_token_mismatch");
    EXPECT_TRUE(std::holds_alternative<HostAgentReportFailed>(result()));
    EXPECT_EQ(diag->lines.size(), 2U);

    plane.failure = nullptr;
    finished(io, cloud.report("s2", "closed", std::nullopt, "agent_stopped"));
    EXPECT_EQ(plane.calls.back(), "report s2 closed - agent_stopped");
}

// A power backend writing each call into a log; assertion ids count from 7.
class RecordingPowerBackend final : public HostPowerAssertionBackend {
public:
    std::optional<AssertionID> create(HostPowerAssertionType type, const std::string& name) override {
        log.push_back(std::string(type == HostPowerAssertionType::preventIdleDisplaySleep ? "create display "
                                                                                          : "create system ") +
                      name);
        if (refuse) return std::nullopt;
        return next++;
    }
    void release(AssertionID id) override { log.push_back("release " + std::to_string(id)); }
    void declareUserActivity(const std::string& name) override { log.push_back("activity " + name); }
    std::optional<bool> externalPowerConnected() override { return std::nullopt; }

    std::vector<std::string> log;
    bool refuse = false;
    AssertionID next = 7;
};

TEST(HostAgentDisplayWakeTest, OneAssertionAtMostAndARefusalIsNoError) {
    boost::asio::io_context io;
    auto backend = std::make_shared<RecordingPowerBackend>();
    HostAgentDisplayWake wake(io.get_executor(), backend);
    EXPECT_TRUE(finished(io, wake.release()).succeeded());
    EXPECT_TRUE(finished(io, wake.hold()).succeeded());
    EXPECT_TRUE(finished(io, wake.hold()).succeeded());
    EXPECT_TRUE(finished(io, wake.release()).succeeded());
    EXPECT_TRUE(finished(io, wake.release()).succeeded());
    const std::string name = "Lumorra Agent screen control";
    EXPECT_EQ(backend->log, (std::vector<std::string>{"activity " + name, "create display " + name,
                                                      "activity " + name, "release 7"}));

    backend->log.clear();
    backend->refuse = true;
    EXPECT_TRUE(finished(io, wake.hold()).succeeded());
    EXPECT_TRUE(finished(io, wake.hold()).succeeded());
    EXPECT_TRUE(finished(io, wake.release()).succeeded());
    EXPECT_EQ(backend->log, (std::vector<std::string>{"activity " + name, "create display " + name,
                                                      "activity " + name, "create display " + name}));
}

}  // namespace
}  // namespace lumorra::host
