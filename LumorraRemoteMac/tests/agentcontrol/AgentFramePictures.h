#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include <cstdint>
#include <random>

// Pictures a display might show: a smooth gradient JPEG packs small, noise never fits a frame budget.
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

inline platform::BGRAPicture noise(std::int64_t width, std::int64_t height, std::uint32_t seed = 7) {
    platform::BGRAPicture picture = gradient(width, height);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        if (i % 4 != 3) picture.pixels[i] = static_cast<std::uint8_t>(random());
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

}  // namespace lumorra::host::testing_pictures
