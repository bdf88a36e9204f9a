// One statistics tick of the engine over a 300-entry report from a recording connection: the report's
// hand-over back to the engine's strand, conversion, selected-pair check, parsing, the policies, the trace
// line, the journal records and the events.
//
// Counters: ticks_per_s, ticks a second of a single engine. The journal is a temporary file; once it is
// full its appends fail and are traced to a line that is dropped, as on a long-lived connection.
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The tick under the benchmark, with the state a connected report would have set.
class NativeWebRTCEngineStatisticsProbe {
public:
    static void connect(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcPeerConnection> connection,
                        const protocol::RemoteConnectionGeneration& generation) {
        engine.peerConnection_ = std::move(connection);
        engine.configuredGeneration_ = generation;
        engine.statisticsGeneration_ = generation;
        engine.statisticsRevision_ = 1;
    }
    static core::asio::awaitable<void> tick(NativeWebRTCEngine& engine,
                                            const protocol::RemoteConnectionGeneration& generation) {
        return engine.sampleStatistics(generation, 1);
    }
};

namespace {

using rtc::RtcStatsEntry;

std::vector<RtcStatsEntry> report() {
    std::vector<RtcStatsEntry> entries{
        {"OT01V", "outbound-rtp", 1000, {{"kind", std::string("video")}, {"transportId", std::string("T01")},
                                         {"bytesSent", std::int64_t{250'000}}, {"framesEncoded", std::int64_t{30}},
                                         {"framesSent", std::int64_t{30}}}, {}},
        {"IT01V", "inbound-rtp", 1000, {{"kind", std::string("video")}, {"bytesReceived", std::int64_t{40'000}},
                                        {"framesDecoded", std::int64_t{25}}}, {}},
        {"T01", "transport", 1000, {{"selectedCandidatePairId", std::string("CP01")},
                                    {"bytesReceived", std::int64_t{9000}}}, {}},
        {"CP01", "candidate-pair", 1000, {{"currentRoundTripTime", 0.02}, {"availableOutgoingBitrate", 3'000'000.0},
                                          {"nominated", true}}, {}},
    };
    for (int index = 0; entries.size() < 300; ++index) {
        const std::string n = std::to_string(index);
        if (index % 2 == 0)
            entries.push_back({"L" + n, "local-candidate", 1000,
                               {{"candidateType", std::string("host")}, {"address", "192.168.1." + n}}, {}});
        else
            entries.push_back({"CP" + n, "candidate-pair", 1000,
                               {{"state", std::string("waiting")}, {"nominated", false}}, {}});
    }
    return entries;
}

void StatisticsTick(benchmark::State& state) {
    const auto directory = std::filesystem::temp_directory_path() /
                           ("lumorra-statistics-bench-" + core::Uuid::random().lowerText());
    std::filesystem::create_directories(directory);
    core::asio::io_context context;
    auto factory = std::make_shared<rtc::testing::RecordingPeerConnectionFactory>();
    NativeWebRTCEngine::Environment environment;
    environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
    environment.makeFactory = [factory](const rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
    environment.log = [](std::string_view) {};
    auto engine = std::make_shared<NativeWebRTCEngine>(context.get_executor(), NativeWebRTCEngine::Settings{},
                                                       WebRTCIceDiagnosticJournal(directory / "ice.jsonl"), nullptr,
                                                       nullptr, environment);
    auto connection = std::static_pointer_cast<rtc::testing::RecordingPeerConnection>(
        factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
    connection->setStatistics(report());
    const protocol::RemoteConnectionGeneration generation{"bench"};
    NativeWebRTCEngineStatisticsProbe::connect(*engine, connection, generation);

    for (auto _ : state) {
        lumorra::testing::TestTask<void> task(context.get_executor(),
                                              NativeWebRTCEngineStatisticsProbe::tick(*engine, generation));
        while (!task.done()) {
            connection->drain();
            context.restart();
            context.poll();
        }
    }
    state.counters["ticks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    engine.reset();
    context.restart();
    context.poll();
    std::filesystem::remove_all(directory);
}
BENCHMARK(StatisticsTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumorra::webrtc
