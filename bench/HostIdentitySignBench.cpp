// Signatures per second of the host identity store once its key is cached: every signed control-plane
// request makes one (the store hop, the context checks and one P-256 ECDSA signature over a challenge).
//
// Counter: events_per_s, signatures made per second by a single caller.
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"

#include "LumorraCore/testing/AsyncTesting.h"

#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace lumorra;
using Bytes = std::vector<std::uint8_t>;

class MemoryHostKeychain final : public host::HostKeychain {
public:
    core::asio::awaitable<std::optional<Bytes>> data(std::string account) override {
        const auto it = entries_.find(account);
        co_return it == entries_.end() ? std::nullopt : std::optional(it->second);
    }
    core::asio::awaitable<void> setData(Bytes bytes, std::string account, host::HostKeychainAccessibility) override {
        entries_[account] = std::move(bytes);
        co_return;
    }
    core::asio::awaitable<bool> addData(Bytes bytes, std::string account, host::HostKeychainAccessibility) override {
        co_return entries_.emplace(std::move(account), std::move(bytes)).second;
    }
    core::asio::awaitable<void> remove(std::string account) override {
        entries_.erase(account);
        co_return;
    }

private:
    std::map<std::string, Bytes> entries_;
};

template <class T>
T runToEnd(boost::asio::io_context& io, core::asio::awaitable<T> op) {
    lumorra::testing::TestTask<T> task(io.get_executor(), std::move(op));
    io.run();
    io.restart();
    return std::move(task.value());
}

void SignWithCachedKey(benchmark::State& state) {
    boost::asio::io_context io;
    host::HostIdentityStore store(std::make_shared<MemoryHostKeychain>(),
                                  std::make_shared<host::SoftwareHostSigningKeyFactory>(), io.get_executor(),
                                  [] { return std::optional(std::string(64, '0')); });
    const auto context = runToEnd(io, store.activateAccount(std::string(64, 'a')));
    runToEnd(io, store.loadOrCreate(context));
    // About the size of a control-plane challenge message.
    const Bytes message(160, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(runToEnd(io, store.sign(message, context)));
    state.SetItemsProcessed(state.iterations());
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SignWithCachedKey);

}  // namespace
