/*
 * Exercises the path from desktop picture to sealed cover: choosing the file, fingerprinting it,
 * decoding, scaling and encoding it as JPEG, and sealing the result for one controller, host and
 * version. Pictures are generated in memory and written to a temporary home, and modification
 * times are set by hand so that fingerprints are predictable. Coroutines are driven to completion
 * by ran(), which lets the tests read as plain sequential code. The envelope tests also swap or
 * touch the picture between the two times it is asked for, since a cover must match the version
 * requested.
 */
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/X25519.h"
#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/testing/desktop/FixedDesktopPictureSource.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <deque>

namespace lumorra::host {
namespace {

void setModified(const std::filesystem::path& file, time_t seconds, long nanoseconds) {
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

template <class T>
T ran(core::asio::awaitable<T> op) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error, T value) {
        // Thrown inside the completion handler, the error leaves through io.run() and reaches the
        // caller, which is what lets EXPECT_THROW see failures of a coroutine.
        if (error) std::rethrow_exception(error);
        result = std::move(value);
    });
    io.run();
    return std::move(result.value());
}

std::optional<std::filesystem::path> wallpaper(platform::DesktopPictureSource& source, bool fallback = false) {
    return ran(HostCoverCapture::wallpaperURL(source, fallback));
}

// A smooth picture whose JPEG stays small; with `noise`, one whose JPEG is as large as it gets.
HostCoverImage picture(int width, int height, bool noise = false) {
    HostCoverImage image{width, height, {}};
    image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // A fixed seed gives the same noise on each run, so the size search further down is
    // repeatable.
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                // Noise takes the top byte because the low bits of such a generator repeat
                // quickly. Otherwise red grows with x, green with y, and blue stays at 128: at x =
                // 640 of 1280, red is 640 * 255 / 1280 = 127.
                pixel[c] = noise ? static_cast<std::uint8_t>(state >> 24)
                                 : static_cast<std::uint8_t>(c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : 128);
            }
        }
    }
    return image;
}

