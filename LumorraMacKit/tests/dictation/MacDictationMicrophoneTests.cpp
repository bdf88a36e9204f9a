/*
 * Checks MacDictationMicrophone from level calculation to a live capture. Most cases use the
 * Microphone fixture, whose fake inputs and scripted converter are handed to the microphone as
 * factories: prepare() builds the capture, start() lets audio run, deliver() pushes a buffer
 * through the converter, and the handler records each chunk's size and level. A capture has to be
 * prepared before it can start, and a stop or a failure means preparing again. The last test sends
 * a real tone through a private sound server.
 */
#include "dictation/MacDictationMicrophone.h"

#include "dictation/MacDictationFailure.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/audio/PulseAudioInput.h"
#include "LumorraPlatform/audio/SystemMicrophoneAuthorization.h"
#include "LumorraPlatform/testing/audio/PrivateSoundServer.h"
#include "LumorraPlatform/testing/audio/FakeAudioInputs.h"
#include "LumorraPlatform/testing/audio/ScriptedAudioConverter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace lumorra::mackit {
namespace {

using platform::AudioFormat;
using platform::AudioSampleType;

// Packs samples low byte first. The cast to unsigned comes before the shift so that a negative
// sample has no sign bits carried in: -32767 is 0x8001 and becomes 01 80.
std::vector<std::uint8_t> pcm(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    for (const auto sample : samples) {
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
    }
    return bytes;
}

// Another exception type is not caught here; it leaves the helper and GoogleTest reports it as a
// failure of the test.
void expectUnavailable(const std::function<void()>& call, const char* what) {
    try {
        call();
        ADD_FAILURE() << what << " did not fail";
    } catch (const MacDictationError& error) {
        EXPECT_EQ(error.failure(), MacDictationFailure::microphoneUnavailable) << what;
    }
}

TEST(MacDictationMicrophoneLevel, IsSixTimesTheRmsAtMostOne) {
    std::vector<std::int16_t> sine;
    // 4800 samples at 48 kHz last 0.1 s, which is 44 whole cycles of 440 Hz, so the RMS is
    // amplitude / sqrt(2): 0.1 / 1.4142 * 6 = 0.4243.
    for (int i = 0; i < 4800; ++i)
        sine.push_back(static_cast<std::int16_t>(std::lround(3276.7 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0))));
    std::vector<std::int16_t> square;
    // The RMS of this square wave is 1, so six times it would be 6; the case shows the cap at 1.
    for (int i = 0; i < 100; ++i) square.push_back(i % 2 ? 32767 : -32767);
    // One whole sample followed by half of another. Only the 1000 counts, giving 1000 / 32767 * 6,
    // about 0.183.
    auto odd = pcm({1000});
    odd.push_back(0x7F);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        float level;
    };
    // The first two inputs hold no complete sample, so the level has to come out as 0 without
    // dividing by a count of zero.
    const Case cases[] = {
        {"empty", {}, 0},
        {"one byte", {0x7F}, 0},
        {"zeros", pcm(std::vector<std::int16_t>(320, 0)), 0},
        {"full-scale square", pcm(square), 1},
        {"sine at a tenth", pcm(sine), 0.4243F},
        {"odd last byte ignored", odd, static_cast<float>(1000.0 / 32767 * 6)},
    };
    for (const auto& c : cases) EXPECT_NEAR(MacDictationMicrophone::level(c.bytes), c.level, 0.002) << c.name;
}

// Member order matters: the microphone's initializer calls inputs.maker(), and its converter
// factory writes to the fields above it. Being declared last, the microphone is also destroyed
// first, while those fields still exist.
struct Microphone : ::testing::Test {
    testing::FakeAudioInputs inputs;
    // Not owned. The converter belongs to whoever took the unique_ptr, so this pointer is good
    // only as long as that capture lives.
    testing::ScriptedAudioConverter* converter = nullptr;  // of the newest prepare
    std::vector<AudioFormat> converterFormats;             // from, to of each
    bool noConverter = false;
    std::vector<std::pair<std::size_t, float>> chunks;      // bytes, level
    MacDictationMicrophone microphone{inputs.maker(), [this](const AudioFormat& from, const AudioFormat& to)
                                          -> std::unique_ptr<platform::AudioConverter> {
        // The formats are noted before the possible refusal, so a prepare that gets no converter
        // still leaves its pair here.
        converterFormats.push_back(from);
        converterFormats.push_back(to);
        if (noConverter) return nullptr;
        auto made = std::make_unique<testing::ScriptedAudioConverter>(to);
        converter = made.get();
        return made;
    }};

