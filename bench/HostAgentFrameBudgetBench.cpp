// The agent frame's size and quality search on a Retina-sized BGRA grab: a smooth picture that fits at
// the first size and quality, and the full search of a picture that never fits (six scalings, 24 JPEGs).
#include <benchmark/benchmark.h>

#include "LumorraRemoteMac/agentcontrol/HostAgentFrameBudget.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

namespace Budget = lumorra::host::HostAgentFrameBudget;
using lumorra::platform::BGRAPicture;

BGRAPicture picture(bool noisy) {
    BGRAPicture p{2880, 1800, 2880 * 4, std::vector<std::uint8_t>(std::size_t{2880} * 4 * 1800, 255)};
    std::mt19937 random(7);
    for (std::size_t y = 0; y < 1800; ++y) {
        for (std::size_t x = 0; x < 2880; ++x) {
            std::uint8_t* px = p.pixels.data() + y * p.bytesPerRow + x * 4;
            px[0] = noisy ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(x * 255 / 2879);
            px[1] = noisy ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(y * 255 / 1799);
            px[2] = noisy ? static_cast<std::uint8_t>(random()) : 128;
        }
    }
    return p;
}

void reportMedian(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}

void GradientFitsAtFirstTry(benchmark::State& state) {
    const BGRAPicture grab = picture(false);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Budget::Encoded encoded = Budget::encode(grab, 1440, Budget::imageIOJPEG);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (encoded.width != 1440) state.SkipWithError("not planned at 1440");
    }
    reportMedian(state, ms);
}

// Every JPEG is really made and then counted as too large, so each capture runs the whole search.
void NoiseFullSearch(benchmark::State& state) {
    const BGRAPicture grab = picture(true);
    int encodes = 0;
    const Budget::JpegEncoder neverFits = [&encodes](const lumorra::host::HostCoverImage& image, double quality) {
        ++encodes;
        benchmark::DoNotOptimize(Budget::imageIOJPEG(image, quality));
        return std::optional<std::vector<std::uint8_t>>();
    };
    std::vector<double> ms;
    for (auto _ : state) {
        encodes = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            (void)Budget::encode(grab, 1440, neverFits);
            state.SkipWithError("a frame fitted");
        } catch (const lumorra::host::HostAgentFrameError&) {
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (encodes != 24) state.SkipWithError("not 24 encodes");
    }
    reportMedian(state, ms);
}

}  // namespace

BENCHMARK(GradientFitsAtFirstTry)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(NoiseFullSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