void write(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// The decoded sides of a JPEG.
std::pair<int, int> sidesOf(const std::vector<std::uint8_t>& jpeg, const std::filesystem::path& scratch) {
    write(scratch, jpeg);
    const auto image = HostCoverCapture::loadImage(scratch);
    // Bytes that do not decode give 0 by 0, which matches no expected size, so the comparison
    // fails instead of crashing.
    if (!image) return {0, 0};
    return {image->width, image->height};
}

// A JPEG with an EXIF block that asks for a quarter turn clockwise (orientation 6).
std::vector<std::uint8_t> withOrientation6(std::vector<std::uint8_t> jpeg) {
    const std::vector<std::uint8_t> tiff{'I', 'I', 0x2A, 0, 8, 0, 0, 0,  // little-endian, first IFD at 8
                                         1, 0,                           // one entry
                                         0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,  // Orientation, SHORT, 6
                                         0, 0, 0, 0};
    // The two zeros after the marker hold the place of the length, filled in below.
    std::vector<std::uint8_t> segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // A JPEG segment length counts its own two bytes but not the marker: 10 + 26 = 36 bytes in
    // all, so 34 is stored, as 0x00 0x22.
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length & 0xFF);
    std::size_t at = 2;  // after SOI, and after the JFIF block when there is one
    // The JFIF length sits at bytes 4 and 5 and counts from byte 4, so a length of 16 puts the
    // insertion at 20.
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + (static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
    return jpeg;
}

// Names the pictures of a script in turn, then the last one again.
class ScriptedPictures final : public platform::DesktopPictureSource {
public:
    // Must hold at least one entry before the source is asked, since front() of an empty deque is
    // undefined.
    std::deque<std::optional<std::filesystem::path>> script;
    core::asio::awaitable<std::optional<std::filesystem::path>> currentPicture() override {
        auto next = script.front();
        // The last entry is never removed, so a script of one answers the same picture every time.
        if (script.size() > 1) script.pop_front();
        co_return next;
    }
};

TEST(HostCoverCapture, FingerprintHashesPathSizeAndModificationTime) {
    testing::TemporaryHome home;
    const auto file = home.path() / "picture.jpg";
    std::ofstream(file) << "12345";
    const std::string path = file.string();

    setModified(file, 1700000000, 500000000);
    // Path, size in bytes and time are joined by bars: five bytes written, and 500000000 ns become
    // ".5". Whole seconds keep a ".0".
    EXPECT_EQ(HostCoverCapture::fingerprintText(file), path + "|5|1700000000.5");
    setModified(file, 1700000000, 0);
    EXPECT_EQ(HostCoverCapture::fingerprintText(file), path + "|5|1700000000.0");
    // The path as written is standardised, not resolved.
    std::filesystem::create_directory(home.path() / "x");
    EXPECT_EQ(HostCoverCapture::fingerprintText(home.path() / "x" / ".." / "." / "picture.jpg"),
              path + "|5|1700000000.0");
    // A missing file is not an error here; its size and time read as zero.
    EXPECT_EQ(HostCoverCapture::fingerprintText(home.path() / "gone.jpg"), (home.path() / "gone.jpg").string() + "|0|0.0");

    const std::string before = HostCoverCapture::fingerprint(file);
    EXPECT_EQ(before, core::hexEncode(core::Sha256::hash(core::asBytes(path + "|5|1700000000.0"))));
    std::ofstream(file) << "123456";
    // Puts the time back after the rewrite, so only the size, now 6, can change the fingerprint.
    setModified(file, 1700000000, 0);
    EXPECT_NE(HostCoverCapture::fingerprint(file), before);
}

TEST(HostCoverCapture, WallpaperIsTheNamedPictureOnlyWhenItsFileExists) {
    testing::TemporaryHome home;
    testing::FixedDesktopPictureSource source;
    EXPECT_EQ(wallpaper(source), std::nullopt);
    source.picture = home.path() / "missing.png";
    EXPECT_EQ(wallpaper(source), std::nullopt);
    std::ofstream(home.path() / "present.png") << "x";
    source.picture = home.path() / "present.png";
    EXPECT_EQ(wallpaper(source), source.picture);

    // The built-in picture stands in for a missing one only when asked to, and only when it exists.
    source.picture = home.path() / "missing.png";
    source.builtIn = home.path() / "default.heic";
    // The fallback is asked for and named, but its file has not been written yet.
    EXPECT_EQ(wallpaper(source, true), std::nullopt);
    std::ofstream(*source.builtIn) << "x";
    EXPECT_EQ(wallpaper(source, false), std::nullopt);
    EXPECT_EQ(wallpaper(source, true), source.builtIn);
}

TEST(HostCoverCapture, EncodeScalesToTheLongestEdgeAndPicksTheFirstFittingQuality) {
    testing::TemporaryHome home;
    const auto scratch = home.path() / "out.jpg";
    struct Case {
        int width, height, wantWidth, wantHeight;
    };
    // The longest edge is brought down to 1280 and never up: 1000 * 1280 / 4000 = 320, while
    // 800x600 stays. 5000x2 keeps a side of 1, and 1281x3 gives 2.998, which must round to 3
    // rather than be cut to 2.
    for (const Case& c : {Case{4000, 1000, 1280, 320}, Case{1000, 4000, 320, 1280}, Case{800, 600, 800, 600},
                          Case{5000, 2, 1280, 1}, Case{1281, 3, 1280, 3}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto jpeg = HostCoverCapture::encode(picture(c.width, c.height));
        ASSERT_TRUE(jpeg);
        EXPECT_TRUE(protocol::RemoteHostCoverPolicy::isAcceptableJpeg(*jpeg));
        EXPECT_EQ(sidesOf(*jpeg, scratch), std::make_pair(c.wantWidth, c.wantHeight));
    }

    // The smallest square of noise whose JPEG is over the limit at 56: then also at 72, not yet at 40.
    constexpr std::size_t limit = protocol::RemoteHostCoverPolicy::maxBytes;
    const auto sizeAt = [](const HostCoverImage& image, int quality) { return HostCoverCapture::jpeg(image, quality)->size(); };
    // Binary search over the side, relying on larger noise squares giving larger files. A side
    // over the limit stays as the upper bound and a fitting one is passed over, so both ends meet
    // at the first side that is too large.
    int low = 16, high = 1280;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (sizeAt(picture(middle, middle, true), 56) > limit) high = middle; else low = middle + 1;
    }
    const HostCoverImage noise = picture(low, low, true);
    ASSERT_GT(sizeAt(noise, 72), limit);
    ASSERT_GT(sizeAt(noise, 56), limit);
    ASSERT_LE(sizeAt(noise, 40), limit);
    // The side is at most 1280, so encode does not scale and its bytes can be compared directly
    // with the plain JPEG at 40.
    EXPECT_EQ(HostCoverCapture::encode(noise), HostCoverCapture::jpeg(noise, 40));

    // Full-size noise fits at none of the qualities tried, and encode gives nothing rather than an
    // oversized cover.
    EXPECT_EQ(HostCoverCapture::encode(picture(1280, 1280, true)), std::nullopt);
    EXPECT_EQ(HostCoverCapture::encode(HostCoverImage{}), std::nullopt);
    // A 2x2 picture needs 12 bytes of RGB; with only 3 it must be refused.
    EXPECT_EQ(HostCoverCapture::encode(HostCoverImage{2, 2, {1, 2, 3}}), std::nullopt);
}

TEST(HostCoverCapture, LoadingAppliesTheFileOrientationAndRefusesWhatIsNoPicture) {
    testing::TemporaryHome home;
    // Left half red, right half blue; a quarter turn clockwise puts red on top.
    HostCoverImage halves{40, 20, {}};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool left = x < 20;
            halves.rgb.insert(halves.rgb.end(), {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255)});
        }
    }
    const auto file = home.path() / "turned.jpg";
    write(file, withOrientation6(*HostCoverCapture::jpeg(halves, 90)));
    const auto image = HostCoverCapture::loadImage(file);
    ASSERT_TRUE(image);
    // The 40x20 picture comes back as 20x40, since the turn is applied to the pixels and swaps the
    // sides.
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(image->height, 40);
    // JPEG is lossy, so the channel is tested against 200 instead of 255.
    EXPECT_GT(image->rgb[0], 200);                     // top left: red
    EXPECT_GT(image->rgb[image->rgb.size() - 1], 200);  // bottom right: blue

    // The name ends in .jpg, so only the content can give it away.
    std::ofstream(home.path() / "text.jpg") << "not a picture";
    EXPECT_EQ(HostCoverCapture::loadImage(home.path() / "text.jpg"), std::nullopt);
    EXPECT_EQ(HostCoverCapture::loadImage(home.path() / "none.jpg"), std::nullopt);
}

