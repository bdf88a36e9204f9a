#include "LumorraRemoteMac/enrollment/HostEnrollmentClient.h"

#include "LumorraCore/net/URLError.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentWire.h"
#include "tests/enrollment/EnrollmentTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace lumorra::host {
namespace {

using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using testing::answer;
using testing::finished;
using testing::paddedTo;

const std::string kStartAnswer = R"({"id":"a1","deviceCode":"dc","challenge":"ch","expiresAt":1700000000000,"interval":5})";
const std::string kDigest = "89cc8fcf180f96b25e9e2d3230606302d79fb26e8d4339f06426fd9ff3e57868";

HostEnrollmentStartRequest startRequest() {
    std::vector<std::uint8_t> key(65);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xF0 + i);  // "+" and "/" in base64
    return {"p256-secure-enclave", key, "Studio Mac", "1.4.2", "token-1",
            std::nullopt,          std::nullopt, std::nullopt, std::nullopt};
}

std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

class HostEnrollmentClientTest : public ::testing::Test {
protected:
    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) { return finished(io, std::move(op)); }

    // The outcome of one operation against `response`: "ok" or the error's code.
    std::string outcome(const std::string& operation, ScriptedResponse response) {
        server.setResponse(std::move(response));
        if (operation == "start") return errorCode(run(client.start(startRequest())).error());
        if (operation == "prove") return errorCode(run(client.prove("dc", {1, 2, 3})).error());
        return errorCode(run(client.poll("dc")).error());
    }

    boost::asio::io_context io;
    LoopbackHttpServer server;
    core::HttpClient session{core::HttpClient::Options{}};
    HostEnrollmentClient client{server.url("/x/y"), nullptr, session};
};

