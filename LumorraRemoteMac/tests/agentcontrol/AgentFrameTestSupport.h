#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Agent frame test support: a smooth gradient display picture (its JPEG packs small), the RGB the budget
// hands an encoder, the fault a capture throws and a JPEG decoded back.
namespace lumorra::host::testing_pictures {

inline platform::BGRAPicture gradient(std::int64_t width, std::int64_t height) {
    platform::BGRAPicture picture;
    picture.width = width;
    picture.height = height;
    picture.bytesPerRow = static_cast<std::size_t>(width) * 4;
    picture.pixels.resize(picture.bytesPerRow * static_cast<std::size_t>(height));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = picture.pixels.data() + static_cast<std::size_t>(y) * picture.bytesPerRow +
                                  static_cast<std::size_t>(x) * 4;
            pixel[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::int64_t>(1, width - 1));
            pixel[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::int64_t>(1, height - 1));
            pixel[2] = 128;
            pixel[3] = 255;
        }
    }
    return picture;
}

// The picture's RGB bytes, as the budget hands them to an encoder.
inline HostCoverImage rgb(const platform::BGRAPicture& picture) {
    HostCoverImage image;
    image.width = static_cast<int>(picture.width);
    image.height = static_cast<int>(picture.height);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        image.rgb.insert(image.rgb.end(), {picture.pixels[i + 2], picture.pixels[i + 1], picture.pixels[i]});
    }
    return image;
}

// The fault `run` throws; a test failure when it throws none.
inline HostAgentFrameFault faultOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const HostAgentFrameError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no frame error";
    return HostAgentFrameFault::captureFailed;
}

// A JPEG decoded through the cover's loader (which keeps pictures up to 1280 pixels as they are).
inline std::optional<HostCoverImage> decodedJpeg(const std::vector<std::uint8_t>& jpeg, const std::string& name) {
    const std::string file = ::testing::TempDir() + name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    std::optional<HostCoverImage> decoded = HostCoverCapture::loadImage(file);
    std::remove(file.c_str());
    return decoded;
}

}  // namespace lumorra::host::testing_pictures
