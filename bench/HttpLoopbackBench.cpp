// Requests per second of small GETs over loopback, each on a new connection (the client does not
// keep connections alive), plain and TLS.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"

using namespace lumorra::core;
using namespace lumorra::testing;

namespace {

// The coroutine frame keeps its own copy of the URL, but the client is held by reference and must
// outlive the run of the io_context.
asio::awaitable<void> getOnce(HttpClient& client, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    auto response = co_await client.send(std::move(request));
    benchmark::DoNotOptimize(response.body.data());
}

void runGets(benchmark::State& state, LoopbackHttpServer& server, HttpClient& client, const std::string& host) {
    ScriptedResponse small;
    small.body = "{\"ok\":true}";
    server.setResponse(small);
    asio::io_context io;
    std::string url = server.url(host, "/v1/ping");
    for (auto _ : state) {
        // A failed request is rethrown out of `io.run()`, so it ends the benchmark instead of
        // being counted as a served one.
        asio::co_spawn(io, getOnce(client, url), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        // `run()` leaves the context stopped once its work is done; without a restart the next
        // pass would return at once with its request still queued.
        io.restart();
        io.run();
    }
    // The count is divided by elapsed time: 500 passes in 0.25 s report 2000.
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HttpGet(benchmark::State& state) {
    LoopbackHttpServer server;
    HttpClient client(HttpClient::Options{});
    runGets(state, server, client, "127.0.0.1");
}

void BM_HttpsGet(benchmark::State& state) {
    auto chain = makeCertificateChain("api.lumorra.test");
    LoopbackHttpServer::Options serverOptions;
    serverOptions.tls = servedChain(chain.leaf, chain.intermediate);
    LoopbackHttpServer server(serverOptions);
    HttpClient::Options options;
    // The host name must match the certificate's and the URL's; the root goes only to the client,
    // not into the served chain.
    options.network = pinnedLoopback(chain.root, {chain.leaf.spkiSha256}, {"api.lumorra.test"});
    HttpClient client(options);
    runGets(state, server, client, "api.lumorra.test");
}

}  // namespace

// Wall time, so waiting on the socket counts towards the rate.
BENCHMARK(BM_HttpGet)->UseRealTime();
BENCHMARK(BM_HttpsGet)->UseRealTime();
