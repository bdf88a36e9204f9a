#include "LumorraRemoteMac/enrollment/HostEnrollmentCoordinator.h"

#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentClient.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentWire.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"
#include "tests/enrollment/EnrollmentTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace lumorra::host {
namespace {

using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using testing::answer;
using testing::finished;
using Bytes = std::vector<std::uint8_t>;

const std::string kOwner(64, 'a');
const std::string kMachine(64, '0');
const HostCredential kCredential{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 3, "Studio Mac"};

// The real store, with every call counted and every signed message kept.
class CountingIdentityStore final : public HostIdentitySigner {
public:
    explicit CountingIdentityStore(std::shared_ptr<HostIdentityStore> store) : store_(std::move(store)) {}

    core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext context) override {
        ++calls;
        return store_->loadOrCreate(std::move(context));
    }
    core::asio::awaitable<Bytes> sign(Bytes message, HostIdentityAccountContext context) override {
        ++calls;
        signed_.push_back(message);
        return store_->sign(std::move(message), std::move(context));
    }
    core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext context) override {
        ++calls;
        return store_->credential(std::move(context));
    }
    core::asio::awaitable<void> bindCredential(HostCredential credential, HostIdentityAccountContext context) override {
        ++calls;
        ++binds;
        return store_->bindCredential(std::move(credential), std::move(context));
    }

    int calls = 0;
    int binds = 0;
    std::vector<Bytes> signed_;

private:
    std::shared_ptr<HostIdentityStore> store_;
};

// The client, with the first `refusals` proofs failing as refused connections before any is sent.
class RefusingProofs final : public HostEnrollmentServing {
public:
    explicit RefusingProofs(std::shared_ptr<HostEnrollmentServing> inner) : inner_(std::move(inner)) {}

    core::asio::awaitable<HostEnrollmentAttempt> start(HostEnrollmentStartRequest request) override {
        return inner_->start(std::move(request));
    }
    core::asio::awaitable<void> prove(std::string deviceCode, Bytes signature) override {
        ++proves;
        if (refusals > 0) {
            --refusals;
            throw core::URLError(core::URLErrorCode::cannotConnectToHost, "refusal " + std::to_string(proves), true);
        }
        return inner_->prove(std::move(deviceCode), std::move(signature));
    }
    core::asio::awaitable<HostEnrollmentPollResult> poll(std::string deviceCode) override {
        return inner_->poll(std::move(deviceCode));
    }

    int refusals = 0;
    int proves = 0;

private:
    std::shared_ptr<HostEnrollmentServing> inner_;
};

class HostEnrollmentCoordinatorTest : public ::testing::Test {
protected:
    HostEnrollmentCoordinatorTest() {
        server.setResponder([this](const RecordedRequest& request) {
            std::scoped_lock lock(mutex);
            if (request.target == HostEnrollmentClient::startPath) return startAnswer;
            if (request.target == HostEnrollmentClient::provePath) return proveAnswer;
            return pollAnswer;
        });
    }

    void answerStart(const HostEnrollmentAttempt& attempt) {
        std::scoped_lock lock(mutex);
        startAnswer = answer(200, HostEnrollmentWire::encodeStartResponse(attempt));
    }
    void answerProve(ScriptedResponse response) {
        std::scoped_lock lock(mutex);
        proveAnswer = std::move(response);
    }
    void answerPoll(std::string body) {
        std::scoped_lock lock(mutex);
        pollAnswer = answer(200, std::move(body));
    }

    TestTask<HostEnrollmentAttempt> begin(std::string name = "Studio Mac", std::string version = "1.4.2",
                                          std::string token = "token-1") {
        return finished(io, coordinator->begin(std::move(name), std::move(version), std::move(token), context,
                                               "Mac", "Mac14,3", "14.5"));
    }
    std::vector<RecordedRequest> requestsTo(std::string_view path) const {
        std::vector<RecordedRequest> found;
        for (auto& request : server.requests()) {
            if (request.target == path) found.push_back(request);
        }
        return found;
    }
    std::optional<HostCredential> storedCredential() {
        return finished(io, store->existingCredential(context)).value();
    }

    lumorra::testing::TemporaryHome home;
    boost::asio::io_context io;
    LoopbackHttpServer server;
    std::mutex mutex;
    ScriptedResponse startAnswer = answer(200, R"({"id":"x","deviceCode":"dc","challenge":"y","expiresAt":42,"interval":5})");
    ScriptedResponse proveAnswer = answer(200, R"({"ok":true})");
    ScriptedResponse pollAnswer = answer(200, R"({"status":"pending"})");

