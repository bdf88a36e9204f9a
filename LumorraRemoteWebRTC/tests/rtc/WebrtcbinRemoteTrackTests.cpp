#include "LumorraCore/testing/Eventually.h"
#include "rtc/WebrtcbinRemoteTrack.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumorra::webrtc::rtc {
namespace {

using lumorra::testing::eventually;

struct CountingRenderer final : RtcVideoRenderer {
    std::atomic<int> frames{0};
    void onFrame(const RtcDecodedVideoFrame&) override { ++frames; }
};

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    ++*static_cast<std::atomic<int>*>(data);
    return GST_PAD_PROBE_OK;
}

// A live H.264 RTP stream standing in for webrtcbin's source pad, with a track decoding it.
struct PlayingTrack {
    PlayingTrack() {
        gst_init(nullptr, nullptr);
        pipeline = gst_parse_launch(
            "videotestsrc is-live=true pattern=ball ! video/x-raw,width=64,height=48,framerate=60/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph264pay config-interval=-1 ! "
            "capsfilter name=rtp caps=\"application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96\"",
            nullptr);
        GstElement* rtp = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
        pad = gst_element_get_static_pad(rtp, "src");
        gst_object_unref(rtp);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &countBuffer, &sent, nullptr);
        track = std::make_shared<WebrtcbinRemoteTrack>(RtcMediaKind::video, "remote-video");
        track->addVideoRenderer(renderer);
        EXPECT_TRUE(track->connect(pipeline, pad));
        children = GST_BIN_NUMCHILDREN(GST_BIN(pipeline));
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~PlayingTrack() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pad);
        gst_object_unref(pipeline);
    }
    bool failed() const {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!error) return false;
        gst_message_unref(error);
        return true;
    }

    GstElement* pipeline = nullptr;
    GstPad* pad = nullptr;
    std::atomic<int> sent{0};
    std::shared_ptr<CountingRenderer> renderer = std::make_shared<CountingRenderer>();
    std::shared_ptr<WebrtcbinRemoteTrack> track;
    gint children = 0;
};

// The track's probes and branch must not outlive it: its branch leaves the playing pipeline, whose
// source goes on without a not-linked error (a dangling probe would be a use after free under ASan).
TEST(WebrtcbinRemoteTrack, ATrackThatGoesWhileItsPipelinePlaysTakesItsBranchWithIt) {
    PlayingTrack playing;
    ASSERT_TRUE(eventually([&] { return playing.renderer->frames.load() >= 3; }));
    EXPECT_GE(playing.track->counters().framesDecoded, 1u);

    playing.track.reset();
    ASSERT_TRUE(eventually([&] { return GST_BIN_NUMCHILDREN(GST_BIN(playing.pipeline)) == playing.children - 1; }));
    const int framesAtRemoval = playing.renderer->frames.load();
    const int sentAtRemoval = playing.sent.load();
    ASSERT_TRUE(eventually([&] { return playing.sent.load() >= sentAtRemoval + 20; }));
    EXPECT_EQ(playing.renderer->frames.load(), framesAtRemoval);
    EXPECT_FALSE(playing.failed());
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
