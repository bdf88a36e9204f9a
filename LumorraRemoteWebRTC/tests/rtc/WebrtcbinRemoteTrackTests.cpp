#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/testing/decoder/ScriptedVideoDecoder.h"
#include "rtc/WebrtcbinRemoteTrack.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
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

// Whether an RTP packet is lost on the way to the track; asked of every packet, in order, on the
// sender's streaming thread.
using Loss = std::function<bool(GstBuffer*)>;

GstPadProbeReturn loseBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    return buffer && (*static_cast<Loss*>(data))(buffer) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// The payloader's caps without the parameter sets, as webrtcbin's caps from a description come: only
// the stream carries them, and the depayloader has none of its own to put back.
GstPadProbeReturn forgetParameterSets(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstCaps* bare = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(bare); ++i)
        gst_structure_remove_field(gst_caps_get_structure(bare, i), "sprop-parameter-sets");
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(bare);
    gst_caps_unref(bare);
    return GST_PAD_PROBE_OK;
}

// A live H.264 RTP stream standing in for webrtcbin's source pad, with a track decoding it: through
// `decoders` when given, else through its own GStreamer branch.
struct PlayingTrack {
    explicit PlayingTrack(std::shared_ptr<VideoDecoderFactory> decoders = nullptr,
                          const std::string& encoder = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10",
                          const std::string& size = "width=64,height=48", Loss loss = {})
        : loss(std::move(loss)) {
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
        if (this->loss) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &loseBuffer, &this->loss, nullptr);
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &forgetParameterSets, nullptr, nullptr);
        }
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

    Loss loss;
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

// Whether the decoder can start at an access unit: a key frame whose parameter sets come before its first
// slice, which begins at macroblock 0.
bool beginsDecoding(const EncodedImage& image) {
    if (image.frameType != VideoFrameType::key) return false;
    bool sps = false, pps = false;
    const std::uint8_t* b = image.bytes.data();
    for (std::size_t i = 0; i + 4 < image.bytes.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const int type = b[i + 3] & 0x1f;
        if (type == 7) sps = true;
        if (type == 8) pps = true;
        if (type == 1 || type == 5) return sps && pps && (b[i + 4] & 0x80);
        i += 3;
    }
    return false;
}

// What one RTP packet of H.264 carries, as far as losing it goes.
struct Packet {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    bool opensSlice = false;  // a slice, or the first fragment of one
    // Where it comes in the stream: its frame, counted from 0, and the slices of that frame opened before it.
    int frame = 0;
    int slicesBefore = 0;
};

Packet packetOf(GstBuffer* buffer) {
    Packet packet;
    packet.pts = GST_BUFFER_PTS(buffer);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return packet;
    const auto* payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
    const guint size = gst_rtp_buffer_get_payload_len(&rtp);
    if (size >= 1) {
        const int type = payload[0] & 0x1f;
        const bool fragmentStart = type == 28 && size >= 2 && (payload[1] & 0x80);
        const int inner = fragmentStart ? (payload[1] & 0x1f) : type;
        packet.opensSlice = (type != 28 || fragmentStart) && (inner == 1 || inner == 5);
    }
    gst_rtp_buffer_unmap(&rtp);
    return packet;
}

struct LossCase {
    const char* name;
    std::function<bool(const Packet&)> lost;

    friend void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }
};

class WebrtcbinRemoteTrackLoss : public ::testing::TestWithParam<LossCase> {};

// What the track cannot decode whole never reaches the decoder: after packets are lost (at the very
// start, where no gap shows, or mid-stream) the next unit it gets is a key frame it can start from, which
// the track asks the sender for (the encoder makes none of its own here).
TEST_P(WebrtcbinRemoteTrackLoss, AfterLostPacketsTheDecoderGetsNothingUntilAKeyFrameTheTrackAskedFor) {
    std::mutex mutex;
    std::optional<std::uint32_t> lostAt;  // the frame lost, on the track's 90 kHz clock
    Packet previous;
    previous.frame = -1;
    Loss loss = [&](GstBuffer* buffer) {
        Packet packet = packetOf(buffer);
        std::scoped_lock lock(mutex);
        if (packet.pts == previous.pts) {
            packet.frame = previous.frame;
            packet.slicesBefore = previous.slicesBefore + (previous.opensSlice ? 1 : 0);
        } else {
            packet.frame = previous.frame + 1;
        }
        previous = packet;
        const bool lost = GetParam().lost(packet);
        if (lost) lostAt = static_cast<std::uint32_t>(gst_util_uint64_scale(packet.pts, 90000, GST_SECOND));
        return lost;
    };
    auto decoders = std::make_shared<lumorra::testing::ScriptedVideoDecoderFactory>();
    PlayingTrack playing(decoders,
                         "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=100000 sliced-threads=true "
                         "threads=4",
                         "width=320,height=240", loss);
    const auto lostFrame = [&] {
        std::scoped_lock lock(mutex);
        return lostAt;
    };
    // What the decoder was given from the lost frame on, against the 90 kHz clock's wrap.
    const auto fromLoss = [&] {
        std::vector<EncodedImage> images;
        const auto lost = lostFrame();
        const auto made = decoders->made();
        if (!lost || made.empty()) return images;
        std::scoped_lock lock(made.front()->lock);
        for (const auto& image : made.front()->images)
            if (static_cast<std::int32_t>(image.rtpTimestamp - *lost) >= 0) images.push_back(image);
        return images;
    };
    ASSERT_TRUE(eventually([&] { return fromLoss().size() >= 3; })) << "no key frame came after the loss";
    const auto images = fromLoss();
    EXPECT_NE(images.front().rtpTimestamp, *lostFrame()) << "a unit of the frame that lost packets reached the decoder";
    EXPECT_TRUE(beginsDecoding(images.front()));
    EXPECT_FALSE(playing.failed());
}

INSTANTIATE_TEST_SUITE_P(
    Losses, WebrtcbinRemoteTrackLoss,
    ::testing::Values(
        // At the start no gap shows: the track has seen nothing before.
        LossCase{"TheParameterSetsBeforeTheFirstSlice",
                 [](const Packet& p) { return p.frame == 0 && p.slicesBefore == 0 && !p.opensSlice; }},
        LossCase{"TheFirstSlice", [](const Packet& p) { return p.frame == 0 && p.slicesBefore == 0; }},
        // The depayloader hands the key frame (frame 0) over split at its repeated parameter sets: its
        // first slice still waits for the rest when the gap shows, and the joined unit begins whole at the
        // picture's top, so only the gap tells that a band is missing.
        LossCase{"TheKeyFramesSecondSlice",
                 [](const Packet& p) { return p.frame == 0 && p.slicesBefore == 1 && p.opensSlice; }},
        LossCase{"AWholeFrameMidStream", [](const Packet& p) { return p.frame == 20; }},
        LossCase{"ASliceMidStream",
                 [](const Packet& p) { return p.frame == 20 && p.slicesBefore == 1 && p.opensSlice; }}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumorra::webrtc::rtc
