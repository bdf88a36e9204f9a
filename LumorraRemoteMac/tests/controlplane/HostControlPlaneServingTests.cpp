#include "LumorraRemoteMac/controlplane/HostControlPlaneServing.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneMetadataServing.h"
#include "tests/enrollment/EnrollmentTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using lumorra::testing::errorCode;
using testing::finished;
using Delivery = protocol::RemoteHostClaimDelivery;

const HostAuthenticationProof kProof{"challenge-0123456789", {0x30, 0x44, 0x02}};

// Offers only what must be offered, plus the presence form with hardware details; records what the
// plain claim and that presence form were given.
class MinimalService final : public HostControlPlaneMetadataServing {
public:
    using HostControlPlaneMetadataServing::publishPresence;
    using HostControlPlaneServing::claimSession;

    struct PlainClaim {
        HostAuthenticationProof proof;
        std::int64_t waitMilliseconds = 0;
        std::vector<std::string> features;
        bool deliveryOpen = false;  // whether the delivery was still without a result meanwhile
    };
    struct HardwarePresence {
        HostAuthenticationProof proof;
        std::string appVersion, capabilityDigest, connectionGeneration;
        bool sessionReady = false;
        HostPresenceAvailability availability;
        std::optional<std::string> hardwareName, hardwareModel, osVersion;
    };

    std::optional<std::string> claimFailure;  // the plain claim fails with this code when set
    HostSessionClaim claim{HostSessionClaim::PrivacyRelease{"release-1"}};
    HostPresenceReceipt receipt{"host-1", 4, 1'700'000'000'000, HostCoverState{"c0ffee"}, std::nullopt, "r-9"};
    std::shared_ptr<Delivery> watched;
    std::vector<PlainClaim> plainClaims;
    std::vector<HardwarePresence> hardwarePresences;

    core::asio::awaitable<HostAuthenticationChallenge> startAuthentication(HostCredential) override {
        co_return HostAuthenticationChallenge{};
    }
    core::asio::awaitable<HostPresenceReceipt> publishPresence(HostAuthenticationProof, std::string, std::string,
                                                               std::string, bool, HostPresenceAvailability) override {
        ADD_FAILURE() << "the form without hardware details was used";
        co_return receipt;
    }
    core::asio::awaitable<HostPresenceReceipt> publishPresence(HostAuthenticationProof proof, std::string appVersion,
                                                               std::string capabilityDigest,
                                                               std::string connectionGeneration, bool sessionReady,
                                                               HostPresenceAvailability availability,
                                                               std::optional<std::string> hardwareName,
                                                               std::optional<std::string> hardwareModel,
                                                               std::optional<std::string> osVersion) override {
        hardwarePresences.push_back({std::move(proof), std::move(appVersion), std::move(capabilityDigest),
                                     std::move(connectionGeneration), sessionReady, std::move(availability),
                                     std::move(hardwareName), std::move(hardwareModel), std::move(osVersion)});
        co_return receipt;
    }
    core::asio::awaitable<void> leavePresence(HostAuthenticationProof) override { co_return; }
    core::asio::awaitable<HostSessionClaim> claimSession(HostAuthenticationProof proof, std::int64_t waitMilliseconds,
                                                         std::vector<std::string> features) override {
        plainClaims.push_back({std::move(proof), waitMilliseconds, std::move(features),
                               watched && !watched->result().has_value()});
        if (claimFailure) throw HostControlPlaneError(*claimFailure);
        co_return claim;
    }
    core::asio::awaitable<void> submitApprovalDecision(HostAuthenticationProof, std::string,
                                                       HostApprovalDecision) override {
        co_return;
    }
    core::asio::awaitable<void> reportSessionState(HostAuthenticationProof, std::string, std::optional<std::string>,
                                                   std::optional<std::string>, std::optional<std::string>) override {
        co_return;
    }
    core::asio::awaitable<void> uploadCover(HostAuthenticationProof, std::vector<std::uint8_t>) override { co_return; }
};

template <class T>
core::asio::awaitable<void> discarded(core::asio::awaitable<T> op) {
    co_await std::move(op);
}

bool cancelled(const Delivery& delivery) {
    const auto result = delivery.result();
    return result && std::holds_alternative<std::exception_ptr>(*result) &&
           core::isCancellation(std::get<std::exception_ptr>(*result));
}

TEST(HostControlPlaneServingTest, OperationsNotOfferedFailAsUnavailable) {
    boost::asio::io_context io;
    MinimalService minimal;
    HostControlPlaneServing& service = minimal;
    const std::vector<std::pair<std::string, std::function<core::asio::awaitable<void>()>>> rows{
        {"uploadPathArtifact", [&] { return discarded(service.uploadPathArtifact(kProof, "s", {})); }},
        {"uploadDiagnostics", [&] { return discarded(service.uploadDiagnostics(kProof, "s", {})); }},
        {"refreshSessionSignal", [&] { return discarded(service.refreshSessionSignal(kProof, "s")); }},
        {"requestRoomSignalCredential", [&] { return discarded(service.requestRoomSignalCredential(kProof)); }},
        {"claimAgentSession", [&] { return discarded(service.claimAgentSession(kProof, "s", std::string(64, 'a'))); }},
        {"reportAgentState",
         [&] { return discarded(service.reportAgentState(kProof, "s", "active", std::nullopt, "done")); }},
    };
    for (const auto& [name, call] : rows) {
        auto task = finished(io, call());
        EXPECT_EQ(errorCode(task.error()), HostControlPlaneError::unavailableCode) << name;
    }
}