    core::HttpClient session{core::HttpClient::Options{}};
    std::shared_ptr<HostIdentityStore> store = std::make_shared<HostIdentityStore>(
        std::make_shared<HostFileKeychain>(home.path() / "identity", io.get_executor()),
        std::make_shared<SoftwareHostSigningKeyFactory>(), io.get_executor(), [] { return std::optional(kMachine); });
    std::shared_ptr<CountingIdentityStore> counting = std::make_shared<CountingIdentityStore>(store);
    std::shared_ptr<RefusingProofs> service = std::make_shared<RefusingProofs>(
        std::make_shared<HostEnrollmentClient>(server.url("/"), nullptr, session));
    std::optional<std::string> machineId;
    int machineIdAsks = 0;
    std::shared_ptr<HostEnrollmentCoordinator> coordinator = std::make_shared<HostEnrollmentCoordinator>(
        counting, service, io.get_executor(), [this] {
            ++machineIdAsks;
            return machineId;
        });
    HostIdentityAccountContext context = finished(io, store->activateAccount(kOwner)).value();
};

TEST_F(HostEnrollmentCoordinatorTest, BoundsCountCharactersAndAreCheckedBeforeTheStore) {
    const auto repeated = [](std::string_view unit, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += unit;
        return text;
    };
    const std::string decomposed = "e\xCC\x81";  // one character, three bytes
    struct Case {
        std::string name, version, token;
        bool accepted;
    };
    const Case cases[] = {
        {repeated(decomposed, 64), "1", "t", true},
        {repeated("a", 65), "1", "t", false},
        {"", "1", "t", false},
        {"n", repeated(decomposed, 32), "t", true},
        {"n", repeated("1", 33), "t", false},
        {"n", "", "t", false},
        {"n", "1", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.version + " / " + c.token);
        counting->calls = 0;
        const std::size_t before = server.requests().size();
        const auto task = begin(c.name, c.version, c.token);
        if (c.accepted) {
            EXPECT_TRUE(task.succeeded()) << errorCode(task.error());
        } else {
            EXPECT_EQ(errorCode(task.error()), "remote_host_enrollment_invalid_input");
            EXPECT_EQ(counting->calls, 0);
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

TEST_F(HostEnrollmentCoordinatorTest, StartCarriesTheIdentityAndTheMachineIdAskedAtThatMoment) {
    EXPECT_EQ(machineIdAsks, 0);
    ASSERT_TRUE(begin().succeeded());
    machineId = kMachine;
    ASSERT_TRUE(begin().succeeded());
    EXPECT_EQ(machineIdAsks, 2);

    const HostIdentity identity = finished(io, store->loadOrCreate(context)).value();
    const auto starts = requestsTo(HostEnrollmentClient::startPath);
    ASSERT_EQ(starts.size(), 2u);
    const auto without = nlohmann::json::parse(starts[0].body);
    EXPECT_FALSE(without.contains("machineId"));
    EXPECT_EQ(without["algorithm"], "p256-secure-enclave");
    EXPECT_EQ(core::base64UrlDecode(without["publicKey"].get<std::string>()), identity.publicKey);
    EXPECT_EQ(without["hardwareName"], "Mac");
    EXPECT_EQ(without["hardwareModel"], "Mac14,3");
    EXPECT_EQ(without["osVersion"], "14.5");
    EXPECT_EQ(nlohmann::json::parse(starts[1].body)["machineId"], kMachine);
}

TEST_F(HostEnrollmentCoordinatorTest, AnUnusableAttemptIsRefusedBeforeSigning) {
    const HostEnrollmentAttempt good{"x", "dc", "y", 42, 1};
    auto noInterval = good, noId = good, noCode = good, noChallenge = good;
    noInterval.intervalSeconds = 0;
    noId.id.clear();
    noCode.deviceCode.clear();
    noChallenge.challenge.clear();
    for (const auto& attempt : {noInterval, noId, noCode, noChallenge}) {
        answerStart(attempt);
        EXPECT_EQ(errorCode(begin().error()), "remote_host_enrollment_invalid_response");
    }
    EXPECT_TRUE(counting->signed_.empty());
    EXPECT_EQ(service->proves, 0);
}

TEST_F(HostEnrollmentCoordinatorTest, SignsTheRawMessageAndProvesWithThatSignature) {
    const std::string x(HostEnrollmentCoordinator::messageContext);
    struct Case {
        HostEnrollmentAttempt attempt;
        std::string message;
    };
    const Case cases[] = {
        {{"x", "dc", "y", 42, 5}, x + std::string("\0x\0y\0" "42", 7)},
        {{"x", "dc", "y", -5, 5}, x + std::string("\0x\0y\0" "-5", 7)},
        {{"e\xCC\x81", "dc", "c", 0, 5}, x + std::string("\0e\xCC\x81\0c\0" "0", 8)},  // never normalised
    };
    ASSERT_EQ(cases[0].message.size(), 35u);
    const auto publicKey = core::P256PublicKey::fromX963(finished(io, store->loadOrCreate(context)).value().publicKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        counting->signed_.clear();
        answerStart(c.attempt);
        EXPECT_EQ(begin().value(), c.attempt);
        ASSERT_EQ(counting->signed_.size(), 1u);
        EXPECT_EQ(counting->signed_[0], Bytes(c.message.begin(), c.message.end()));
        EXPECT_EQ(HostEnrollmentCoordinator::message(c.attempt), counting->signed_[0]);

        const auto proof = nlohmann::json::parse(requestsTo(HostEnrollmentClient::provePath).back().body);
        EXPECT_EQ(proof["deviceCode"], "dc");
        const auto signature = core::base64UrlDecode(proof["signature"].get<std::string>());
        ASSERT_TRUE(signature);
        EXPECT_TRUE(publicKey.verify(counting->signed_[0], *signature));
    }
}

TEST_F(HostEnrollmentCoordinatorTest, OnlyTransportFailuresOfTheProofAreSentAgain) {
    struct Case {
        std::string name;
        int refusals;
        ScriptedResponse proveAnswer;
        int proves;
        std::string code;
    };
    const Case cases[] = {
        {"two refusals, then accepted", 2, answer(200, R"({"ok":true})"), 3, "no error"},
        {"three refusals", 3, answer(200, R"({"ok":true})"), 3, "cannotConnectToHost"},
        {"status 500", 0, answer(500, ""), 1, "remote_host_enrollment_rejected"},
        {"not ok", 0, answer(200, R"({"ok":false})"), 1, "remote_host_enrollment_rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->proves = 0;
        service->refusals = c.refusals;
        answerProve(c.proveAnswer);
        const auto task = begin();
        EXPECT_EQ(errorCode(task.error()), c.code);
        EXPECT_EQ(service->proves, c.proves);
        if (c.refusals == 3) {  // the last error is the one passed on
            try {
                std::rethrow_exception(task.error());
            } catch (const core::URLError& e) {
                EXPECT_NE(std::string(e.what()).find("refusal 3"), std::string::npos);
            }
        }
    }
}

TEST_F(HostEnrollmentCoordinatorTest, ACallerCancelledDuringTheProofSendsItOnce) {
    ScriptedResponse hold;
    hold.kind = ScriptedResponse::Kind::hold;
    answerProve(hold);
    TestTask<HostEnrollmentAttempt> task(io.get_executor(),
                                         coordinator->begin("n", "1", "t", context, std::nullopt, std::nullopt,
                                                            std::nullopt));
    testing::runUntil(io, [&] { return requestsTo(HostEnrollmentClient::provePath).size() == 1; });
    task.cancel();
    testing::runUntil(io, [&] { return task.done(); });
    EXPECT_TRUE(task.cancelled()) << errorCode(task.error());
    EXPECT_EQ(service->proves, 1);
    EXPECT_EQ(requestsTo(HostEnrollmentClient::provePath).size(), 1u);
}

TEST_F(HostEnrollmentCoordinatorTest, PollBindsAnApprovedCredentialBeforeReturningIt) {
    const HostEnrollmentAttempt attempt = begin().value();
    counting->calls = 0;
    for (const std::string status : {"pending", "expired"}) {
        answerPoll(R"({"status":")" + status + R"(","host":{"id":"h","credentialVersion":1,"displayName":"n"}})");
        EXPECT_TRUE(finished(io, coordinator->poll(attempt, context)).succeeded());
    }
    EXPECT_EQ(counting->calls, 0);
    EXPECT_EQ(storedCredential(), std::nullopt);

    answerPoll(HostEnrollmentWire::encodePollResponse(HostEnrollmentApproved{{"x", 1, "n"}}));
    EXPECT_EQ(errorCode(finished(io, coordinator->poll(attempt, context)).error()),
              "remote_host_identity_invalid_record");
    EXPECT_EQ(storedCredential(), std::nullopt);

    answerPoll(HostEnrollmentWire::encodePollResponse(HostEnrollmentApproved{kCredential}));
    EXPECT_EQ(finished(io, coordinator->poll(attempt, context)).value(),
              HostEnrollmentPollResult(HostEnrollmentApproved{kCredential}));
    EXPECT_EQ(counting->binds, 2);
    EXPECT_EQ(storedCredential(), kCredential);
}

}  // namespace
}  // namespace lumorra::host
