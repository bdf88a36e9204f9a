/*
 * Checks which WAVE images the player factory accepts and how a player behaves without and with a
 * sound server. The images are assembled byte by byte from a few parameters, so that each refused
 * one departs from a playable image in a known way. Playback runs against a private server started
 * halfway through the test.
 */
#include "LumorraPlatform/audio/PulseAudioCuePlayers.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/audio/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

// Writes the low `bytes` bytes of the value, lowest first, as RIFF requires: 48000 is 0xBB80, so
// four bytes give 80 BB 00 00.
void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void tag(std::vector<std::uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// A WAVE image: RIFF header, a format chunk, an optional chunk in between, then the data chunk.
std::vector<std::uint8_t> image(std::uint16_t encoding, std::uint16_t bits, std::uint32_t dataBytes,
                                bool extraChunk = false, std::uint32_t claimedData = 0) {
    std::vector<std::uint8_t> out;
    tag(out, "RIFF");
    // The RIFF size stays 0, yet such an image must still make a player, so the reader may not
    // depend on this field.
    put(out, 0, 4);
    tag(out, "WAVEfmt ");
    put(out, 16, 4);
    put(out, encoding, 2);
    put(out, 1, 2);
    put(out, 48000, 4);
    // Bytes per second: 48000 frames of one 2-byte sample. This and the frame size below stay the
    // same whatever `bits` says.
    put(out, 96000, 4);
    put(out, 2, 2);
    put(out, bits, 2);
    if (extraChunk) {
        tag(out, "LIST");
        put(out, 3, 4);
        put(out, 0, 4);  // 3 bytes and the pad byte
    }
    tag(out, "data");
    // A nonzero claim replaces the true size in the header alone; the samples that follow still
    // number `dataBytes`.
    put(out, claimedData ? claimedData : dataBytes, 4);
    out.resize(out.size() + dataBytes, 0);
    return out;
}

TEST(PulseAudioCuePlayers, OnlyAReadable16BitPcmImageMakesAPlayer) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> wav;
        double duration;  // < 0: no player
    };
    // Durations are data bytes over bytes per second: 9600 / 96000 = 0.1 and 4800 / 96000 = 0.05.
    // The second image also shows that the chunk in between is skipped with its pad byte and not
    // counted as sound.
    const Case cases[] = {
        {"plain", image(1, 16, 9600), 0.1},
        {"with a chunk before the data", image(1, 16, 4800, true), 0.05},
        {"float encoding", image(3, 32, 9600), -1},
        {"8-bit", image(1, 8, 9600), -1},
        {"data longer than the file", image(1, 16, 100, false, 200000), -1},
        {"no data", image(1, 16, 0), -1},
        {"not a wave", {'R', 'I', 'F', 'X'}, -1},
    };
    PulseAudioCuePlayers players;
    for (const auto& c : cases) {
        const auto player = players.make(c.wav);
        if (c.duration < 0) {
            EXPECT_FALSE(player) << c.name;
            continue;
        }
        ASSERT_TRUE(player) << c.name;
        EXPECT_DOUBLE_EQ(player->duration(), c.duration) << c.name;
    }
}

TEST(PulseAudioCuePlayers, PlaysOnlyWhenThereIsAServer) {
    if (!lumorra::testing::PrivateSoundServer::installed())
        LUMORRA_MISSING_REAL_PART("pulseaudio, pacat and pactl are not installed (scripts/install-deps.sh)");
    lumorra::testing::PrivateSoundServer sound;
    PulseAudioCuePlayers players;
    const auto player = players.make(image(1, 16, 9600));
    ASSERT_TRUE(player);
    // The same player fails before the server starts and succeeds afterwards, so a failed attempt
    // must not be remembered.
    EXPECT_FALSE(player->play());
    ASSERT_TRUE(sound.start());
    EXPECT_TRUE(player->play());
    EXPECT_TRUE(player->play());  // again from the start
    player->stop();
    // A second stop, with nothing left to stop, has to be harmless.
    player->stop();
}

}  // namespace
}  // namespace lumorra::platform
