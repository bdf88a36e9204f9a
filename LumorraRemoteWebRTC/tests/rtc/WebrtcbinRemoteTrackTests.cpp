#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/testing/decoder/ScriptedVideoDecoder.h"
#include "rtc/WebrtcbinRemoteTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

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

// A live H.264 RTP stream standing in for webrtcbin's source pad, with a track decoding it: through
// `decoders` when given, else through its own GStreamer branch.
struct PlayingTrack {
    explicit PlayingTrack(std::shared_ptr<VideoDecoderFactory> decoders = nullptr,
                          const std::string& encoder = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10",
                          const std::string& size = "width=64,height=48") {
        gst_init(nullptr, nullptr);
        const std::string description =
            "videotestsrc is-live=true pattern=ball ! video/x-raw," + size + ",framerate=60/1 ! " + encoder +
            " ! rtph264pay config-interval=-1 ! "
            "capsfilter name=rtp caps=\"application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96\"";
        pipeline = gst_parse_launch(description.c_str(), nullptr);
        GstElement* rtp = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
        pad = gst_element_get_static_pad(rtp, "src");
        gst_object_unref(rtp);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &countBuffer, &sent, nullptr);
        track = std::make_shared<WebrtcbinRemoteTrack>(RtcMediaKind::video, "remote-video");
        track->addVideoRenderer(renderer);
        if (decoders) track->setVideoDecoders(std::move(decoders));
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

// The first macroblock of each slice in an access unit, in order.
std::vector<unsigned> sliceStarts(const EncodedBytes& unit) {
    std::vector<unsigned> starts;
    const std::uint8_t* b = unit.data();
    for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const int type = b[i + 3] & 0x1f;
        if (type == 1 || type == 5) {
            // first_mb_in_slice opens the slice header, Exp-Golomb coded: a leading 1 bit is macroblock 0.
            starts.push_back((b[i + 4] & 0x80) ? 0u : 1u);
        }
        i += 3;
    }
    return starts;
}

// rtph264pay with config-interval -1 repeats the parameter sets before every IDR slice, and the
// depayloader begins an access unit at each: a key frame of several slices comes out as as many buffers.
// The decoder must get it as one picture: each unit it is given begins at macroblock 0 and holds no
// other slice that does.
TEST(WebrtcbinRemoteTrack, AKeyFrameTheDepayloaderSplitsAtItsParametersReachesTheDecoderAsOnePicture) {
    auto decoders = std::make_shared<lumorra::testing::ScriptedVideoDecoderFactory>();
    PlayingTrack playing(decoders,
                         "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=5 sliced-threads=true threads=4",
                         "width=320,height=240");
    const auto images = [&] {
        const auto made = decoders->made();
        if (made.empty()) return std::vector<EncodedImage>{};
        std::scoped_lock lock(made.front()->lock);
        return made.front()->images;
    };
    // Three key frames at least.
    ASSERT_TRUE(eventually([&] { return images().size() >= 12; }));
    std::size_t keyFrames = 0;
    for (const auto& image : images()) {
        const auto starts = sliceStarts(image.bytes);
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.front(), 0u);
        EXPECT_EQ(std::count(starts.begin(), starts.end(), 0u), 1);
        if (image.frameType == VideoFrameType::key) {
            ++keyFrames;
            EXPECT_GE(starts.size(), 2u) << "the key frame came whole: nothing was split to join";
        }
    }
    EXPECT_GE(keyFrames, 2u);
    EXPECT_FALSE(playing.failed());
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
