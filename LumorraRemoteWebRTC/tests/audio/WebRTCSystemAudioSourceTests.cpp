/*
 * Checks the path of audio samples through the ring buffer, the system audio source that fills it,
 * and the receiver for remote audio. The source filters and judges captured buffers, stores them
 * in its ring, and hands them to the engine through a source node that reads the same ring. Engine
 * callbacks switch the ring on and off, so the order of start, stop and push decides what is
 * stored. The ring and the receiver both report evidence as total frames followed by frames from
 * non-silent buffers.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCAudioBuffer.h"
#include "LumorraRemoteWebRTC/audio/WebRTCAudioReceiver.h"
#include "LumorraRemoteWebRTC/audio/WebRTCSystemAudioSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using rtc::RtcAudioBuffer;
using rtc::RtcAudioSampleFormat;

// The buffer is given a pointer and a byte length into the vector, so the samples must stay alive
// until the buffer has been used. A temporary vector in the argument lives to the end of the full
// call expression, which covers a direct push or render. Samples are interleaved, so four values
// in two channels make two frames.
RtcAudioBuffer floatBuffer(const std::vector<float>& samples, int rate = 48000, int channels = 1) {
    RtcAudioBuffer buffer;
    buffer.sampleRate = rate;
    buffer.channels = channels;
    buffer.format = RtcAudioSampleFormat::float32;
    buffer.frames = samples.size() / static_cast<std::size_t>(channels);
    buffer.data = {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(float)};
    return buffer;
}

// Leaves rate and channels at the defaults of the buffer type and sets just the format, the frame
// count and the bytes. The vector must outlive the use of the buffer here too.
RtcAudioBuffer int16Buffer(const std::vector<std::int16_t>& samples) {
    RtcAudioBuffer buffer;
    buffer.format = RtcAudioSampleFormat::int16;
    buffer.frames = samples.size();
    buffer.data = {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(std::int16_t)};
    return buffer;
}

std::vector<float> readAll(WebRTCAudioBuffer& ring, std::size_t n) {
    // Filled with a value that no test writes, so a slot that the read leaves untouched shows up
    // in the comparison.
    std::vector<float> out(n, -7.0f);
    ring.read(out);
    return out;
}

// An engine that records what the source does to it.
class RecordingEngine final : public rtc::RtcAudioEngine {
public:
    bool manual = true;
    std::vector<std::string> calls;
    // Shares ownership of the nodes, as a real graph would, so a node stays alive here until it is
    // detached.
    std::vector<std::shared_ptr<rtc::RtcAudioSourceNode>> attached;

    bool manualRenderingMode() const override { return manual; }
    void attach(std::shared_ptr<rtc::RtcAudioSourceNode> node) override {
        calls.push_back("attach");
        attached.push_back(std::move(node));
    }
    void detach(const std::shared_ptr<rtc::RtcAudioSourceNode>& node) override {
        calls.push_back("detach");
        // Removes by pointer equality, so detaching a node that was not attached changes nothing
        // in the list but is still recorded as a call.
        std::erase(attached, node);
    }
    void connectToMainMixer(const std::shared_ptr<rtc::RtcAudioSourceNode>& node,
                            const rtc::RtcAudioFormat& format) override {
        calls.push_back("connect " + std::to_string(static_cast<int>(format.sampleRate)) + "/" +
                        std::to_string(format.channels));
    }
};

TEST(WebRTCAudioBuffer, KeepsTheNewestSamplesAndReadsZerosPastTheStoredOnes) {
    WebRTCAudioBuffer ring(WebRTCSystemAudioSource::kCapacity);
    std::vector<float> pushed(10'000);
    std::iota(pushed.begin(), pushed.end(), 1.0f);
    ring.write(pushed, true);
    // The totals count all samples offered, including the 4240 that the ring had no room to keep.
    EXPECT_EQ(ring.written(), (WebRTCAudioEvidence{10'000, 10'000}));
    EXPECT_EQ(ring.count(), 5760);
    const auto out = readAll(ring, 5760);
    // The oldest kept sample is 10000 - 5760 + 1 = 4241. Whole numbers of this size are exact in a
    // float, so direct comparison works.
    EXPECT_EQ(out.front(), 10'000.0f - 5760 + 1);
    EXPECT_EQ(out.back(), 10'000.0f);

    // Underflow: the stored samples, then zeros, never stale ones.
    ring.write(std::vector<float>{0.5f, -0.25f}, true);
    EXPECT_EQ(readAll(ring, 4), (std::vector<float>{0.5f, -0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(readAll(ring, 2), (std::vector<float>{0.0f, 0.0f}));

    // Wrap-around keeps order.
    WebRTCAudioBuffer small(3);
    small.write(std::vector<float>{1, 2}, false);
    EXPECT_EQ(readAll(small, 1), std::vector<float>{1});
    // One sample, the 2, is still stored, so these three make four for a capacity of three. The
    // oldest is dropped and 3, 4, 5 remain.
    small.write(std::vector<float>{3, 4, 5}, false);
    EXPECT_EQ(readAll(small, 4), (std::vector<float>{3, 4, 5, 0}));
    EXPECT_EQ(small.written(), (WebRTCAudioEvidence{5, 0}));
}

TEST(WebRTCAudioBuffer, StoresNonFiniteSamplesAsZeroAndIgnoresWritesWhileDisabled) {
    WebRTCAudioBuffer ring(8);
    // The non-silent flag comes from the caller and applies to the whole write, so all four
    // samples count as non-silent although three are stored as zero.
    ring.write(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 0.75f},
               true);
    EXPECT_EQ(readAll(ring, 4), (std::vector<float>{0, 0, 0, 0.75f}));

    ring.write(std::vector<float>{0.5f}, true);
    ring.disableAndEmpty();
    ring.write(std::vector<float>{0.5f, 0.5f}, true);
    EXPECT_EQ(ring.count(), 0);
    // Four samples and then one were counted before the ring was disabled. The two written
    // afterwards add nothing, and emptying the ring does not reset the totals.
    EXPECT_EQ(ring.written(), (WebRTCAudioEvidence{5, 5}));
    EXPECT_EQ(readAll(ring, 1), std::vector<float>{0});
    ring.enableAndEmpty();
    ring.write(std::vector<float>{0.5f}, false);
    EXPECT_EQ(ring.written(), (WebRTCAudioEvidence{6, 5}));
    EXPECT_EQ(readAll(ring, 2), (std::vector<float>{0.5f, 0}));
}

TEST(WebRTCAudioBufferDeathTest, ACapacityOfZeroOrLessStopsTheProcess) {
    // The statement runs in a child process, and the empty pattern accepts whatever that process
    // prints, so only its death is checked.
    EXPECT_DEATH(WebRTCAudioBuffer(0), "");
    EXPECT_DEATH(WebRTCAudioBuffer(-1), "");
}

TEST(WebRTCSystemAudioSource, PushCountsOnlyMonoFloat48kAndJudgesSilenceAboveTheThreshold) {
    struct Case {
        const char* name;
        // The storage comes from the caller because the returned buffer points into it; a vector
        // local to the lambda would be gone before the push.
        RtcAudioBuffer (*make)(std::vector<float>& storage, std::vector<std::int16_t>& ints);
        WebRTCAudioEvidence expected;
    };
    // Silence is judged for a whole buffer: one sample of 0.002 makes all three frames non-silent.
    // The limit itself is still silent, so the comparison with 0.001 is strict. An ignored buffer
    // leaves the totals at zero as well as the ring.
    const Case cases[] = {
        {"loud mono float is stored and non-silent",
         [](std::vector<float>& s, std::vector<std::int16_t>&) { s = {0, 0.002f, 0}; return floatBuffer(s); },
         {3, 3}},
        {"samples at exactly plus and minus 0.001 are silent",
         [](std::vector<float>& s, std::vector<std::int16_t>&) { s = {0.001f, -0.001f}; return floatBuffer(s); },
         {2, 0}},
        {"44.1 kHz is ignored",
         [](std::vector<float>& s, std::vector<std::int16_t>&) { s = {0.5f}; return floatBuffer(s, 44100); },
         {0, 0}},
        {"stereo is ignored",
         [](std::vector<float>& s, std::vector<std::int16_t>&) { s = {0.5f, 0.5f}; return floatBuffer(s, 48000, 2); },
         {0, 0}},
        {"16-bit is ignored",
         [](std::vector<float>&, std::vector<std::int16_t>& i) { i = {1000}; return int16Buffer(i); }, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebRTCSystemAudioSource source([](std::string_view) {});
        std::vector<float> storage;
        std::vector<std::int16_t> ints;
        source.push(c.make(storage, ints));
        EXPECT_EQ(source.buffer().written(), c.expected);
        EXPECT_EQ(source.buffer().count(), c.expected.frames);
    }
}

TEST(WebRTCSystemAudioSource, EngineStartEnablesAndEmptiesEngineAndCaptureStopDisable) {
    // Declared before the source, whose callback refers to it, so that it is destroyed after the
    // source.
    std::vector<std::string> lines;
    WebRTCSystemAudioSource source([&](std::string_view line) { lines.emplace_back(line); });
    RecordingEngine engine;
    const std::vector<float> tone{0.5f, 0.5f};

    // Stored without an engine start, since a new source has its ring enabled.
    source.push(floatBuffer(tone));
    EXPECT_EQ(source.didStopEngine(engine, false, true), 0);
    source.push(floatBuffer(tone));  // before the engine starts again
    EXPECT_FALSE(source.buffer().enabled());
    EXPECT_EQ(source.buffer().written(), (WebRTCAudioEvidence{2, 2}));
    EXPECT_EQ(source.buffer().count(), 0);

    EXPECT_EQ(source.willStartEngine(engine, false, true), 0);
    EXPECT_TRUE(source.buffer().enabled());
    source.push(floatBuffer(tone));
    EXPECT_EQ(source.buffer().count(), 2);
    // A second start with no stop between them must still drop the two stored samples, or old
    // audio would be played first.
    EXPECT_EQ(source.willStartEngine(engine, false, true), 0);
    EXPECT_EQ(source.buffer().count(), 0);  // a start empties

    // Disables the ring like an engine stop, but adds no trace line; the list below holds only the
    // engine events.
    source.stop();
    source.push(floatBuffer(tone));
    EXPECT_EQ(source.buffer().written(), (WebRTCAudioEvidence{4, 4}));
    EXPECT_EQ(source.buffer().count(), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"audio source engine stopped", "audio source engine starting",
                                               "audio source engine starting"}));

    // The operations that do nothing answer 0.
    EXPECT_EQ(source.didCreateEngine(engine), 0);
    EXPECT_EQ(source.willEnableEngine(engine, false, true), 0);
    EXPECT_EQ(source.didDisableEngine(engine, false, true), 0);
    EXPECT_EQ(source.configureOutput(engine, {}), 0);
    EXPECT_TRUE(engine.calls.empty());
}

TEST(WebRTCSystemAudioSource, InputConfigurationInstallsOneNodeOnlyInManualRenderingWithoutAnInputNode) {
    WebRTCSystemAudioSource source([](std::string_view) {});
    RecordingEngine engine;

    engine.manual = false;
    EXPECT_EQ(source.configureInput(engine, nullptr, {}), -1);
    engine.manual = true;
    // An existing input node is refused even in manual rendering, and neither refusal may leave a
    // node behind or touch the engine.
    const rtc::RtcAudioSourceNode input({}, [](std::span<float>, bool&) { return 0; });
    EXPECT_EQ(source.configureInput(engine, &input, {}), -1);
    EXPECT_EQ(source.sourceNode(), nullptr);
    EXPECT_TRUE(engine.calls.empty());

    // The offered 44.1 kHz stereo format is not taken over. The node is fixed at 48 kHz mono, the
    // only format that a push accepts.
    EXPECT_EQ(source.configureInput(engine, nullptr, {44100, 2}), 0);
    // Holding this pointer keeps the first node alive, so the replacement cannot get the same
    // address and the comparison below is meaningful.
    const auto first = source.sourceNode();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->format(), (rtc::RtcAudioFormat{48000, 1}));
    EXPECT_EQ(source.configureInput(engine, nullptr, {}), 0);
    EXPECT_NE(source.sourceNode(), first);
    // The old node is detached before the new one is attached, so the engine does not hold two
    // nodes reading one ring.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"attach", "connect 48000/1", "detach", "attach",
                                                      "connect 48000/1"}));
    ASSERT_EQ(engine.attached.size(), 1u);
    EXPECT_EQ(engine.attached.front(), source.sourceNode());

    // The node reads the ring, zeros past it, and never flags silence.
    source.push(floatBuffer({0.25f, std::numeric_limits<float>::quiet_NaN()}));
    std::vector<float> out(3, -1.0f);
    bool silence = false;
    EXPECT_EQ(source.sourceNode()->render(out, silence), 0);
    // The two zeros have different causes: the first is the NaN, stored as zero, and the second is
    // a read past the stored samples.
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0, 0}));
    EXPECT_FALSE(silence);

    EXPECT_EQ(source.willReleaseEngine(engine), 0);
    EXPECT_EQ(source.sourceNode(), nullptr);
    EXPECT_TRUE(engine.attached.empty());
}

TEST(WebRTCAudioReceiver, CountsFramesAndTracesOnlyTheFirstNonSilentBuffer) {
    std::vector<std::string> lines;
    WebRTCAudioReceiver receiver([&](std::string_view line) { lines.emplace_back(line); });
    // As a share of 32768, 32 is about 0.00098 and 33 about 0.00101, so these values lie just
    // either side of the 0.001 limit. The sign does not matter.
    receiver.render(int16Buffer({32, -32, 0}));
    EXPECT_EQ(receiver.received(), (WebRTCAudioEvidence{3, 0}));
    EXPECT_TRUE(lines.empty());
    receiver.render(int16Buffer({0, -33}));
    EXPECT_EQ(receiver.received(), (WebRTCAudioEvidence{5, 2}));
    receiver.render(floatBuffer({0.001f, -0.001f}));
    receiver.render(floatBuffer({0.0f, 0.5f}));
    // Frames add up as 3 + 2 + 2 + 2 = 9, and the two loud buffers give 2 + 2 = 4. Both formats
    // feed the same totals, and the second loud buffer adds no trace line.
    EXPECT_EQ(receiver.received(), (WebRTCAudioEvidence{9, 4}));
    EXPECT_EQ(lines, std::vector<std::string>{"remote audio decoded non-silent samples"});

    // Channel 0 alone decides; a loud second channel does not count.
    WebRTCAudioReceiver stereo([&](std::string_view line) { lines.emplace_back(line); });
    stereo.render(floatBuffer({0.0f, 0.9f, 0.0f, 0.9f}, 48000, 2));
    EXPECT_EQ(stereo.received(), (WebRTCAudioEvidence{2, 0}));
    stereo.render(floatBuffer({0.0f, 0.9f, 0.5f, 0.9f}, 48000, 2));
    EXPECT_EQ(stereo.received(), (WebRTCAudioEvidence{4, 2}));
    EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace lumorra::webrtc
