#include "rtc/RtcSdpSections.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc::rtc {
namespace {

const std::string kHead = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
const std::string kAudio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n";
const std::string kVideo = "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\n";
const std::string kData = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n";

TEST(RtcSdpSections, MediaKindsInOrder) {
    EXPECT_EQ(sdpMediaKinds(kHead + kVideo + kData + kAudio),
              (std::vector<std::string>{"video", "application", "audio"}));
    EXPECT_EQ(sdpMediaKinds("v=0\nm=video 9 RTP/AVP 96\n"), std::vector<std::string>{"video"});
    EXPECT_TRUE(sdpMediaKinds(kHead).empty());
}

TEST(RtcSdpSections, SsrcKindsFollowTheirMediaLine) {
    const std::string sdp = kHead + "a=ssrc:1 cname:session\r\n" + kVideo + "a=ssrc:3735928559 cname:x\r\n" +
                            "a=ssrc:3735928559 msid:a b\r\na=ssrc-group:FID 5 6\r\n" + kAudio +
                            "a=ssrc:42 cname:y\r\na=ssrc:notanumber cname:z\r\n" + kData;
    EXPECT_EQ(sdpSsrcKinds(sdp), (std::map<std::uint32_t, std::string>{{3735928559u, "video"}, {42u, "audio"}}));
    EXPECT_TRUE(sdpSsrcKinds("a=ssrc:99999999999 cname:x\nm=video 9 RTP/AVP 96\na=ssrc:99999999999 c\n").empty());
}

TEST(RtcSdpSections, OneMediaLinePerTransceiver) {
    struct Case {
        std::string sdp;
        std::size_t transceivers;
        bool expected;
    };
    const Case cases[] = {
        {kHead + kData, 0, true},
        {kHead + kVideo + kAudio + kData, 2, true},
        {kHead + kAudio + kData, 2, false},  // the video transceiver was left out
        {kHead + kVideo + kAudio, 1, false},
        {kHead, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sdpHasMediaLinePerTransceiver(c.sdp, c.transceivers), c.expected) << c.sdp;
}

TEST(RtcSdpSections, H264FormatsWithoutAProfileGetOneAndOthersStayAsTheyAre) {
    const std::string rtx = "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n";
    struct Case {
        const char* name;
        std::string sdp;
        std::string expected;
    };
    const Case cases[] = {
        {"an fmtp without a profile", kVideo + "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n" + rtx,
         kVideo + "a=rtpmap:96 H264/90000\r\n"
                  "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f;level-asymmetry-allowed=1\r\n" + rtx},
        {"no fmtp at all, bare line feeds", "m=video 9 RTP/AVP 96\na=rtpmap:96 h264/90000\na=mid:1\n",
         "m=video 9 RTP/AVP 96\na=rtpmap:96 h264/90000\na=fmtp:96 level-asymmetry-allowed=1;profile-level-id=42e01f\n"
         "a=mid:1\n"},
        {"a profile already named",
         kVideo + "a=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=640c1f;packetization-mode=1\r\n",
         kVideo + "a=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=640c1f;packetization-mode=1\r\n"},
        {"no H.264", kHead + kAudio + "a=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 minptime=10\r\n" + kData,
         kHead + kAudio + "a=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 minptime=10\r\n" + kData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdpWithH264ProfileLevel(c.sdp, "42e01f"), c.expected);
    }
}

TEST(RtcSdpSections, FreshIceCredentialsReplaceEveryMediaLinesAndKeepTheLineBreaks) {
    const std::string sdp = kHead + kVideo + "a=ice-ufrag:old1\r\na=ice-pwd:oldoldoldoldoldoldoldold\r\n" + kData +
                            "a=ice-ufrag:old1\na=ice-pwd:oldoldoldoldoldoldoldold";
    const std::string fresh = sdpWithIceCredentials(sdp, "new2", "newnewnewnewnewnewnewnew");
    EXPECT_EQ(fresh, kHead + kVideo + "a=ice-ufrag:new2\r\na=ice-pwd:newnewnewnewnewnewnewnew\r\n" + kData +
                         "a=ice-ufrag:new2\na=ice-pwd:newnewnewnewnewnewnewnew");
    EXPECT_EQ(sdpIceCredentials(fresh), (std::vector<std::string>{"a=ice-pwd:newnewnewnewnewnewnewnew",
                                                                  "a=ice-pwd:newnewnewnewnewnewnewnew",
                                                                  "a=ice-ufrag:new2", "a=ice-ufrag:new2"}));
    EXPECT_EQ(sdpWithIceCredentials(kHead + kAudio, "new2", "newnewnewnewnewnewnewnew"), kHead + kAudio);
}

TEST(RtcSdpSections, SessionIdIsTheOriginsSecondField) {
    EXPECT_EQ(sdpSessionId(kHead + kAudio), "1");
    EXPECT_EQ(sdpSessionId("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"), "4611731400430051336");
    EXPECT_EQ(sdpSessionId(kAudio), "");
}

// Data lines get the size after their port line unless they name one; other lines and line breaks stay.
TEST(RtcSdpSections, DataLinesAnnounceTheirMessageSizeOnce) {
    const std::string data = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=sctp-port:5000\r\n";
    EXPECT_EQ(sdpWithMaxMessageSize(kHead + kAudio + data + "a=setup:actpass\r\n", 262'144),
              kHead + kAudio + data + "a=max-message-size:262144\r\na=setup:actpass\r\n");
    const std::string sized = kHead + data + "a=max-message-size:1024\r\n";
    EXPECT_EQ(sdpWithMaxMessageSize(sized, 262'144), sized);
    EXPECT_EQ(sdpWithMaxMessageSize(kHead + "m=application 9 X\na=sctp-port:5000", 7),
              kHead + "m=application 9 X\na=sctp-port:5000\r\na=max-message-size:7\n");
    EXPECT_EQ(sdpWithMaxMessageSize(kHead + kAudio + "a=sctp-port:5000\r\n", 7), kHead + kAudio + "a=sctp-port:5000\r\n");
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
