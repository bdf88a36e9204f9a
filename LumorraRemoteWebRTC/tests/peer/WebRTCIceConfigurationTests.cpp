#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <gst/gst.h>
#include <gst/webrtc/webrtc_fwd.h>

// GLib drops its first quark table on purpose once a process has more than 2,048 quarks, which loading
// webrtcbin brings about. The leak checker sees only g_malloc of it (GLib has no frame pointers), so the
// GLib allocations of this program are left out of its report. Likewise, when GStreamer rebuilds its
// plugin registry in this process it loads every plugin, and libsrt with the OpenSSL state it sets up
// keeps allocations for the life of the process; the checker sees only those libraries' own frames.
// libx265 keeps some of what its encoder's frame filters allocate when the encoder is closed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:g_malloc\nleak:libsrt-gnutls.so\nleak:libcrypto.so\nleak:libx265.so\n";
}

namespace lumorra::webrtc {
namespace {

using protocol::RemoteICEServer;
using Policy = WebRTCIceConfiguration::IceTransportPolicy;

const RemoteICEServer kStun{{"stun:stun.example.org:3478"}};
const RemoteICEServer kTurn{{"turn:turn.example.org:3478?transport=udp", "turns:turn.example.org:5349"},
                            "1700000000:host-1", "c@r:d/e"};

TEST(WebRTCIceConfiguration, SettingsCarryTheFrameworkNumbers) {
    const auto c = WebRTCIceConfiguration::make({kStun}, false);
    EXPECT_EQ(static_cast<int>(c.sdpSemantics), 1);
    EXPECT_EQ(static_cast<int>(c.iceTransportPolicy), 3);
    EXPECT_EQ(static_cast<int>(c.continualGatheringPolicy), 1);
    EXPECT_EQ(static_cast<int>(c.bundlePolicy), 2);
    EXPECT_EQ(static_cast<int>(c.rtcpMuxPolicy), 1);
    EXPECT_EQ(static_cast<int>(c.tcpCandidatePolicy), 0);
    EXPECT_EQ(c.iceCandidatePoolSize, 1);
    EXPECT_FALSE(c.shouldPruneTurnPorts);
    EXPECT_FALSE(c.shouldPresumeWritableWhenFullyRelayed);
    EXPECT_TRUE(c.enableDscp);
    EXPECT_TRUE(c.enableIceGatheringOnAnyAddressPorts);
    EXPECT_EQ(c.iceConnectionReceivingTimeout.count(), 1500);
    EXPECT_EQ(c.iceUnwritableTimeout.count(), 2000);
    EXPECT_EQ(c.iceUnwritableMinChecks, 3);
}

TEST(WebRTCIceConfiguration, RelayOnlyChangesTheTransportPolicyAlone) {
    const auto relay = WebRTCIceConfiguration::make({kStun, kTurn}, true);
    auto all = WebRTCIceConfiguration::make({kStun, kTurn}, false);
    EXPECT_EQ(static_cast<int>(relay.iceTransportPolicy), 1);
    EXPECT_EQ(static_cast<int>(all.iceTransportPolicy), 3);
    all.iceTransportPolicy = Policy::relay;
    EXPECT_EQ(all, relay);
}

TEST(WebRTCIceConfiguration, ServersComeThroughTheConnectionPolicy) {
    const RemoteICEServer mixed{{"stun:a.example:3478", "turn:a.example:3478", "http://a.example"}, "u", "c"};
    const RemoteICEServer uncredentialled{{"turn:b.example:3478"}, std::nullopt, "c"};
    const RemoteICEServer otherScheme{{"https://c.example"}};

    const auto c = WebRTCIceConfiguration::make({kStun, mixed, uncredentialled, otherScheme}, false);
    const std::vector<RemoteICEServer> expected = {
        kStun,
        {{"stun:a.example:3478"}, std::nullopt, std::nullopt},
        {{"turn:a.example:3478"}, "u", "c"},
    };
    EXPECT_EQ(c.iceServers, expected);
    EXPECT_FALSE(c.iceServers[0].username);
    EXPECT_FALSE(c.iceServers[0].credential);

    EXPECT_TRUE(WebRTCIceConfiguration::make({}, false).iceServers.empty());
    EXPECT_TRUE(WebRTCIceConfiguration::make({uncredentialled, otherScheme}, true).iceServers.empty());
}

TEST(WebRTCIceConfiguration, WebrtcbinServerForms) {
    const struct {
        const char* name;
        std::vector<RemoteICEServer> servers;
        std::optional<std::string> stun;
        std::vector<std::string> turn;
    } cases[] = {
        {"none", {}, std::nullopt, {}},
        {"one STUN server only, the first",
         {{{"stuns:s0.example:5349", "STUN:S1.example:3478"}}, {{"stun:s2.example"}}},
         "stun://S1.example:3478",
         {}},
        {"IPv6 STUN", {{{"stun:[2001:db8::1]:3478"}}}, "stun://[2001:db8::1]:3478", {}},
        {"TURN and TURNS, encoded user and credential, query kept",
         {kTurn},
         std::nullopt,
         {"turn://1700000000%3Ahost-1:c%40r%3Ad%2Fe@turn.example.org:3478?transport=udp",
          "turns://1700000000%3Ahost-1:c%40r%3Ad%2Fe@turn.example.org:5349"}},
        {"unreserved characters stay, other bytes are encoded",
         {{{"TURN:t.example"}, "a-b.c_d~e", "p w\xC3\xA9%"}},
         std::nullopt,
         {"turn://a-b.c_d~e:p%20w%C3%A9%25@t.example"}},
        {"TURN without a credential is left out",
         {{{"turn:t.example:3478"}, "u", std::nullopt}, {{"turn:t.example:3478"}, "u", ""}},
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebRTCIceConfiguration configuration;
        configuration.iceServers = c.servers;
        EXPECT_EQ(configuration.webrtcbinStunServer(), c.stun);
        EXPECT_EQ(configuration.webrtcbinTurnServers(), c.turn);
    }
}

// A webrtcbin element in a GStreamer whose plugin registry lives in the test's own home.
class WebRTCIceConfigurationOnWebrtcbin : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("GST_REGISTRY", (home_.path() / "gstreamer-registry.bin").c_str(), 1);
        gst_init(nullptr, nullptr);
        webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
        ASSERT_NE(webrtcbin_, nullptr) << "webrtcbin is missing: run scripts/install-deps.sh";
        gst_object_ref_sink(webrtcbin_);
        hookSignal_ = g_signal_lookup("add-turn-server", G_OBJECT_TYPE(webrtcbin_));
        hook_ = g_signal_add_emission_hook(hookSignal_, 0, &WebRTCIceConfigurationOnWebrtcbin::recordTurnServer,
                                           &turnServers_, nullptr);
    }
    void TearDown() override {
        if (hook_ != 0) g_signal_remove_emission_hook(hookSignal_, hook_);
        if (webrtcbin_) gst_object_unref(webrtcbin_);
    }

