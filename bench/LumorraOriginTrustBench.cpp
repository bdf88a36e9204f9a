#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraMacKit/origin/LumorraOriginTrust.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using lumorra::mackit::LumorraOriginTrust;

namespace {

// One judgement per TLS handshake to a service host: three certificates walked and hashed, the pin on
// the root so every digest is taken before the chain is accepted. evaluations_per_s.
void JudgeThreeCertificateChain(benchmark::State& state) {
    const auto chain = lumorra::testing::makeCertificateChain("api.service.test");
    const std::vector<std::vector<std::uint8_t>> certificates{chain.leaf.der, chain.intermediate.der, chain.root.der};
    const std::set<std::string> pins{chain.root.spkiSha256};
    for (auto _ : state) {
        auto judgement = LumorraOriginTrust::judge(certificates, true, "", pins);
        benchmark::DoNotOptimize(judgement);
        if (!judgement.accepted()) state.SkipWithError("the pinned chain was refused");
    }
    state.counters["evaluations_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(JudgeThreeCertificateChain);

}  // namespace
