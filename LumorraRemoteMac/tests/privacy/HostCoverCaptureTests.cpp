#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include "LumorraCore/crypto/Sha256.h"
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

namespace lumorra::host {
namespace {

void setModified(const std::filesystem::path& file, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::optional<std::filesystem::path> wallpaper(platform::DesktopPictureSource& source) {
    boost::asio::io_context io;
    std::optional<std::filesystem::path> result;
    boost::asio::co_spawn(io, HostCoverCapture::wallpaperURL(source), [&](std::exception_ptr error, auto value) {
        ASSERT_FALSE(error);
        result = std::move(value);
    });
    io.run();
    return result;
}

TEST(HostCoverCapture, FingerprintHashesPathSizeAndModificationTime) {
    testing::TemporaryHome home;
    const auto file = home.path() / "picture.jpg";
    std::ofstream(file) << "12345";
    const std::string path = file.string();

    setModified(file, 1700000000, 500000000);
    EXPECT_EQ(HostCoverCapture::fingerprintText(file), path + "|5|1700000000.5");
    setModified(file, 1700000000, 0);
    EXPECT_EQ(HostCoverCapture::fingerprintText(file), path + "|5|1700000000.0");
    // The path as written is standardised, not resolved.
    std::filesystem::create_directory(home.path() / "x");
    EXPECT_EQ(HostCoverCapture::fingerprintText(home.path() / "x" / ".." / "." / "picture.jpg"),
              path + "|5|1700000000.0");
    EXPECT_EQ(HostCoverCapture::fingerprintText(home.path() / "gone.jpg"), (home.path() / "gone.jpg").string() + "|0|0.0");

    const std::string before = HostCoverCapture::fingerprint(file);
    EXPECT_EQ(before, core::hexEncode(core::Sha256::hash(core::asBytes(path + "|5|1700000000.0"))));
    std::ofstream(file) << "123456";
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
}

}  // namespace
}  // namespace lumorra::host