    // webrtcbin keeps its TURN servers to itself: the hook sees each one it is given.
    static gboolean recordTurnServer(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        if (count >= 2) static_cast<std::vector<std::string>*>(data)->emplace_back(g_value_get_string(&values[1]));
        return TRUE;
    }

    template <class T>
    T property(const char* name) {
        T value{};
        g_object_get(webrtcbin_, name, &value, nullptr);
        return value;
    }

    testing::TemporaryHome home_;
    GstElement* webrtcbin_ = nullptr;
    guint hookSignal_ = 0;
    gulong hook_ = 0;
    std::vector<std::string> turnServers_;
};

TEST_F(WebRTCIceConfigurationOnWebrtcbin, PropertiesReadBack) {
    const auto configuration = WebRTCIceConfiguration::make({kStun, kTurn}, true);
    EXPECT_TRUE(configuration.apply(webrtcbin_));

    EXPECT_EQ(property<int>("bundle-policy"), GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE);
    EXPECT_EQ(property<int>("ice-transport-policy"), GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY);
    gchar* stun = property<gchar*>("stun-server");
    ASSERT_NE(stun, nullptr);
    EXPECT_STREQ(stun, "stun://stun.example.org:3478");
    g_free(stun);
    EXPECT_EQ(turnServers_, configuration.webrtcbinTurnServers());
    EXPECT_EQ(turnServers_.size(), 2u);
}

TEST_F(WebRTCIceConfigurationOnWebrtcbin, AllPathsAndNoServers) {
    EXPECT_TRUE(WebRTCIceConfiguration::make({}, false).apply(webrtcbin_));
    EXPECT_EQ(property<int>("bundle-policy"), GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE);
    EXPECT_EQ(property<int>("ice-transport-policy"), GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL);
    gchar* stun = property<gchar*>("stun-server");
    EXPECT_EQ(stun, nullptr);
    g_free(stun);
    EXPECT_TRUE(turnServers_.empty());
}

TEST_F(WebRTCIceConfigurationOnWebrtcbin, RefusedTurnServerIsReported) {
    // webrtcbin knows no "transport=tls"; the server that follows is still added.
    WebRTCIceConfiguration configuration;
    configuration.iceServers = {{{"turn:t.example:3478?transport=tls", "turn:t.example:3478"}, "u", "c"}};
    EXPECT_FALSE(configuration.apply(webrtcbin_));
    EXPECT_EQ(turnServers_.size(), 2u);
}

}  // namespace
}  // namespace lumorra::webrtc
