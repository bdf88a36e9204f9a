// Signed control-plane operations per second over loopback HTTP: the challenge request, the P-256
// signature by the identity store and the signed request itself, each on a new connection.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"

#include <stdexcept>

namespace lumorra::host {

// One signed operation through the coordinator's common course (the operations of their own come with
// their request bodies).
struct HostControlPlaneCoordinatorTestAccess {
    // Runs signedCourse with a callback that receives the proof, adds it to an empty body and
    // posts that through the given client. The coroutine ends when the post has been answered or
    // has failed.
    static core::asio::awaitable<void> signedLeave(HostControlPlaneCoordinator& coordinator,
                                                   HostControlPlaneClient& client) {
        // A lambda coroutine reads its captures from the closure object, not from its own frame.
        // Keeping call as a named local holds it alive in this frame until signedCourse has
        // finished.
        auto call = [&client](const HostControlPlaneCoordinator::Proven& proven) -> core::asio::awaitable<void> {
            nlohmann::json body = nlohmann::json::object();
            HostControlPlaneWire::addProof(body, proven.proof);
            co_await client.post("/api/v1/remote-host/presence/leave", body, std::chrono::seconds(15),
                                 HostControlPlaneStatusMode::mapped, {});
        };
        co_await coordinator.signedCourse({}, call);
    }
};

}  // namespace lumorra::host

namespace {

using namespace lumorra;
using namespace lumorra::host;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::ScriptedResponse;

void BM_SignedOperation(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    LoopbackHttpServer server;
    // Answers by path: the start request gets a challenge to sign, and any other request, the
    // signed leave included, gets a plain ok.
    server.setResponder([](const lumorra::testing::RecordedRequest& request) {
        ScriptedResponse response;
        response.body = request.target == "/api/v1/remote-host/auth/start"
                            ? R"({"id":"0123456789abcdef","challenge":"bench-challenge","expiresAt":1700000000000})"
                            : R"({"ok":true})";
        return response;
    });
    // No thread runs this context in the background; work on it moves forward just while runToEnd
    // turns it. It is declared ahead of the objects that hold its executor and so outlives them.
    boost::asio::io_context io;
    core::HttpClient session(core::HttpClient::Options{});
    auto store = std::make_shared<HostIdentityStore>(
        std::make_shared<HostFileKeychain>(home.path() / "identity", io.get_executor()),
        std::make_shared<SoftwareHostSigningKeyFactory>(), io.get_executor(),
        [] { return std::optional(std::string(64, '0')); });
    // This client sends the signed leave, while the coordinator owns a second one. Both share the
    // HTTP session and the loopback server.
    HostControlPlaneClient client(server.url("/"), nullptr, session, [] { return std::optional<std::string>(); });
    HostControlPlaneCoordinator coordinator(
        store, std::make_unique<HostControlPlaneClient>(server.url("/"), nullptr, session), io.get_executor());

    // Drives one operation to its end on this thread. A context that has run out of work counts as
    // stopped, and run_one would then return at once, hence the restart before each operation.
    // Errors are thrown on, so a failed setup step or request ends the run instead of being
    // counted.
    const auto runToEnd = [&io](auto op) {
        lumorra::testing::TestTask task(io.get_executor(), std::move(op));
        io.restart();
        while (!task.done()) io.run_one();
        if (task.error()) std::rethrow_exception(task.error());
        return task;
    };
    // Setup runs in this order because the context returned by the account activation is needed
    // both to bind the credential and to activate the coordinator. It happens once, outside the
    // measured loop.
    auto context = runToEnd(store->activateAccount(std::string(64, 'a'))).value();
    runToEnd(store->bindCredential({"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 1, "Bench Mac"}, context));
    runToEnd(coordinator.activateAccount(context));

    for (auto _ : state) {
        runToEnd(HostControlPlaneCoordinatorTestAccess::signedLeave(coordinator, client));
    }
    state.counters["operations_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Real time makes the rate include the waits for the server; CPU time would leave them out and
// show too many operations per second.
BENCHMARK(BM_SignedOperation)->UseRealTime();
