#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/audio/WebRTCAudioReceiver.h"
#include "LumorraRemoteWebRTC/audio/WebRTCSystemAudioSource.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticConversion.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "rtc/WebrtcbinPeerConnection.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"
#include "tests/support/FrameFeeder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::webrtc::rtc {
namespace {

using lumorra::testing::eventually;
using testing::FrameCounter;
using testing::FrameFeeder;
using testing::RtcLoopbackPair;
using Direction = RtcTransceiverDirection;

// A 440 Hz tone, 480 mono samples every 10 ms, into the audio device module.
class ToneFeeder {
public:
    explicit ToneFeeder(RtcAudioDeviceModule& module) : module_(module) {}
    ~ToneFeeder() { stop(); }
    void start() {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            std::vector<float> samples(480);
            std::uint64_t n = 0;
            while (!stopping_) {
                for (auto& s : samples) s = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(n++) / 48000.0));
                module_.renderCapturedAudio(samples);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    RtcAudioDeviceModule& module_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct EncoderWatch final : RtcVideoEncoderObserver {
    std::atomic<std::uint64_t> inputs{0}, outputs{0}, keyFrames{0};
    std::atomic<int> width{0};
    void onEncoderInput(std::int64_t, int w, int) override {
        width = w;
        ++inputs;
    }
    void onEncoderOutput(std::int64_t, std::size_t bytes, bool keyFrame) override {
        if (bytes > 0) ++outputs;
        if (keyFrame) ++keyFrames;
    }
};

struct AudioCounter final : RtcAudioRenderer {
    std::atomic<std::uint64_t> buffers{0};
    std::atomic<std::uint64_t> loud{0};
    void onAudio(const RtcAudioBuffer& buffer) override {
        ++buffers;
        if (buffer.format != RtcAudioSampleFormat::float32) return;
        const auto* samples = reinterpret_cast<const float*>(buffer.data.data());
        for (std::size_t i = 0; i < buffer.data.size() / 4; ++i)
            if (std::fabs(samples[i]) > 0.01f) {
                ++loud;
                return;
            }
    }
};

GstElement* elementOf(RtcPeerConnection& connection) {
    return dynamic_cast<WebrtcbinRestartablePeerConnection&>(connection).element();
}

// The first element made by `factory` anywhere in the connection's pipeline.
gst::ObjectPtr<GstElement> findElement(RtcPeerConnection& connection, const char* factory) {
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(elementOf(connection)));
    gst::ObjectPtr<GstObject> owned(pipeline);
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    gst::ObjectPtr<GstElement> found;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(element);
        if (f && g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), factory))
            found.reset(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

std::vector<WebRTCStatistic> statistics(RtcPeerConnection& connection) {
    return makeStatistics(RtcLoopbackPair::awaitStatistics(connection));
}

std::optional<double> number(const std::vector<WebRTCStatistic>& report, const std::string& type,
                             const std::string& kind, const std::string& member) {
    for (const auto& entry : report) {
        if (entry.type != type) continue;
        const auto k = entry.values.find("kind");
        if (!kind.empty() && (k == entry.values.end() || k->second.string() != kind)) continue;
        if (const auto v = entry.values.find(member); v != entry.values.end())
            if (auto n = v->second.number()) return n;
    }
    return std::nullopt;
}

const WebRTCStatistic* entryOfType(const std::vector<WebRTCStatistic>& report, const std::string& type) {
    for (const auto& entry : report)
        if (entry.type == type) return &entry;
    return nullptr;
}

// A started pair whose offerer sends screen video (and optionally system audio) one way.
struct MediaPair {
    RtcLoopbackPair pair;
    std::shared_ptr<RtcVideoSource> source = pair.factory().createVideoSource();
    std::shared_ptr<RtcRtpTransceiver> video;
    std::shared_ptr<RtcRtpTransceiver> audio;
    std::shared_ptr<RtcDataChannel> channel;
    FrameFeeder feeder{*source, 640, 360};

    explicit MediaPair(bool withAudio, std::function<void(MediaPair&)> beforeOffer = nullptr) {
        EXPECT_TRUE(pair.start());
        video = pair.offerer().addTransceiver(pair.factory().createVideoTrack(source, "screen"), Direction::sendOnly);
        EXPECT_TRUE(video);
        if (withAudio) {
            EXPECT_EQ(pair.factory().audioDeviceModule()->setManualRenderingMode(true), 0);
            audio = pair.offerer().addTransceiver(pair.factory().createAudioTrack("system-audio"), Direction::sendOnly);
            EXPECT_TRUE(audio);
        }
        channel = pair.offerer().createDataChannel("control", {}, {});
        if (beforeOffer) beforeOffer(*this);
        feeder.start();
        EXPECT_EQ(pair.negotiate(), std::nullopt);
    }
};

// System audio as capture hands it over: 480-sample float buffers of a 440 Hz tone pushed into the source.
class CapturePusher {
public:
    explicit CapturePusher(WebRTCSystemAudioSource& source) : source_(source) {}
    ~CapturePusher() { stop(); }
    void start() {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            std::vector<float> samples(480);
            std::uint64_t n = 0;
            while (!stopping_) {
                for (auto& s : samples) s = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(n++) / 48000.0));
                RtcAudioBuffer buffer;
                buffer.frames = samples.size();
                buffer.data = {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(float)};
                source_.push(buffer);
                pushed_ += samples.size();
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::int64_t pushed() const { return pushed_; }

private:
    WebRTCSystemAudioSource& source_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> pushed_{0};
    std::thread thread_;
};

TEST(WebrtcbinMedia, SystemAudioPushedIntoTheSourceReachesTheRemoteReceiver) {
    std::mutex linesLock;
    std::vector<std::string> lines;
    auto log = [&](std::string_view line) {
        std::scoped_lock lock(linesLock);
        lines.emplace_back(line);
    };
    auto source = std::make_shared<WebRTCSystemAudioSource>(log);
    auto receiver = std::make_shared<WebRTCAudioReceiver>(log);
    CapturePusher capture(*source);
    {
        MediaPair media(true, [&](MediaPair& m) { m.pair.factory().audioDeviceModule()->setObserver(source); });
        capture.start();
        auto remoteAudio = media.pair.waitForTrack(media.pair.answererPeer(), RtcMediaKind::audio);
        ASSERT_TRUE(remoteAudio);
        ASSERT_TRUE(remoteAudio->receiver()->track()->addAudioRenderer(receiver));
        ASSERT_TRUE(eventually([&] { return receiver->received().nonSilentFrames >= 48'000; }));
        EXPECT_NE(source->sourceNode(), nullptr);
        capture.stop();
        // Every pushed frame was counted: the ring was enabled throughout.
        EXPECT_EQ(source->buffer().written().frames, capture.pushed());
        EXPECT_EQ(source->buffer().written().nonSilentFrames, capture.pushed());
    }
    // The pair is gone: the engine stopped and released its node.
    EXPECT_EQ(source->sourceNode(), nullptr);
    EXPECT_FALSE(source->buffer().enabled());
    std::scoped_lock lock(linesLock);
    EXPECT_EQ(lines, (std::vector<std::string>{"audio source engine starting", "remote audio decoded non-silent samples",
                                               "audio source engine stopped"}));
}

TEST(WebrtcbinMedia, VideoAndOpusFlowOneWayAndANewSizeNeedsNoRenegotiation) {
    auto watch = std::make_shared<EncoderWatch>();
    MediaPair media(true, [&](MediaPair& m) { m.video->sender()->setEncoderObserver(watch); });
    ToneFeeder tone(*media.pair.factory().audioDeviceModule());
    tone.start();
    auto remoteVideo = media.pair.waitForTrack(media.pair.answererPeer(), RtcMediaKind::video);
    auto remoteAudio = media.pair.waitForTrack(media.pair.answererPeer(), RtcMediaKind::audio);
    ASSERT_TRUE(remoteVideo && remoteAudio);
    auto frames = std::make_shared<FrameCounter>();
    auto sound = std::make_shared<AudioCounter>();
    ASSERT_TRUE(remoteVideo->receiver()->track()->addVideoRenderer(frames));
    ASSERT_TRUE(remoteAudio->receiver()->track()->addAudioRenderer(sound));
    EXPECT_FALSE(remoteVideo->receiver()->track()->addAudioRenderer(sound)) << "a video track takes no audio renderer";

    ASSERT_TRUE(eventually([&] { return frames->frames >= 30 && sound->loud >= 20; }));
    EXPECT_EQ(frames->width, 640);
    EXPECT_EQ(frames->height, 360);
    EXPECT_TRUE(media.video->mid().has_value());
    EXPECT_EQ(media.video->direction(), Direction::sendOnly);
    EXPECT_EQ(remoteVideo->direction(), Direction::recvOnly);

    EXPECT_GE(watch->inputs, watch->outputs.load());
    EXPECT_GT(watch->outputs, 0u);
    EXPECT_GT(watch->keyFrames, 0u);
    EXPECT_EQ(watch->width, 640);

    // A new size, and then I420 in place of BGRA, go through without a new offer.
    const int negotiations = media.pair.negotiationsNeeded(media.pair.offererPeer());
    media.feeder.resize(1280, 720);
    ASSERT_TRUE(eventually([&] { return frames->width == 1280 && frames->height == 720; }));
    media.feeder.resize(320, 240, RtcPixelFormat::i420);
    ASSERT_TRUE(eventually([&] { return frames->width == 320 && frames->height == 240; }));
    const std::uint64_t seen = frames->frames;
    ASSERT_TRUE(eventually([&] { return frames->frames >= seen + 10; }));
    EXPECT_EQ(media.pair.negotiationsNeeded(media.pair.offererPeer()), negotiations);
    EXPECT_EQ(media.pair.offerer().signalingState(), RtcSignalingState::stable);

    // A disabled remote track delivers nothing; the audio device module's playout switch stops audio.
    remoteAudio->receiver()->track()->setEnabled(false);
    EXPECT_EQ(media.pair.factory().audioDeviceModule()->stopPlayout(), 0);
    EXPECT_EQ(media.pair.factory().audioDeviceModule()->initPlayout(), 0);
    EXPECT_EQ(media.pair.factory().audioDeviceModule()->startPlayout(), 0);
    remoteAudio->receiver()->track()->setEnabled(true);
    const std::uint64_t heard = sound->buffers;
    EXPECT_TRUE(eventually([&] { return sound->buffers > heard + 10; }));
}

TEST(WebrtcbinMedia, StatisticsCarryTheMembersWebrtcbinLacks) {
    MediaPair media(true);
    ToneFeeder tone(*media.pair.factory().audioDeviceModule());
    tone.start();
    auto remoteVideo = media.pair.waitForTrack(media.pair.answererPeer(), RtcMediaKind::video);
    ASSERT_TRUE(remoteVideo);
    auto frames = std::make_shared<FrameCounter>();
    remoteVideo->receiver()->track()->addVideoRenderer(frames);
    ASSERT_TRUE(eventually([&] { return frames->frames >= 90; }));
    auto videoNumber = [&](RtcPeerConnection& c, const char* type, const char* member) {
        return number(statistics(c), type, "video", member).value_or(-1);
    };
    const double framesPerSecond = videoNumber(media.pair.offerer(), "outbound-rtp", "framesPerSecond");
    media.feeder.stop();
    const auto pushed = static_cast<double>(media.feeder.pushed());

    // The send line holds one frame and drops the older one while the encoder is behind, as it is on a busy
    // machine, so the counts are held to each other, not to the frames pushed. Frames may still be on their
    // way: each count is read on its own, after the one downstream of it, so the later count has seen every
    // frame the earlier one has.
    const double rendered = static_cast<double>(frames->frames);
    const double decoded = videoNumber(media.pair.answerer(), "inbound-rtp", "framesDecoded");
    const double arrived = videoNumber(media.pair.answerer(), "inbound-rtp", "framesReceived");
    const auto sent = statistics(media.pair.offerer());
    const double framesSent = number(sent, "outbound-rtp", "video", "framesSent").value_or(-1);
    const double encoded = videoNumber(media.pair.offerer(), "outbound-rtp", "framesEncoded");
    const auto received = statistics(media.pair.answerer());
    EXPECT_GE(rendered, 90);
    EXPECT_GE(decoded, rendered);
    EXPECT_GE(arrived, decoded);
    EXPECT_GE(framesSent, arrived);
    EXPECT_GE(encoded, decoded);
    EXPECT_LE(encoded, pushed);

    EXPECT_GT(framesPerSecond, 0) << "frames encoded in the last second";
    EXPECT_GT(number(sent, "outbound-rtp", "video", "totalEncodeTime").value_or(0), 0);
    EXPECT_EQ(number(sent, "outbound-rtp", "video", "frameWidth"), 640);
    EXPECT_EQ(number(sent, "outbound-rtp", "video", "frameHeight"), 360);
    EXPECT_TRUE(number(sent, "outbound-rtp", "audio", "packetsSent")) << "the audio stream keeps its own kind";
    const WebRTCStatistic* pairEntry = entryOfType(sent, "candidate-pair");
    ASSERT_TRUE(pairEntry);
    EXPECT_EQ(pairEntry->values.at("nominated").boolean(), true);
    EXPECT_EQ(pairEntry->values.at("state").string(), "succeeded");
    EXPECT_GT(pairEntry->values.at("availableOutgoingBitrate").number().value_or(0), 0);
    EXPECT_GT(pairEntry->timestampUs, 1e6) << "microseconds";

    EXPECT_GT(number(received, "transport", "", "bytesReceived").value_or(0), 0);
    EXPECT_TRUE(number(received, "inbound-rtp", "video", "totalDecodeTime").value_or(0) > 0);
    EXPECT_TRUE(number(received, "inbound-rtp", "video", "framesDropped"));
    for (const auto& entry : received)
        for (const auto& [name, value] : entry.values) EXPECT_EQ(name.find('-'), std::string::npos) << name;

    // The sender's RTCP round trip appears on its pair once a receiver report came back.
    EXPECT_TRUE(eventually([&] {
        const auto report = statistics(media.pair.offerer());
        const auto* p = entryOfType(report, "candidate-pair");
        return p && p->values.contains("currentRoundTripTime");
    }));
}

TEST(WebrtcbinMedia, TransportBytesGrowWhileOnlyADataChannelCarriesTraffic) {
    RtcLoopbackPair pair;
    ASSERT_TRUE(pair.start());
    auto recorder = std::make_shared<testing::RtcChannelRecorder>(false);
    auto local = pair.offerer().createDataChannel("data", {}, recorder);
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    ASSERT_TRUE(recorder->waitForState(RtcDataChannelState::open));
    auto sentOf = [&](const char* member) {
        return number(statistics(pair.offerer()), "transport", "", member).value_or(-1);
    };
    const double sentBefore = sentOf("bytesSent");
    const double receivedBefore = sentOf("bytesReceived");
    ASSERT_GT(sentBefore, 0);
    const std::vector<std::uint8_t> message(10'000, 7);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(local->sendData(message));
    EXPECT_TRUE(eventually([&] { return sentOf("bytesSent") >= sentBefore + 200'000; }));
    EXPECT_GT(sentOf("bytesReceived"), receivedBefore) << "the acknowledgements come back";
}

std::int64_t x264Bitrate(RtcPeerConnection& connection) {
    auto encoder = findElement(connection, "x264enc");
    guint kbps = 0;
    if (encoder) g_object_get(encoder.get(), "bitrate", &kbps, nullptr);
    return static_cast<std::int64_t>(kbps) * 1000;
}

TEST(WebrtcbinMedia, TheMaximumBitrateAndTheRateEstimateSetTheEncoderTarget) {
    MediaPair media(false);
    ASSERT_TRUE(findElement(media.pair.offerer(), "x264enc")) << "the H.264 encoder is x264enc here";
    auto sender = media.video->sender();
    media.pair.offerer().setBitrateBounds(300'000, 2'000'000, 16'000'000);
    RtcRtpParameters parameters = sender->parameters();
    ASSERT_EQ(parameters.encodings.size(), 1u);
    parameters.encodings[0].maxBitrateBps = 2'000'000;
    parameters.encodings[0].minBitrateBps = 300'000;
    parameters.encodings[0].bitratePriority = 2.0;
    parameters.encodings[0].networkPriority = RtcPriority::high;
    parameters.degradationPreference = RtcDegradationPreference::maintainFramerate;
    ASSERT_TRUE(sender->setParameters(parameters));
    EXPECT_EQ(sender->parameters(), parameters) << "what is not applied is kept and read back";
    EXPECT_LE(x264Bitrate(media.pair.offerer()), 2'000'000);
    parameters.encodings[0].maxBitrateBps = 500'000;
    ASSERT_TRUE(sender->setParameters(parameters));
    EXPECT_EQ(sender->encoderTargetBps(), 500'000);
    EXPECT_EQ(x264Bitrate(media.pair.offerer()), 500'000);

    RtcRtpParameters bad = parameters;
    bad.encodings.push_back(bad.encodings[0]);
    EXPECT_FALSE(sender->setParameters(bad));
    bad = parameters;
    bad.encodings[0].scaleResolutionDownBy = 0.5;
    EXPECT_FALSE(sender->setParameters(bad));
    EXPECT_EQ(sender->parameters(), parameters) << "a refusal changes nothing";

    // Scale-down and the maximum frame rate act on the branch.
    parameters.encodings[0].scaleResolutionDownBy = 2.0;
    parameters.encodings[0].maxFramerate = 10;
    ASSERT_TRUE(sender->setParameters(parameters));
    auto videoNumber = [&](const char* member) {
        return number(statistics(media.pair.offerer()), "outbound-rtp", "video", member).value_or(-1);
    };
    EXPECT_TRUE(eventually([&] { return videoNumber("frameWidth") == 320 && videoNumber("frameHeight") == 180; }));
    EXPECT_TRUE(eventually([&] { const double fps = videoNumber("framesPerSecond"); return fps > 0 && fps <= 11; }));
    parameters.encodings[0].scaleResolutionDownBy.reset();
    parameters.encodings[0].maxFramerate.reset();

    // Without a maximum the estimate alone sets the target: drop a fifth of the RTP packets and it falls.
    parameters.encodings[0].maxBitrateBps.reset();
    ASSERT_TRUE(sender->setParameters(parameters));
    gst::ObjectPtr<GstPad> sink(gst_element_get_static_pad(elementOf(media.pair.offerer()), "sink_0"));
    ASSERT_TRUE(sink);
    static std::atomic<bool> dropping{false};
    static std::atomic<std::uint64_t> seen{0};
    dropping = true;
    const gulong probe = gst_pad_add_probe(
        sink.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer) {
            return dropping && (seen++ % 5 == 0) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    const std::int64_t before = *media.pair.offerer().rateEstimateBps();
    ASSERT_TRUE(eventually([&] { return *media.pair.offerer().rateEstimateBps() < before * 0.8; }));
    EXPECT_EQ(sender->encoderTargetBps(), media.pair.offerer().rateEstimateBps());
    dropping = false;
    const std::int64_t low = *media.pair.offerer().rateEstimateBps();
    EXPECT_TRUE(eventually([&] { return *media.pair.offerer().rateEstimateBps() > low * 1.2; }));
    EXPECT_GT(x264Bitrate(media.pair.offerer()), low);
    gst_pad_remove_probe(sink.get(), probe);
}

RtcCodecCapability codec(const char* name, std::map<std::string, std::string> parameters = {}) {
    return {RtcMediaKind::video, name, 90000, std::nullopt, std::move(parameters)};
}

// The codec names of the offer's video line, in payload order.
std::vector<std::string> offeredVideoCodecs(const std::string& sdp) {
    std::vector<std::string> payloads;
    std::map<std::string, std::string> names;
    std::istringstream in(sdp);
    std::string line;
    bool video = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("m=")) {
            video = line.starts_with("m=video");
            if (video) {
                std::istringstream words(line);
                std::string word;
                for (int i = 0; words >> word; ++i)
                    if (i >= 3) payloads.push_back(word);
            }
        } else if (video && line.starts_with("a=rtpmap:")) {
            const auto space = line.find(' ');
            names[line.substr(9, space - 9)] = line.substr(space + 1, line.find('/') - space - 1);
        }
    }
    std::vector<std::string> codecs;
    for (const auto& p : payloads) codecs.push_back(names[p]);
    return codecs;
}

TEST(WebrtcbinMedia, CodecPreferencesOrderTheVideoLineAndRefuseWhatThePayloaderCannotMake) {
    std::string error;
    MediaPair media(false, [&](MediaPair& m) {
        auto& transceiver = *m.video;
        EXPECT_FALSE(transceiver.setCodecPreferences({codec("H264", {{"profile-level-id", "f4001f"}})}, &error));
        EXPECT_NE(error.find("profile-level-id f4001f"), std::string::npos) << error;
        EXPECT_FALSE(transceiver.setCodecPreferences({codec("AV1")}, &error));
        EXPECT_FALSE(transceiver.setCodecPreferences({{RtcMediaKind::audio, "opus", 48000, 2, {}}}, &error));
        EXPECT_FALSE(transceiver.setCodecPreferences({}, &error));
        EXPECT_TRUE(transceiver.setCodecPreferences({codec("H264", {{"packetization-mode", "1"}}), codec("VP8")}, &error))
            << error;
        EXPECT_EQ(transceiver.codecPreferences().size(), 2u);
    });
    // webrtcbin offers what the send line carries of the preferences: the first.
    const auto codecs = offeredVideoCodecs(media.pair.offerSdp());
    ASSERT_FALSE(codecs.empty()) << media.pair.offerSdp();
    EXPECT_EQ(codecs[0], "H264");
    EXPECT_EQ(media.video->sender()->codecName(), "H264");
    auto remote = media.pair.waitForTrack(media.pair.answererPeer(), RtcMediaKind::video);
    ASSERT_TRUE(remote);
    auto frames = std::make_shared<FrameCounter>();
    remote->receiver()->track()->addVideoRenderer(frames);
    EXPECT_TRUE(eventually([&] { return frames->frames >= 5; }));
    EXPECT_FALSE(media.video->setCodecPreferences({codec("VP8")}, &error)) << "media has flowed";
}

TEST(WebrtcbinMedia, VP8FirstBuildsAVP8Line) {
    MediaPair media(false, [](MediaPair& m) {
        std::string error;
        EXPECT_TRUE(m.video->setCodecPreferences({codec("VP8"), codec("H264")}, &error)) << error;
    });
    EXPECT_EQ(offeredVideoCodecs(media.pair.offerSdp()).front(), "VP8");
    EXPECT_EQ(media.video->sender()->codecName(), "VP8");
    auto remote = media.pair.waitForTrack(media.pair.answererPeer(), RtcMediaKind::video);
    ASSERT_TRUE(remote);
    auto frames = std::make_shared<FrameCounter>();
    remote->receiver()->track()->addVideoRenderer(frames);
    EXPECT_TRUE(eventually([&] { return frames->frames >= 5; }));
}

TEST(WebrtcbinMedia, TransceiversOfAKindAndTheirDirections) {
    RtcLoopbackPair pair;
    auto& factory = pair.factory();
    EXPECT_FALSE(factory.senderCapabilities(RtcMediaKind::video).empty());
    EXPECT_EQ(factory.senderCapabilities(RtcMediaKind::video).front().name, "H264");
    EXPECT_EQ(factory.receiverCapabilities(RtcMediaKind::audio).front().name, "opus");
    auto video = pair.offerer().addTransceiver(RtcMediaKind::video, Direction::recvOnly);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->mediaKind(), RtcMediaKind::video);
    EXPECT_EQ(video->direction(), Direction::recvOnly);
    EXPECT_EQ(video->sender()->track(), nullptr);
    ASSERT_TRUE(video->receiver()->track());
    EXPECT_EQ(video->receiver()->track()->kind(), RtcMediaKind::video);
    std::string error;
    for (const Direction d : {Direction::inactive, Direction::sendRecv, Direction::recvOnly}) {
        EXPECT_TRUE(video->setDirection(d, &error)) << error;
        EXPECT_EQ(video->direction(), d);
    }
    EXPECT_EQ(video->mid(), std::nullopt);
    EXPECT_EQ(pair.offerer().transceivers().size(), 1u);
    EXPECT_EQ(pair.offerer().addTransceiver(nullptr, Direction::sendOnly), nullptr);
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