class HostCoverEnvelopeTest : public ::testing::Test {
protected:
    HostCoverEnvelopeTest() {
        write(file, *HostCoverCapture::jpeg(picture(2000, 1000), 90));
        setModified(file, 1700000000, 0);
        // A single entry: the picture stays the same however often it is asked for, until a test
        // replaces the script.
        pictures.script = {file};
    }
    std::optional<protocol::RemoteWallpaperEnvelope> envelope(const std::string& version) {
        HostCoverCapture::WallpaperSource source = [this] { return pictures.currentPicture(); };
        // ran() finishes the coroutine before returning, so the source and its captured this stay
        // valid throughout.
        return ran(HostCoverCapture::wallpaperEnvelope({key.publicKey(), version}, "Host-1", source));
    }

    testing::TemporaryHome home;
    // Built from home, so it has to be declared after it.
    std::filesystem::path file = home.path() / "wallpaper.jpg";
    ScriptedPictures pictures;
    core::X25519PrivateKey key = core::X25519PrivateKey::generate();
};

TEST_F(HostCoverEnvelopeTest, TheEnvelopeOpensForTheControllerHostAndVersion) {
    const std::string version = HostCoverCapture::fingerprint(file);
    const auto sealed = envelope(version);
    ASSERT_TRUE(sealed);
    // Opening takes the private key with the same host and version that went into the sealing.
    const auto jpeg = sealed->open(key, "Host-1", version);
    EXPECT_TRUE(protocol::RemoteHostCoverPolicy::isAcceptableJpeg(jpeg));
    // 2000x1000 is halved in proportion: 1000 * 1280 / 2000 = 640.
    EXPECT_EQ(sidesOf(jpeg, home.path() / "opened.jpg"), std::make_pair(1280, 640));
}