    MacDictationMicrophone::ChunkHandler handler() {
        return [this](std::vector<std::uint8_t> bytes, float level) { chunks.emplace_back(bytes.size(), level); };
    }

    void deliver(float value) {
        // 4800 frames of two channels, with one constant value throughout, so the RMS is simply
        // that value.
        std::vector<float> samples(4800 * 2, value);
        inputs.deliver({inputs.format, 4800, samples});
    }
};

TEST_F(Microphone, RunsFromPrepareThroughStartToStop) {
    microphone.prepare(handler());
    ASSERT_EQ(inputs.made().size(), 1U);
    const auto state = inputs.made()[0];
    // Preparing sets up the input, the tap and the converter, but audio does not run until
    // start().
    EXPECT_EQ(state->prepares, 1);
    EXPECT_EQ(state->starts, 0);
    EXPECT_EQ(state->tapFrames, 4800U);
    EXPECT_EQ(converterFormats, (std::vector<AudioFormat>{inputs.format, {AudioSampleType::int16, 16000, 1}}));

    microphone.start();
    EXPECT_EQ(state->starts, 1);
    deliver(1.0F / 6);
    ASSERT_EQ(chunks.size(), 1U);
    // 4800 frames at 48 kHz are 0.1 s, which is 1600 mono samples at 16 kHz, or 3200 bytes. The
    // constant 1/6 has an RMS of 1/6, and six times that is 1.
    EXPECT_EQ(chunks[0].first, 3200U);
    EXPECT_NEAR(chunks[0].second, 1.0, 0.001);

    converter->failNext = true;  // a buffer that converts to nothing is dropped
    deliver(0.1F);
    EXPECT_EQ(chunks.size(), 1U);

    microphone.stop();
    EXPECT_EQ(state->tapRemovals, 1);
    EXPECT_EQ(state->stops, 1);
    EXPECT_TRUE(state->destroyed);
    // A second stop finds no capture, so the counters stay where they were. The capture is gone
    // for start() as well, which then reports the microphone as unavailable.
    microphone.stop();
    EXPECT_EQ(state->stops, 1);
    expectUnavailable([&] { microphone.start(); }, "start after stop");
}

TEST_F(Microphone, StopBeforePrepareDoesNothingAndStartFails) {
    microphone.stop();
    microphone.stop();
    EXPECT_TRUE(inputs.made().empty());
    expectUnavailable([&] { microphone.start(); }, "start unprepared");
}

TEST_F(Microphone, TheTapAsksForATenthOfASecondAndAtLeast1024Frames) {
    // A tenth of the rate with a floor of 1024: 44100 gives 4410, while 8000 would give 800 and is
    // raised. 10240.5 gives 1024.05, and the fraction is dropped.
    const std::pair<double, std::uint32_t> cases[] = {{48000, 4800}, {44100, 4410}, {8000, 1024}, {10240.5, 1024}};
    for (const auto& [rate, frames] : cases) {
        inputs.format.sampleRate = rate;
        microphone.prepare(handler());
        EXPECT_EQ(inputs.made().back()->tapFrames, frames) << rate;
    }
}

TEST_F(Microphone, ASecondPrepareTearsTheFirstDown) {
    microphone.prepare(handler());
    microphone.start();
    // The first capture is still running here, so prepare() itself has to remove its tap, stop it
    // and destroy it before the new one takes over.
    microphone.prepare(handler());
    ASSERT_EQ(inputs.made().size(), 2U);
    const auto first = inputs.made()[0];
    EXPECT_EQ(first->tapRemovals, 1);
    EXPECT_EQ(first->stops, 1);
    EXPECT_TRUE(first->destroyed);
    EXPECT_FALSE(inputs.made()[1]->destroyed);
}

