/*
 * Checks how the answer to a claim is decoded from JSON, validated and turned into one outcome: a
 * session, a list of approvals, a privacy release or nothing. Session cases start from baseline(),
 * change it with an Edit and go through outcome(), which returns the claim or an error code. Types
 * are checked even in a member that is then ignored, while limits on values apply to the outcome
 * that is chosen. Optional extras are treated more mildly, as values that are not understood are
 * dropped. The last test covers roomClaim(), which takes sessions only and caps their size.
 */
#include "LumorraRemoteMac/controlplane/HostClaimWire.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteMac/controlplane/HostApprovalDecision.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace lumorra::host {
namespace {

using Json = nlohmann::json;
using Profile = protocol::RemoteQualityProfile;

// 43 characters, including the underscore and hyphen that a token may hold. Lengths 42 and 44 are
// refused below, as are the characters =, + and /.
const std::string kToken = std::string(40, 'T') + "a_-";

// Valid as it stands, so a case that changes one detail and is refused was refused for that
// detail. Its 1920x1080 at 60 fps maps to the balanced profile.
Json baseline() {
    return Json{{"session",
                 {{"id", "s-1"},
                  {"hostId", "host-1"},
                  {"controllerDeviceId", "ctl-1"},
                  {"state", "signaling"},
                  {"scopes", {"view", "input"}},
                  {"requestedCapabilities", {{"width", 1920}, {"height", 1080}, {"fps", 60}, {"codecs", {"h264"}}}}}},
                {"signalToken", kToken},
                {"signalTokenExpiresAt", 1700000000000},
                {"iceServers", Json::array({{{"urls", {"stun:10.0.0.1:3478"}}}})}};
}

// Valid for a short id that is not empty. The expiry is text here, whereas the expiry of the
// session's token is a number.
Json approval(std::string id) {
    return Json{{"id", std::move(id)}, {"hostId", "host-1"}, {"controllerDeviceId", "ctl-1"},
                {"scopes", {"view"}}, {"expiresAt", "2026-01-01T00:00:00Z"}};
}

// The outcome of an answer, or the error code it fails with.
struct Outcome {
    // Keeps this text unless a core::Error is caught. Look at it before the claim, which is still
    // the default one after a failure.
    std::string code = "no error";
    HostSessionClaim claim;
};
Outcome outcome(const Json& body) {
    Outcome result;
    try {
        const std::string text = body.dump();
        // Decoding and validation share the try block, so the code does not tell which of them
        // refused. The argument is a view of the bytes in text, which has to stay alive during the
        // call.
        result.claim = HostClaimWire::validatedClaim(HostClaimWire::decode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    } catch (const core::Error& e) {
        result.code = e.code();
    }
    return result;
}
// The result points into the outcome passed in, which must outlive it. It is null for an outcome
// other than a session.
const HostClaimedSession* sessionOf(const Outcome& o) {
    const auto* s = std::get_if<HostSessionClaim::Session>(&o.claim.value);
    return s ? &s->session : nullptr;
}

using Edit = std::function<void(Json&)>;
// Each call starts from a new baseline, so an edit does not leak from one case into the next.
Json edited(const Edit& edit) {
    Json body = baseline();
    edit(body);
    return body;
}
// Returns a reference into the body, so an assignment through it changes the answer in place.
Json& requested(Json& body) { return body["session"]["requestedCapabilities"]; }

// The cases show an order of precedence: a session wins over a release, and a release over
// approvals. The winner hides bad values in the others, but not a wrong type. Token, expiry and
// servers belong to a session and are refused without one.
TEST(HostClaimWire, OutcomesOfAnAnswer) {
    // Length 64 is accepted while 65 and 0 are refused, so this is the longest release id.
    const std::string release64(64, 'r');
    struct Case {
        std::string name;
        Json body;
        std::string want;  // "session", "approvals", "release", "none" or an error code
    };
    Json badApproval = approval("a");
    // A wrong value of the right type. It would fail as an approval, so a case that succeeds with
    // it shows that the approvals were passed over.
    badApproval["scopes"] = {"screen"};
    const Case cases[] = {
        {"empty", Json::object(), "none"},
        {"no approvals", {{"pendingApprovals", Json::array()}}, "none"},
        {"nulls", {{"session", nullptr}, {"privacyRelease", nullptr}}, "none"},
        {"baseline", baseline(), "session"},
        {"connected", edited([](Json& b) { b["session"]["state"] = "connected"; }), "remote_host_control_invalid_response"},
        {"session beside approvals and a release",
         edited([&](Json& b) {
             b["pendingApprovals"] = Json::array({badApproval});
             b["privacyRelease"] = {{"requestId", ""}};
         }),
         "session"},
        {"token without session", {{"signalToken", kToken}}, "remote_host_control_invalid_response"},
        {"expiry without session", {{"signalTokenExpiresAt", 1}}, "remote_host_control_invalid_response"},
        {"servers without session", {{"iceServers", Json::array()}}, "remote_host_control_invalid_response"},
        {"release beside an invalid approval", {{"privacyRelease", {{"requestId", release64}}}, {"pendingApprovals", Json::array({badApproval})}}, "release"},
        {"release of 0", {{"privacyRelease", {{"requestId", ""}}}}, "remote_host_control_invalid_response"},
        {"release of 65", {{"privacyRelease", {{"requestId", std::string(65, 'r')}}}}, "remote_host_control_invalid_response"},
        {"release without id", {{"privacyRelease", Json::object()}}, "remote_host_control_invalid_response"},
        {"wrong type deep down", edited([](Json& b) { requested(b)["fps"] = "60"; }), "remote_host_control_invalid_response"},
        {"wrong type of an ignored member", edited([](Json& b) { b["pendingApprovals"] = Json::object(); }),
         "remote_host_control_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = outcome(c.body);
        std::string got = o.code;
        // A refused answer is judged by its code alone; the claim is visited just for a success.
        if (got == "no error") {
            // An alternative that is not named here falls through to "none", so a new one has to
            // be added to be told apart.
            got = std::visit([](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, HostSessionClaim::Session>) return "session";
                if constexpr (std::is_same_v<T, HostSessionClaim::Approvals>) return "approvals";
                if constexpr (std::is_same_v<T, HostSessionClaim::PrivacyRelease>) return "release";
                return "none";
            }, o.claim.value);
        }
        EXPECT_EQ(got, c.want);
    }
}

// The cases sit on both sides of the limits: 7680x4320 at 120 fps passes, while 7681 wide, 4321
// high, 121 fps and zeros fail. The profile follows the longer edge, whichever side that is: 2560
// wide is balanced, 2561 wide or high is sharp, and 1080x2400 is balanced. An expiry has to be
// present, but one in the past is accepted.
TEST(HostClaimWire, SessionBoundsAndProfiles) {
    struct Case {
        std::string name;
        Edit edit;
        std::optional<Profile> profile;  // none: invalid
    };
    // Makes an edit that sets both edges. The two numbers are captured by value because the edit
    // runs after this call has returned.
    const auto size = [](std::int64_t w, std::int64_t h) {
        return [w, h](Json& b) {
            requested(b)["width"] = w;
            requested(b)["height"] = h;
        };
    };
    const Case cases[] = {
        {"baseline", [](Json&) {}, Profile::balanced},
        {"1280x720", size(1280, 720), Profile::responsive},
        {"2560 wide", size(2560, 1440), Profile::balanced},
        {"2561 wide", size(2561, 1440), Profile::sharp},
        {"2561 high", size(1440, 2561), Profile::sharp},
        {"portrait", size(1080, 2400), Profile::balanced},
        {"largest", [&](Json& b) { size(7680, 4320)(b); requested(b)["fps"] = 120; }, Profile::sharp},
        {"7681", size(7681, 1080), std::nullopt},
        {"4321", size(1920, 4321), std::nullopt},
        {"121 fps", [](Json& b) { requested(b)["fps"] = 121; }, std::nullopt},
        {"0 fps", [](Json& b) { requested(b)["fps"] = 0; }, std::nullopt},
        {"0 wide", size(0, 1080), std::nullopt},
        {"negative", size(1920, -1), std::nullopt},
        {"two codecs", [](Json& b) { requested(b)["codecs"] = {"h264", "h265"}; }, std::nullopt},
        {"upper-case codec", [](Json& b) { requested(b)["codecs"] = {"H264"}; }, std::nullopt},
        {"no codecs", [](Json& b) { requested(b)["codecs"] = Json::array(); }, std::nullopt},
        {"file only",
         [&](Json& b) {
             // With file as the single scope, the limits on size, fps and codecs do not apply:
             // zeros and an empty list pass here, and 9000 wide passes in the next case. Adding
             // view brings the limits back, so 0x0 is then refused. The profile is still worked
             // out from the size.
             b["session"]["scopes"] = {"file"};
             size(0, 0)(b);
             requested(b)["fps"] = 0;
             requested(b)["codecs"] = Json::array();
         },
         Profile::responsive},
        {"file only, big", [&](Json& b) { b["session"]["scopes"] = {"file"}; size(9000, 10)(b); }, Profile::sharp},
        {"file and view", [&](Json& b) { b["session"]["scopes"] = {"file", "view"}; size(0, 0)(b); }, std::nullopt},
        {"no view", [](Json& b) { b["session"]["scopes"] = {"input"}; }, std::nullopt},
        {"token of 42", [](Json& b) { b["signalToken"] = std::string(42, 'a'); }, std::nullopt},
        {"token of 44", [](Json& b) { b["signalToken"] = std::string(44, 'a'); }, std::nullopt},
        {"token with =", [](Json& b) { b["signalToken"] = std::string(42, 'a') + "="; }, std::nullopt},
        {"token with +", [](Json& b) { b["signalToken"] = std::string(42, 'a') + "+"; }, std::nullopt},
        {"token with /", [](Json& b) { b["signalToken"] = std::string(42, 'a') + "/"; }, std::nullopt},
        {"token with a letter outside ASCII", [](Json& b) { b["signalToken"] = std::string(42, 'a') + "\xC3\xA9"; }, std::nullopt},
        {"no expiry", [](Json& b) { b.erase("signalTokenExpiresAt"); }, std::nullopt},
        {"past expiry", [](Json& b) { b["signalTokenExpiresAt"] = 1; }, Profile::balanced},
        {"no servers", [](Json& b) { b.erase("iceServers"); }, std::nullopt},
        {"empty servers", [](Json& b) { b["iceServers"] = Json::array(); }, std::nullopt},
        {"20 servers",
         [](Json& b) { b["iceServers"] = Json(std::vector<Json>(20, Json{{"urls", {"turn:10.0.0.1:3478"}}})); },
         Profile::balanced},
        {"empty urls", [](Json& b) { b["iceServers"][0]["urls"] = Json::array(); }, std::nullopt},
        {"upper-case scheme", [](Json& b) { b["iceServers"][0]["urls"] = {"STUN:10.0.0.1"}; }, std::nullopt},
        {"nothing after the colon", [](Json& b) { b["iceServers"][0]["urls"] = {"turn:"}; }, std::nullopt},
        {"longest username and credential",
         [](Json& b) {
             // 512 and 2048 characters are the longest accepted; one more in either field is
             // refused by the cases below.
             b["iceServers"][0]["username"] = std::string(512, 'u');
             b["iceServers"][0]["credential"] = std::string(2048, 'c');
         },
         Profile::balanced},
        {"username too long", [](Json& b) { b["iceServers"][0]["username"] = std::string(513, 'u'); }, std::nullopt},
        {"credential too long", [](Json& b) { b["iceServers"][0]["credential"] = std::string(2049, 'c'); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = outcome(edited(c.edit));
        // A refused answer has no session, so the loop has to move on before the result of
        // sessionOf() is used.
        if (!c.profile) {
            EXPECT_EQ(o.code, "remote_host_control_invalid_response");
            continue;
        }
        // Prints the error code if a case that should pass is refused; the null pointer by itself
        // would not say why.
        ASSERT_NE(sessionOf(o), nullptr) << o.code;
        EXPECT_EQ(sessionOf(o)->requestedQualityProfile, *c.profile);
    }
}

// Unlike a bad size or token, a bad preset, viewport edge or feature name does not refuse the
// answer. It is dropped and the session stands.
TEST(HostClaimWire, RequestedExtrasAndTheSessionRecord) {
    // Returns a copy, made before the temporary outcome that sessionOf() points into is destroyed.
    // The edit must leave a valid session, since the pointer is dereferenced unchecked.
    const auto with = [](const Edit& edit) { return *sessionOf(outcome(edited(edit))); };
    // The match is exact: Smooth with a capital is not taken as a preset and leaves none.
    EXPECT_EQ(with([](Json& b) { requested(b)["qualityPreset"] = "Smooth"; }).requestedQualityPreset, std::nullopt);
    EXPECT_EQ(with([](Json& b) { requested(b)["qualityPreset"] = "sharp"; }).requestedQualityPreset,
              protocol::RemoteVideoQualityPreset::sharp);
    // Kept from 320 to 7680 inclusive. A value outside becomes none and is not moved to the
    // nearest limit, so 319 does not turn into 320.
    for (const auto& [edge, kept] : {std::pair{320, true}, {7680, true}, {319, false}, {7681, false}, {0, false}}) {
        SCOPED_TRACE(edge);
        // The capture makes a plain variable out of the structured binding, which C++17 lambdas
        // cannot capture by name.
        const auto got = with([edge = edge](Json& b) { requested(b)["viewportLongestEdge"] = edge; });
        EXPECT_EQ(got.requestedViewportLongestEdge, kept ? std::optional<std::int64_t>(edge) : std::nullopt);
    }

    struct Cursor {
        std::vector<std::string> features;
        bool burn, overlay;
    };
    // In these cases sprite outweighs video, and video outweighs local; with no cursor feature the
    // system cursor is burned in. Exactly one of the two answers is true each time, so the pointer
    // is neither drawn twice nor left out.
    for (const Cursor& c : {Cursor{{"cursor.local.v1"}, false, true},
                            Cursor{{"cursor.local.v1", "cursor.video.v1"}, true, false},
                            Cursor{{"cursor.sprite.v1", "cursor.video.v1"}, false, true}, Cursor{{}, true, false}}) {
        SCOPED_TRACE(c.features.size());
        const auto got = with([&c](Json& b) { requested(b)["features"] = c.features; });
        EXPECT_EQ(got.burnsSystemCursor(), c.burn);
        EXPECT_EQ(got.drawsLocalCursorOverlay(), c.overlay);
    }
    const auto codec = [&with](std::vector<std::string> features, bool host) {
        return with([&features](Json& b) { requested(b)["features"] = features; }).videoCodec(host);
    };
    // h265 needs all three: both features and a true argument. The next three lines take away one
    // of them at a time, and each falls back to h264.
    EXPECT_EQ(codec({"video.hevc.v1", "video.adaptive-input.v1"}, true), protocol::RemoteVideoCodec::h265);
    EXPECT_EQ(codec({"video.hevc.v1", "video.adaptive-input.v1"}, false), protocol::RemoteVideoCodec::h264);
    EXPECT_EQ(codec({"video.hevc.v1"}, true), protocol::RemoteVideoCodec::h264);
    EXPECT_EQ(codec({"video.adaptive-input.v1"}, true), protocol::RemoteVideoCodec::h264);

    // Every feature text sets its own flag; unknown ones are ignored.
    const auto all = with([](Json& b) {
        requested(b)["features"] = {"video.adaptive-preset.v1", "display.switch.marker.v2", "cursor.local.v1",
                                    "cursor.video.v1", "cursor.sprite.v1", "input.availability.v1", "agent.context.v2",
                                    "agent.terminal-candidates.v1", "agent.computer.v1", "video.adaptive-input.v1",
                                    "security.auto-unlock.v1", "input.redundant.v1", "security.privacy.v1",
                                    "video.hevc.v1", "session.host-restart.v1", "unknown.v9"};
    });
    // Filled by position, so a member added to or moved within HostClaimedSession changes what
    // these values stand for. The 15 true flags go with the 15 known feature names above, and
    // unknown.v9 leaves no trace.
    HostClaimedSession expected{"s-1", "host-1", "ctl-1", "signaling", {"view", "input"}, Profile::balanced,
                                std::nullopt, std::nullopt, true, true, true, true, true, true, true, true, true, true,
                                true, true, true, true, true, kToken, 1700000000000,
                                {protocol::RemoteICEServer{{"stun:10.0.0.1:3478"}}}};
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(HostClaimedSession::isFileOnly({"file"}));
    // The list must hold exactly one entry: file given twice does not count, and neither does an
    // empty list.
    EXPECT_FALSE(HostClaimedSession::isFileOnly({"file", "file"}));
    EXPECT_FALSE(HostClaimedSession::isFileOnly({}));
}

TEST(HostClaimWire, ApprovalsAreCheckedWhole) {
    const Outcome three = outcome({{"pendingApprovals", {approval("a"), approval("b"), approval("c")}}});
    const auto* approvals = std::get_if<HostSessionClaim::Approvals>(&three.claim.value);
    ASSERT_NE(approvals, nullptr);
    ASSERT_EQ(approvals->approvals.size(), 3u);
    // The order of the answer is kept, with b in the middle and c last.
    EXPECT_EQ(approvals->approvals[1],
              (HostPendingApproval{"b", "host-1", "ctl-1", {"view"}, "2026-01-01T00:00:00Z"}));
    EXPECT_EQ(approvals->approvals[2].id, "c");

    // The entries of the six-scope case are all known words, and a repeated scope is accepted
    // further down, so that case is refused for its count.
    const std::vector<std::pair<std::string, Edit>> broken{
        {"unknown scope", [](Json& a) { a["scopes"] = {"view", "screen"}; }},
        {"six scopes", [](Json& a) { a["scopes"] = {"view", "input", "audio", "clipboard", "file", "view"}; }},
        {"no scopes", [](Json& a) { a["scopes"] = Json::array(); }},
        {"empty host", [](Json& a) { a["hostId"] = ""; }},
        {"empty controller", [](Json& a) { a["controllerDeviceId"] = ""; }},
        {"empty id", [](Json& a) { a["id"] = ""; }},
        {"id of 65", [](Json& a) { a["id"] = std::string(65, 'i'); }},
        {"expiry of 65", [](Json& a) { a["expiresAt"] = std::string(65, 'e'); }},
        {"no expiry", [](Json& a) { a.erase("expiresAt"); }},
    };
    for (const auto& [name, edit] : broken) {
        SCOPED_TRACE(name);
        // The broken approval goes between two valid ones. One bad entry refuses the whole answer
        // instead of being left out of the list, and a check that looked at just the first or last
        // entry would be caught.
        Json second = approval("b");
        edit(second);
        EXPECT_EQ(outcome({{"pendingApprovals", {approval("a"), second, approval("c")}}}).code,
                  "remote_host_control_invalid_response");
    }
    Json repeated = approval("a");
    repeated["scopes"] = {"view", "view"};
    EXPECT_EQ(outcome({{"pendingApprovals", {repeated}}}).code, "no error");
    // The text has to match in full: allow is not taken as short for always_allow.
    EXPECT_EQ(hostApprovalDecisionFromWireText("allow"), std::nullopt);
    EXPECT_EQ(hostApprovalDecisionFromWireText("always_allow"), HostApprovalDecision::alwaysAllow);
}

TEST(HostClaimWire, TheRoomTakesOnlySessionsWithinItsCap) {
    const auto bytesOf = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    EXPECT_NO_THROW(HostClaimWire::roomClaim(bytesOf(baseline().dump())));
    // validatedClaim() accepts an answer with valid approvals, but the room does not. Approvals, a
    // release and an empty answer all throw here, because none of them carries a session.
    EXPECT_THROW(HostClaimWire::roomClaim(bytesOf(R"({"pendingApprovals":[)" + approval("a").dump() + "]}")), core::Error);
    EXPECT_THROW(HostClaimWire::roomClaim(bytesOf(R"({"privacyRelease":{"requestId":"r"}})")), core::Error);
    EXPECT_THROW(HostClaimWire::roomClaim(bytesOf("{}")), core::Error);
    std::string padded = baseline().dump();
    // Trailing spaces are valid JSON whitespace, so padding changes the size and nothing else. The
    // cap has to be larger than the baseline text, as resize() would otherwise cut the JSON short.
    padded.resize(HostClaimWire::maximumRoomClaimBytes, ' ');
    EXPECT_NO_THROW(HostClaimWire::roomClaim(bytesOf(padded)));
    // A body of exactly the cap passes. One byte more is refused, although the JSON still holds a
    // valid session.
    padded.push_back(' ');
    EXPECT_THROW(HostClaimWire::roomClaim(bytesOf(padded)), core::Error);
}

}  // namespace
}  // namespace lumorra::host