TEST_F(HostEnrollmentClientTest, StartSendsTheSixKeysWithTheTokenAndProveAndPollSendNoToken) {
    server.setResponder([](const RecordedRequest& request) {
        if (request.target == HostEnrollmentClient::startPath) return answer(200, kStartAnswer);
        if (request.target == HostEnrollmentClient::provePath) return answer(200, R"({"ok":true})");
        return answer(200, R"({"status":"pending"})");
    });
    const HostEnrollmentStartRequest request = startRequest();
    EXPECT_EQ(run(client.start(request)).value(), (HostEnrollmentAttempt{"a1", "dc", "ch", 1700000000000, 5}));
    EXPECT_TRUE(run(client.prove("dc", {0xFB, 0xFF})).succeeded());
    EXPECT_EQ(run(client.poll("dc")).value(), HostEnrollmentPollResult(HostEnrollmentPending{}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const RecordedRequest& start = requests[0];
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.target, "/api/v1/remote/enrollments/start");  // the base URL's "/x/y" is replaced
    EXPECT_EQ(start.header("Content-Type"), "application/json");
    EXPECT_EQ(start.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(start.header("X-Dorvane-Platform"), "mac");
    const auto body = nlohmann::json::parse(start.body);
    EXPECT_EQ(keysOf(body), (std::set<std::string>{"algorithm", "publicKey", "displayName", "capabilities",
                                                   "capabilityDigest", "appVersion"}));
    EXPECT_EQ(body["algorithm"], "p256-secure-enclave");
    const std::string publicKey = body["publicKey"];
    EXPECT_EQ(publicKey.size(), 87u);
    EXPECT_EQ(publicKey.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(core::base64UrlDecode(publicKey), request.publicKey);
    EXPECT_EQ(body["displayName"], "Studio Mac");
    EXPECT_EQ(body["appVersion"], "1.4.2");
    EXPECT_EQ(body["capabilities"], nlohmann::json::parse(R"({"video":["h264"],"input":true})"));
    EXPECT_EQ(body["capabilityDigest"], kDigest);
    EXPECT_EQ(start.body.find("token-1"), std::string::npos);

    for (const RecordedRequest& unsigned_ : {requests[1], requests[2]}) {
        EXPECT_EQ(unsigned_.method, "POST");
        EXPECT_EQ(unsigned_.header("Content-Type"), "application/json");
        EXPECT_EQ(unsigned_.header("Authorization"), std::nullopt);
        EXPECT_EQ(unsigned_.header("X-Dorvane-Platform"), std::nullopt);
    }
    EXPECT_EQ(requests[1].target, "/api/v1/remote-host/enrollment/prove");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), nlohmann::json::parse(R"({"deviceCode":"dc","signature":"-_8"})"));
    EXPECT_EQ(requests[2].target, "/api/v1/remote-host/enrollment/poll");
    EXPECT_EQ(nlohmann::json::parse(requests[2].body), nlohmann::json::parse(R"({"deviceCode":"dc"})"));
}

TEST_F(HostEnrollmentClientTest, StartWritesTheOptionalFactsOnlyWhenPresent) {
    server.setResponse(answer(200, kStartAnswer));
    HostEnrollmentStartRequest request = startRequest();
    request.machineId = std::string(64, 'a');
    request.hardwareName = "Mac mini";
    request.hardwareModel = "Macmini9,1";
    request.osVersion = "14.5";
    ASSERT_TRUE(run(client.start(request)).succeeded());
    request.hardwareModel.reset();
    ASSERT_TRUE(run(client.start(request)).succeeded());

    const auto requests = server.requests();
    const auto all = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(all["machineId"], std::string(64, 'a'));
    EXPECT_EQ(all["hardwareName"], "Mac mini");
    EXPECT_EQ(all["hardwareModel"], "Macmini9,1");
    EXPECT_EQ(all["osVersion"], "14.5");
    const auto some = nlohmann::json::parse(requests[1].body);
    EXPECT_FALSE(some.contains("hardwareModel"));
    EXPECT_EQ(keysOf(some).size(), 9u);
    EXPECT_EQ(requests[1].body.find("null"), std::string::npos);
}

TEST_F(HostEnrollmentClientTest, StatusAndSizeDecideBeforeTheBodyIsRead) {
    const std::string exact = paddedTo(kStartAnswer, 1'048'576);
    const std::string over = paddedTo(kStartAnswer, 1'048'577);
    struct Case {
        std::string operation;
        int status;
        std::string body;
        std::string code;
    };
    const Case cases[] = {
        {"start", 401, "", "remote_host_enrollment_unauthorized"},
        {"prove", 401, "", "remote_host_enrollment_rejected"},
        {"poll", 401, "", "remote_host_enrollment_rejected"},
        {"start", 403, "", "remote_host_enrollment_rejected"},
        {"start", 500, kStartAnswer, "remote_host_enrollment_rejected"},  // an error's body is not read
        {"start", 302, "", "remote_host_enrollment_rejected"},
        {"start", 201, kStartAnswer, "no error"},
        {"start", 200, exact, "no error"},
        {"start", 200, over, "remote_host_enrollment_invalid_response"},
        {"start", 500, over, "remote_host_enrollment_invalid_response"},
        {"start", 401, over, "remote_host_enrollment_invalid_response"},
        {"poll", 200, paddedTo(R"({"status":"pending"})", 1'048'577), "remote_host_enrollment_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + " " + std::to_string(c.status) + " of " + std::to_string(c.body.size()));
        EXPECT_EQ(outcome(c.operation, answer(c.status, c.body)), c.code);
    }
}

TEST_F(HostEnrollmentClientTest, AnswersAreDecodedStrictly) {
    struct Case {
        std::string operation;
        std::string body;
        std::string code;
    };
    const Case cases[] = {
        {"start", R"({"id":"a","deviceCode":"d","challenge":"c","expiresAt":1})", "remote_host_enrollment_invalid_response"},
        {"start", R"({"id":"a","deviceCode":"d","challenge":"c","expiresAt":"42","interval":1})",
         "remote_host_enrollment_invalid_response"},
        {"start", R"({"id":"a","deviceCode":"d","challenge":"c","expiresAt":1.5,"interval":1})",
         "remote_host_enrollment_invalid_response"},
        {"start", R"({"id":null,"deviceCode":"d","challenge":"c","expiresAt":1,"interval":1})",
         "remote_host_enrollment_invalid_response"},
        {"start", R"({"id":"a","id":"b","deviceCode":"d","challenge":"c","expiresAt":1,"interval":1})",
         "remote_host_enrollment_invalid_response"},
        {"start", "[]", "remote_host_enrollment_invalid_response"},
        {"prove", R"({"ok":false})", "remote_host_enrollment_rejected"},
        {"prove", R"({"ok":"true"})", "remote_host_enrollment_invalid_response"},
        {"prove", "{}", "remote_host_enrollment_invalid_response"},
        {"prove", "", "remote_host_enrollment_invalid_response"},
        {"prove", R"({"ok":true,"extra":[1]})", "no error"},
        {"poll", R"({"status":"approved","host":null})", "remote_host_enrollment_invalid_response"},
        {"poll", R"({"status":"approved"})", "remote_host_enrollment_invalid_response"},
        {"poll", R"({"status":"Pending"})", "remote_host_enrollment_invalid_response"},
        {"poll", R"({"status":"denied"})", "remote_host_enrollment_invalid_response"},
        {"poll", R"({"status":"approved","host":{"id":"h","displayName":"n"}})",
         "remote_host_enrollment_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.body);
        EXPECT_EQ(outcome(c.operation, answer(200, c.body)), c.code);
    }
}

TEST_F(HostEnrollmentClientTest, ValuesPassThroughUnchecked) {
    server.setResponse(answer(200, R"({"id":"a","deviceCode":"d","challenge":"","expiresAt":-5,"interval":0,"new":{}})"));
    EXPECT_EQ(run(client.start(startRequest())).value(), (HostEnrollmentAttempt{"a", "d", "", -5, 0}));

    const HostCredential odd{"x", 0, ""};
    struct Case {
        std::string body;
        HostEnrollmentPollResult result;
    };
    const Case cases[] = {
        {R"({"status":"expired","host":{"id":"h","credentialVersion":1,"displayName":"n"}})", HostEnrollmentExpired{}},
        {R"({"status":"pending","host":null})", HostEnrollmentPending{}},
        {R"({"status":"approved","host":{"id":"x","credentialVersion":0,"displayName":""}})",
         HostEnrollmentApproved{odd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        server.setResponse(answer(200, c.body));
        EXPECT_EQ(run(client.poll("d")).value(), c.result);
    }
}

TEST_F(HostEnrollmentClientTest, TransportErrorsPassUnchangedAndAnUnusableBaseURLIsInvalidInput) {
    HostEnrollmentClient refused(
        "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort()) + "/", nullptr, session);
    const auto failed = run(refused.prove("dc", {1}));
    EXPECT_EQ(errorCode(failed.error()), "cannotConnectToHost");

    // The holder given is used when no base URL is given; one whose URL does not parse is refused.
    auto endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{"https://control.lumorra.test"});
    HostEnrollmentClient given(std::nullopt, endpoints, session);
    EXPECT_EQ(given.endpoints(), endpoints);
    auto broken = std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{"http://[::"});
    EXPECT_THROW(HostEnrollmentClient(std::nullopt, broken, session), HostEnrollmentError);
}

TEST_F(HostEnrollmentClientTest, OnlyHTTPSOrPlainHTTPToALoopbackHostIsAccepted) {
    lumorra::host::testing::expectBaseURLs({{"https://control.lumorra.test", true},
                             {"http://127.0.0.1:8080/", true},
                             {"http://[::1]:8080", true},
                             {"http://localhost:8080", true},
                             {"http://control.lumorra.test", false},
                             {"http://10.0.0.1", false},
                             {"http://127.0.0.1.example.test", false},
                             {"ftp://127.0.0.1", false},
                             {"control.lumorra.test", false}},
                            [&](const std::string& url) { HostEnrollmentClient(url, nullptr, session); },
                            "remote_host_enrollment_invalid_input");
    // A holder with a plain backup is refused as a whole, before anything is sent.
    auto endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{"https://control.lumorra.test", "http://backup.lumorra.test"});
    EXPECT_THROW(HostEnrollmentClient(std::nullopt, endpoints, session), HostEnrollmentError);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lumorra::host
