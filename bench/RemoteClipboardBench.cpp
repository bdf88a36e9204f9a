// One 4 MiB PNG across the clipboard channel: split, encode, decode and reassemble the offer and its
// 256 chunks (257 frames), digest check included. Headline: payload MB_per_s.
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardAssembler.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::protocol::RemoteClipboardAssembler;
using lumorra::protocol::RemoteClipboardCodec;
using lumorra::protocol::RemoteClipboardContent;
using lumorra::protocol::RemoteClipboardHello;
using lumorra::protocol::RemoteClipboardPolicy;

// Fills the largest allowed image with pseudo-random bytes from a fixed seed, so runs carry the
// same payload. Only the type string makes it a PNG.
RemoteClipboardContent largestImage() {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(RemoteClipboardPolicy::maxImageBytes));
    std::uint32_t x = 0x9E3779B9u;
    for (auto& byte : data) {
        // An xorshift step; the state must not start at zero, because zero would stay zero for
        // every byte.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
    }
    return {std::string(RemoteClipboardPolicy::pngType), std::move(data)};
}

void TransferPng4MiB(benchmark::State& state) {
    const RemoteClipboardContent content = largestImage();
    const std::string changeId = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b";
    std::size_t frames = 0;
    for (auto _ : state) {
        RemoteClipboardAssembler assembler(RemoteClipboardHello(true));
        // Starting as Ignored makes a transfer that yields no frames fail the check below.
        RemoteClipboardAssembler::Outcome outcome = RemoteClipboardAssembler::Ignored{};
        const auto sent = RemoteClipboardCodec::frames(content, changeId);
        frames = sent.size();
        // Each frame goes through its encoded form before the assembler sees it. The outcome is
        // overwritten every time, so only the last frame's result counts, and that one has to be
        // Complete.
        for (const auto& frame : sent) outcome = assembler.receive(RemoteClipboardCodec::decode(RemoteClipboardCodec::encode(frame)));
        if (!std::holds_alternative<RemoteClipboardAssembler::Complete>(outcome)) state.SkipWithError("transfer incomplete");
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["frames"] = static_cast<double>(frames);
    // Counts the content's bytes once per iteration, without the framing and encoding overhead.
    state.counters["MB_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(content.data().size()) / 1e6,
        benchmark::Counter::kIsRate);
}

BENCHMARK(TransferPng4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
