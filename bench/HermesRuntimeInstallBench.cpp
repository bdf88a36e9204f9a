// The Hermes runtime copy: node and one 100 MB bridge file checked and copied into a new version (MB_per_s),
// and the repeat install of a version already there, which only replaces the link (median_ms).
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using lumorra::mackit::TunnelAgentInstaller;

constexpr std::size_t kBridgeBytes = 100'000'000;

// A process runner the runtime copy never uses.
class NoRunner final : public lumorra::mackit::TunnelProcessRunning {
public:
    lumorra::core::asio::awaitable<lumorra::mackit::TunnelProcessOutput> run(std::string, std::vector<std::string>,
                                                                            double) const override;
};
lumorra::core::asio::awaitable<lumorra::mackit::TunnelProcessOutput> NoRunner::run(std::string, std::vector<std::string>,
                                                                                  double) const {
    throw std::logic_error("no process runs in this benchmark");
    co_return lumorra::mackit::TunnelProcessOutput{};
}

struct Fixture {
    lumorra::testing::TemporaryHome home;
    fs::path runtime = home.path() / "Runtime";
    fs::path root = home.path() / "Support" / "Lumorra" / "HermesBridge";
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{1};
    std::unique_ptr<TunnelAgentInstaller> installer;

    Fixture() {
        nlohmann::json files = nlohmann::json::object();
        std::vector<std::uint8_t> content(kBridgeBytes);
        for (std::size_t i = 0; i < content.size(); i += 64) content[i] = static_cast<std::uint8_t>(i >> 6);
        write("hermes-bridge/bundle.js", content);
        files["hermes-bridge/bundle.js"] = lumorra::core::hexEncode(lumorra::core::Sha256::hash(content));
        const std::vector<std::uint8_t> node{'n', 'o', 'd', 'e'};
        write("bin/node", node);
        files["bin/node"] = lumorra::core::hexEncode(lumorra::core::Sha256::hash(node));
        const std::string manifest = nlohmann::json{{"version", "1"}, {"architecture", "x86_64"}, {"files", files}}.dump();
        write("manifest.json", std::vector<std::uint8_t>(manifest.begin(), manifest.end()));

        TunnelAgentInstaller::Arguments arguments;
        arguments.fileSystem = std::make_shared<lumorra::mackit::SystemTunnelProbeFileSystem>(home.path().string(), 501);
        arguments.processRunner = std::make_shared<NoRunner>();
        arguments.layout = {home.path(), home.path() / "Support", runtime};
        arguments.temporaryDirectory = home.temporaryRoot();
        TunnelAgentInstaller::Surroundings surroundings;
        surroundings.main = io.get_executor();
        surroundings.blocking = blocking.get_executor();
        installer = std::make_unique<TunnelAgentInstaller>(std::move(arguments), std::move(surroundings));
    }
    ~Fixture() { blocking.join(); }

    void write(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
        fs::create_directories((runtime / path).parent_path());
        std::ofstream(runtime / path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void install() {
        lumorra::testing::TestTask<void> task(io.get_executor(), installer->installHermesRuntime());
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        if (task.error()) std::rethrow_exception(task.error());
    }
};

void HermesRuntimeInstall100MB(benchmark::State& state) {
    Fixture fixture;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(fixture.root);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        fixture.install();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["MB_per_s"] = static_cast<double>(state.iterations()) * kBridgeBytes / 1e6 / seconds;
}
BENCHMARK(HermesRuntimeInstall100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void HermesRuntimeRepeatInstall(benchmark::State& state) {
    Fixture fixture;
    fixture.install();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fixture.install();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
}
BENCHMARK(HermesRuntimeRepeatInstall)->Unit(benchmark::kMicrosecond);

}  // namespace
