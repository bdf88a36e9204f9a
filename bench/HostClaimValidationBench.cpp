// Decoding and checking claim answers: the everyday session answer, and an answer of approvals that
// fills the 1 MiB cap. Headline: claims_per_s.
#include "LumorraRemoteMac/controlplane/HostClaimWire.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using lumorra::host::HostClaimWire;

// In these nested braces a list made up wholly of pairs that begin with a string becomes a JSON
// object, while a list such as {"view", "input"} becomes an array. Adding an entry that is not
// such a pair would turn an object into an array.
std::string sessionAnswer() {
    return nlohmann::json{{"session",
                           {{"id", "s-1"},
                            {"hostId", "host-1"},
                            {"controllerDeviceId", "ctl-1"},
                            {"state", "signaling"},
                            {"scopes", {"view", "input"}},
                            {"requestedCapabilities",
                             {{"width", 1920}, {"height", 1080}, {"fps", 60}, {"codecs", {"h264"}},
                              {"features", {"cursor.local.v1", "video.adaptive-preset.v1"}}}}}},
                          {"signalToken", std::string(43, 't')},
                          {"signalTokenExpiresAt", 1700000000000},
                          {"iceServers", nlohmann::json::array({{{"urls", {"stun:10.0.0.1:3478"}}}})}}
        .dump();
}

// Joins the entries as text, so the exact size of the answer is known after each one without
// serializing the whole again.
std::string approvalsAnswer() {
    std::string body = R"({"pendingApprovals":[)";
    for (int i = 0;; ++i) {
        const std::string entry =
            nlohmann::json{{"id", "approval-" + std::to_string(i)}, {"hostId", "host-1"}, {"controllerDeviceId", "ctl-1"},
                           {"scopes", {"view", "input"}}, {"expiresAt", "2026-01-01T00:00:00Z"}}
                .dump();
        // The 3 covers a comma before the entry and the closing "]}", so the finished body never
        // passes the limit. Entries are measured one by one because the id grows a digit at 10,
        // 100 and so on. This is the loop's one way out.
        if (body.size() + entry.size() + 3 > HostClaimWire::maximumRoomClaimBytes) break;
        if (i > 0) body += ',';
        body += entry;
    }
    return body + "]}";
}

void validate(benchmark::State& state, const std::string& answer) {
    // A view without a copy: answer has to outlive the loop. The temporaries passed in by the two
    // benchmarks do, as they last until validate returns.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    for (auto _ : state) {
        // Decoding sits inside the loop, so the rate covers parsing and checking together.
        auto claim = HostClaimWire::validatedClaim(HostClaimWire::decode(bytes));
        benchmark::DoNotOptimize(claim);
    }
    state.counters["claims_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ValidateSessionClaim(benchmark::State& state) { validate(state, sessionAnswer()); }
void ValidateApprovals1MiB(benchmark::State& state) { validate(state, approvalsAnswer()); }

BENCHMARK(ValidateSessionClaim);
BENCHMARK(ValidateApprovals1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