TEST_F(HostCoverEnvelopeTest, AnyChangeOfThePictureMeansNoEnvelope) {
    const std::string older = HostCoverCapture::fingerprint(file);
    setModified(file, 1700000001, 0);  // touched: a new version
    EXPECT_NE(HostCoverCapture::fingerprint(file), older);
    // The picture data is unchanged, but the version asked for no longer matches the file's
    // fingerprint.
    EXPECT_EQ(envelope(older), std::nullopt);

    const std::string current = HostCoverCapture::fingerprint(file);
    const auto other = home.path() / "other.jpg";
    write(other, *HostCoverCapture::jpeg(picture(100, 100), 90));
    // The first answer is used to make the cover and the second to confirm it, so a different
    // picture or none the second time voids the result.
    pictures.script = {file, other};  // switched while the cover was made
    EXPECT_EQ(envelope(current), std::nullopt);
    pictures.script = {file, std::nullopt};
    EXPECT_EQ(envelope(current), std::nullopt);
    pictures.script = {std::nullopt};
    EXPECT_EQ(envelope(current), std::nullopt);

    // The same file, rewritten while its cover was made.
    pictures.script = {file};
    int calls = 0;
    HostCoverCapture::WallpaperSource touching = [&]() {
        // The second call still names the same path, so comparing paths would miss this; the
        // fingerprint has to be taken again.
        if (++calls == 2) setModified(file, 1700000002, 0);
        return pictures.currentPicture();
    };
    EXPECT_EQ(ran(HostCoverCapture::wallpaperEnvelope({key.publicKey(), current}, "Host-1", touching)), std::nullopt);
    EXPECT_EQ(calls, 2);

    // Restores the time that current was computed from, so the version matches and the key is what
    // fails: X25519 public keys have 32 bytes, not 31.
    setModified(file, 1700000001, 0);
    EXPECT_THROW(ran(HostCoverCapture::wallpaperEnvelope({std::vector<std::uint8_t>(31, 1), current}, "Host-1",
                                                         [this] { return pictures.currentPicture(); })),
                 core::Error);
}

TEST(HostCoverCapture, SnapshotCoversTheWallpaperOrTheDefaultPicture) {
    testing::TemporaryHome home;
    testing::FixedDesktopPictureSource source;
    // Neither a desktop picture nor a built-in one is named yet.
    EXPECT_EQ(ran(HostCoverCapture::snapshot(source)), std::nullopt);
    source.builtIn = home.path() / "default.jpg";
    write(*source.builtIn, *HostCoverCapture::jpeg(picture(300, 200), 90));
    const auto snapshot = ran(HostCoverCapture::snapshot(source));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->fingerprint, HostCoverCapture::fingerprint(*source.builtIn));
    EXPECT_EQ(sidesOf(snapshot->jpeg, home.path() / "s.jpg"), std::make_pair(300, 200));
    // The file still exists and is chosen, but it no longer decodes, so there is no snapshot.
    std::ofstream(*source.builtIn) << "broken";
    EXPECT_EQ(ran(HostCoverCapture::snapshot(source)), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
