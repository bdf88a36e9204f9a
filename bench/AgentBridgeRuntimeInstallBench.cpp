// Installing the bridge runtime copy: a synthetic 100 MB bundle of 3,000 files (MB/s), and the check of
// an installed copy that this process verified before (time per check).
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using lumorra::mackit::AgentBridgeServiceLayout;
using lumorra::mackit::AgentBridgeServiceManager;

constexpr int kFiles = 3'000;
constexpr std::size_t kTotalBytes = 100'000'000;

struct Bundle {
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Support", home.path() / "Bundle"};
    std::vector<std::uint8_t> manifestBytes;
    std::int64_t bytes = 0;

    Bundle() {
        nlohmann::json files = nlohmann::json::object();
        std::vector<std::uint8_t> content(kTotalBytes / kFiles);
        for (int i = 0; i < kFiles; ++i) {
            for (std::size_t j = 0; j < content.size(); j += 64) content[j] = static_cast<std::uint8_t>(i + j);
            const std::string path = "lib/" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".js";
            fs::create_directories((layout.bundledRuntime / path).parent_path());
            std::ofstream(layout.bundledRuntime / path, std::ios::binary)
                .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
            files[path] = lumorra::core::hexEncode(lumorra::core::Sha256::hash(content));
            bytes += static_cast<std::int64_t>(content.size());
        }
        const std::string manifest = nlohmann::json{{"version", "1"}, {"architecture", "x86_64"}, {"files", files}}.dump();
        manifestBytes.assign(manifest.begin(), manifest.end());
        std::ofstream(layout.bundledRuntime / "manifest.json", std::ios::binary) << manifest;
    }

    std::unique_ptr<AgentBridgeServiceManager> manager() const {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.launchctl = [](const std::vector<std::string>&) { return lumorra::mackit::AgentBridgeCommandResult{0}; };
        options.availableCapacity = [](const fs::path&) { return std::int64_t(1) << 50; };
        options.launchdServiceIdentity = [](const std::string&) {
            return std::optional<lumorra::mackit::AgentBridgeLaunchdServiceIdentity>();
        };
        options.launchdJobProgram = [](const std::string&) { return std::optional<std::string>(); };
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }
};

Bundle& bundle() {
    static auto* shared = new Bundle();
    return *shared;
}

void RuntimeInstall100MB3000Files(benchmark::State& state) {
    Bundle& source = bundle();
    const auto manager = source.manager();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(source.layout.root());
        manager->state().verifiedRuntimeVersionID.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(manager->installRuntime());
    }
    fs::remove_all(source.layout.root());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * source.bytes);
}
BENCHMARK(RuntimeInstall100MB3000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

void RuntimeStampFastPath3000Files(benchmark::State& state) {
    Bundle& source = bundle();
    const auto manager = source.manager();
    manager->installRuntime();
    const std::string id = lumorra::mackit::RuntimeManifest::versionID(source.manifestBytes);
    const auto manifest = lumorra::mackit::RuntimeManifest::decode(source.manifestBytes);
    const fs::path copy = source.layout.root() / "versions" / id;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager->installedRuntimeIsValid(copy, id, manifest, source.manifestBytes));
    }
    fs::remove_all(source.layout.root());
}
BENCHMARK(RuntimeStampFastPath3000Files)->Unit(benchmark::kMicrosecond);

}  // namespace