TEST(HostControlPlaneServingTest, RoomClaimFallsBackToThePlainClaimAndThenCancelsTheDelivery) {
    struct Row {
        std::string name;
        std::optional<std::string> claimFailure;
        bool withDelivery;
    };
    for (const Row& row : {Row{"success", std::nullopt, true}, Row{"failure", "session_taken_over", true},
                           Row{"no delivery", std::nullopt, false}}) {
        SCOPED_TRACE(row.name);
        boost::asio::io_context io;
        MinimalService minimal;
        minimal.claimFailure = row.claimFailure;
        auto delivery = row.withDelivery ? std::make_shared<Delivery>("room-1", std::weak_ptr<protocol::RemoteSignalRoom>())
                                         : nullptr;
        minimal.watched = delivery;
        HostControlPlaneServing& service = minimal;

        auto task = finished(io, service.claimSession(kProof, 15'000, {"ice.restartRequest.v1"}, delivery));

        ASSERT_EQ(minimal.plainClaims.size(), 1u);
        EXPECT_EQ(minimal.plainClaims[0].proof, kProof);
        EXPECT_EQ(minimal.plainClaims[0].waitMilliseconds, 15'000);
        EXPECT_EQ(minimal.plainClaims[0].features, std::vector<std::string>{"ice.restartRequest.v1"});
        if (row.claimFailure) {
            EXPECT_EQ(errorCode(task.error()), *row.claimFailure);
        } else {
            ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
            EXPECT_EQ(task.value(), minimal.claim);
        }
        if (delivery) {
            EXPECT_TRUE(minimal.plainClaims[0].deliveryOpen) << "cancelled before the claim ran";
            EXPECT_TRUE(cancelled(*delivery));
        }
    }
}

TEST(HostControlPlaneServingTest, FeaturesPresenceFallsBackToTheHardwareFormWithoutFeatures) {
    boost::asio::io_context io;
    MinimalService minimal;
    HostControlPlaneMetadataServing& service = minimal;
    const HostPresenceAvailability availability{HostPresenceAvailability::State::needsPermission, {"screen"}};

    auto task = finished(io, service.publishPresence(kProof, "1.2.3", std::string(64, 'd'), "gen-7", false,
                                                     availability, "Studio", "Mac14,13", std::nullopt,
                                                     {"file.transfer.v2", "agent.control.v1"}));

    ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
    EXPECT_EQ(task.value(), minimal.receipt);
    EXPECT_EQ(task.value().cover, HostCoverState{"c0ffee"});
    EXPECT_EQ(task.value().wallpaperRequest, std::nullopt);
    ASSERT_EQ(minimal.hardwarePresences.size(), 1u);
    const auto& sent = minimal.hardwarePresences[0];
    EXPECT_EQ(sent.proof, kProof);
    EXPECT_EQ(sent.appVersion, "1.2.3");
    EXPECT_EQ(sent.capabilityDigest, std::string(64, 'd'));
    EXPECT_EQ(sent.connectionGeneration, "gen-7");
    EXPECT_FALSE(sent.sessionReady);
    EXPECT_EQ(sent.availability, availability);
    EXPECT_EQ(sent.hardwareName, "Studio");
    EXPECT_EQ(sent.hardwareModel, "Mac14,13");
    EXPECT_EQ(sent.osVersion, std::nullopt);
}

TEST(HostControlPlaneServingTest, WireTextsOfPresenceStatesAndApprovalDecisions) {
    using State = HostPresenceAvailability::State;
    for (const auto& [state, text] : {std::pair{State::ready, "ready"}, std::pair{State::needsPermission, "needs_permission"},
                                      std::pair{State::restartRequired, "restart_required"}}) {
        EXPECT_EQ(toWireText(state), text);
        EXPECT_EQ(hostPresenceStateFromWireText(text), state);
    }
    for (const auto& [decision, text] : {std::pair{HostApprovalDecision::allowOnce, "allow_once"},
                                         std::pair{HostApprovalDecision::alwaysAllow, "always_allow"},
                                         std::pair{HostApprovalDecision::deny, "deny"}}) {
        EXPECT_EQ(toWireText(decision), text);
        EXPECT_EQ(hostApprovalDecisionFromWireText(text), decision);
    }
    for (const char* other : {"", "Ready", "needs-permission", "needsPermission"}) {
        EXPECT_EQ(hostPresenceStateFromWireText(other), std::nullopt) << other;
    }
    for (const char* other : {"", "allow", "Deny", "alwaysAllow"}) {
        EXPECT_EQ(hostApprovalDecisionFromWireText(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace lumorra::host
