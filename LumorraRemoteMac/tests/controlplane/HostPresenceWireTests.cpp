#include "LumorraRemoteMac/controlplane/HostPresenceWire.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string codeOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const core::Error& e) {
        return e.code();
    }
    return "no error";
}

const std::string kRequired = R"("online":true,"hostId":"h","credentialVersion":3,"expiresAt":1700000000000)";

TEST(HostPresenceWire, AnswersAndTheirReceipts) {
    const std::string id64(64, 'r');
    std::string euros64;  // 64 characters of three bytes each: counted as characters
    for (int i = 0; i < 64; ++i) euros64 += "\xE2\x82\xAC";
    struct Case {
        std::string body;
        std::string code;
        std::optional<std::string> releaseId = std::nullopt;
    };
    const Case cases[] = {
        {"{" + kRequired + "}", "no error"},
        {"{" + kRequired + R"(,"privacyRelease":{"requestId":""}})", "no error"},
        {"{" + kRequired + R"(,"privacyRelease":{"requestId":")" + std::string(65, 'r') + "\"}}", "no error"},
        {"{" + kRequired + R"(,"privacyRelease":{"requestId":")" + id64 + "\"}}", "no error", id64},
        // Characters, not bytes: 64 three-byte characters are kept.
        {"{" + kRequired + R"(,"privacyRelease":{"requestId":")" + euros64 + "\"}}", "no error", euros64},
        {"{" + kRequired + R"(,"privacyRelease":{}})", "remote_host_control_invalid_response"},
        {"{" + kRequired + R"(,"privacyRelease":{"requestId":5}})", "remote_host_control_invalid_response"},
        {R"({"online":false,"hostId":"h","credentialVersion":3,"expiresAt":1})", "remote_host_control_rejected"},
        {R"({"hostId":"h","credentialVersion":3,"expiresAt":1})", "remote_host_control_invalid_response"},
        {R"({"online":true,"credentialVersion":3,"expiresAt":1})", "remote_host_control_invalid_response"},
        {R"({"online":true,"hostId":"h","expiresAt":1})", "remote_host_control_invalid_response"},
        {R"({"online":true,"hostId":"h","credentialVersion":3})", "remote_host_control_invalid_response"},
        {R"({"online":true,"hostId":"h","credentialVersion":3.5,"expiresAt":1})", "remote_host_control_invalid_response"},
        {"{" + kRequired + R"(,"wallpaperRequest":{"version":"v"}})", "remote_host_control_invalid_response"},
        {"[]", "remote_host_control_invalid_response"},
        {"", "remote_host_control_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        HostPresenceReceipt receipt;
        EXPECT_EQ(codeOf([&] { receipt = HostPresenceWire::decodeAnswer(bytes(c.body)); }), c.code);
        if (c.code != "no error") continue;
        EXPECT_EQ(receipt, HostPresenceReceipt("h", 3, 1700000000000, std::nullopt, std::nullopt, c.releaseId));
    }
}

TEST(HostPresenceWire, RequestsAndCoverOfAnAnswerAreTakenOver) {
    const std::string body = "{" + kRequired +
                             R"(,"wallpaperRequest":{"publicKey":"AQID","version":"v1"},"cover":{"sha256":"ab"},)"
                             R"("privacyRelease":{"requestId":"rel"},"extra":1})";
    const HostPresenceReceipt receipt = HostPresenceWire::decodeAnswer(bytes(body));
    EXPECT_EQ(receipt, HostPresenceReceipt("h", 3, 1700000000000, HostCoverState{"ab"},
                                           protocol::RemoteWallpaperQuery{{1, 2, 3}, "v1"}, "rel"));
    EXPECT_EQ(HostPresenceWire::decodeAnswer(bytes(HostPresenceWire::encodeAnswer(receipt))), receipt);
    EXPECT_EQ(HostPresenceWire::decodeAnswer(bytes("{" + kRequired + R"(,"cover":{"sha256":null}})")).cover,
              HostCoverState{});
}

TEST(HostPresenceWire, LeaveAnswers) {
    EXPECT_EQ(codeOf([] { HostPresenceWire::decodeLeaveAnswer(bytes(R"({"ok":true})")); }), "no error");
    EXPECT_EQ(codeOf([] { HostPresenceWire::decodeLeaveAnswer(bytes(R"({"ok":false})")); }),
              "remote_host_control_rejected");
    EXPECT_EQ(codeOf([] { HostPresenceWire::decodeLeaveAnswer(bytes("{}")); }), "remote_host_control_invalid_response");
    EXPECT_EQ(codeOf([] { HostPresenceWire::decodeLeaveAnswer(bytes(R"({"ok":"yes"})")); }),
              "remote_host_control_invalid_response");
}

}  // namespace
}  // namespace lumorra::host
