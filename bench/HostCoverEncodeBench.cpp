// One 5120 × 2880 JPEG wallpaper made into a cover: decoded, scaled to 1280 × 720 and encoded within
// the cover limit. Headline: covers_per_s.
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

using lumorra::host::HostCoverCapture;
using lumorra::host::HostCoverImage;

// A wallpaper-like picture: smooth gradients with some fine detail.
HostCoverImage wallpaper(int width, int height) {
    HostCoverImage image{width, height, {}};
    // Three bytes a pixel: 5120 × 2880 takes 44,236,800 bytes, reserved at once so that push_back
    // never has to move them.
    image.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // A fixed seed draws the same picture in each run. It must not be zero, because the shifts and
    // XORs below would then yield zero forever.
    std::uint32_t x = 0x9E3779B9u;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            const int grain = static_cast<int>(x & 15);
            // The gradient reaches at most 199 and the grain at most 15, so 214 is the largest
            // value and the cast to a byte loses nothing. One grain value serves all three
            // channels.
            image.rgb.push_back(static_cast<std::uint8_t>(column * 200 / width + grain));
            image.rgb.push_back(static_cast<std::uint8_t>(row * 200 / height + grain));
            image.rgb.push_back(static_cast<std::uint8_t>(120 + grain));
        }
    }
    return image;
}

void EncodeWallpaper5K(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    const auto file = home.path() / "wallpaper.jpg";
    {
        // The inner block frees the encoded bytes before timing starts; the loop works from the
        // file alone.
        const auto jpeg = HostCoverCapture::jpeg(wallpaper(5120, 2880), 90);
        if (!jpeg) {
            state.SkipWithError("no wallpaper JPEG");
            return;
        }
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    for (auto _ : state) {
        const auto image = HostCoverCapture::loadImage(file);
        // A failed load becomes an empty cover, so the one check below catches both failures.
        const auto cover = image ? HostCoverCapture::encode(*image) : std::nullopt;
        if (!cover) {
            state.SkipWithError("no cover");
            return;
        }
        benchmark::DoNotOptimize(cover);
    }
    state.counters["covers_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EncodeWallpaper5K)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