TEST_F(Microphone, AnUnusableInputLeavesNoCapture) {
    struct Case {
        const char* name;
        double rate;
        std::uint32_t channels;
        bool noConverter;
        bool failPrepare;
    };
    const Case cases[] = {
        {"rate 0", 0, 2, false, false},
        {"no channel", 48000, 0, false, false},
        {"no converter", 48000, 2, true, false},
        {"prepare fails", 48000, 2, false, true},
    };
    for (const auto& c : cases) {
        // Starting from a good capture shows that a failed prepare also takes away the one that
        // was there, so nothing old can be started by mistake.
        microphone.prepare(handler());  // a working capture first
        inputs.format = {AudioSampleType::float32, c.rate, c.channels};
        inputs.failPrepare = c.failPrepare;
        noConverter = c.noConverter;
        expectUnavailable([&] { microphone.prepare(handler()); }, c.name);
        for (const auto& state : inputs.made()) EXPECT_TRUE(state->destroyed) << c.name;
        expectUnavailable([&] { microphone.start(); }, c.name);
        // The next round opens with a prepare that must succeed, so the settings go back to usable
        // ones.
        inputs.format = {AudioSampleType::float32, 48000, 2};
        inputs.failPrepare = false;
        noConverter = false;
    }
}

TEST_F(Microphone, AFailedStartLeavesNoCapture) {
    microphone.prepare(handler());
    inputs.failStart = true;
    expectUnavailable([&] { microphone.start(); }, "refused start");
    const auto state = inputs.made()[0];
    EXPECT_EQ(state->tapRemovals, 1);
    EXPECT_TRUE(state->destroyed);
    // The input would accept a start now. The call still fails, because the refused start already
    // discarded the capture.
    inputs.failStart = false;
    expectUnavailable([&] { microphone.start(); }, "start after a refused start");
}

TEST(MacDictationMicrophoneAccess, LinuxGrantsAtOnce) {
    platform::SystemMicrophoneAuthorization authorization;
    EXPECT_EQ(authorization.status(), "authorized");
    boost::asio::io_context io;
    auto granted = boost::asio::co_spawn(io, MacDictationMicrophone::requestAccess(authorization), boost::asio::use_future);
    // run() returns once the coroutine has finished, so get() below does not block; it would
    // rethrow an exception from the coroutine.
    io.run();
    EXPECT_TRUE(granted.get());
}

// The live input over a sound server of the test's own, whose default source hears its null sink.
TEST(MacDictationMicrophoneSoundServer, ATonePlayedIntoTheSinkArrivesAsSixteenKilohertzChunks) {
    if (!testing::PrivateSoundServer::installed())
        LUMORRA_MISSING_REAL_PART("pulseaudio, pacat and pactl are not installed (scripts/install-deps.sh)");
    testing::PrivateSoundServer sound;
    MacDictationMicrophone microphone(platform::pulseAudioInputs());
    // The server object exists but has not been started, so this must stay ahead of sound.start().
    expectUnavailable([&] { microphone.prepare({}); }, "prepare without a server");

    ASSERT_TRUE(sound.start());
    sound.playTone(440);
    // Guards chunks, since the handler may run on a different thread from the polling below.
    std::mutex lock;
    std::vector<std::pair<std::size_t, float>> chunks;
    microphone.prepare([&](std::vector<std::uint8_t> bytes, float level) {
        const std::lock_guard guard(lock);
        chunks.emplace_back(bytes.size(), level);
    });
    microphone.start();
    // The first chunks may be silent until the tone gets through, so the wait is for a level above
    // 0 and not just for a chunk.
    const auto loud = [&] {
        const std::lock_guard guard(lock);
        for (const auto& chunk : chunks)
            if (chunk.second > 0) return true;
        return false;
    };
    EXPECT_TRUE(testing::eventually(loud));
    // The microphone stops before the lock is taken, so a handler call that is waiting for the
    // mutex can still finish.
    microphone.stop();
    sound.stopTone();
    const std::lock_guard guard(lock);
    ASSERT_FALSE(chunks.empty());
    for (const auto& chunk : chunks) {
        // Samples are two bytes, so a chunk has an even size. A tenth of a second is at most 3200
        // bytes, and the lower bound leaves room for a chunk that comes out of the conversion a
        // little short.
        EXPECT_EQ(chunk.first % 2, 0U);
        EXPECT_GT(chunk.first, 2800U);
        EXPECT_LE(chunk.first, 3200U);
    }
}

}  // namespace
}  // namespace lumorra::mackit
