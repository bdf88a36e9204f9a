// The method server over a table of test methods, run as a child process by the server's tests. The
// production table never holds these.
//
//   "test.echo"    answers its parameters
//   "test.emit"    emits "test.event" with its parameters, then answers "emitted"
//   "test.wait"    answers its parameters once "test.release" is called (never, without one)
//   "test.release" lets every waiting "test.wait" finish
//
// Flags: --bridge-migration-fails, --bridge-shutdown-fails (bridge jobs that are enabled and fail).

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/server/NativeServer.h"

#include <algorithm>
#include <stdexcept>
#include <variant>
#include <vector>

using namespace lumorra::mackit;
namespace asio = boost::asio;

namespace {

using Gate = lumorra::core::Promise<std::monostate>;
std::vector<std::shared_ptr<Gate>> waiting;  // touched on the main context only

asio::awaitable<NativeJSON> echo(NativeJSON params) { co_return params; }

asio::awaitable<NativeJSON> emit(NativeJSON params, NativeEvents events) {
    events.emit("test.event", params);
    co_return "emitted";
}

asio::awaitable<NativeJSON> wait(NativeJSON params) {
    const auto gate = std::make_shared<Gate>();
    waiting.push_back(gate);
    co_await gate->get();
    co_return params;
}

asio::awaitable<NativeJSON> release() {
    for (const auto& gate : std::exchange(waiting, {})) gate->setValue({});
    co_return nullptr;
}

class FailingBridgeJobs final : public NativeBridgeJobs {
public:
    FailingBridgeJobs(bool migrationFails, bool shutdownFails)
        : migrationFails_(migrationFails), shutdownFails_(shutdownFails) {}
    bool enabled() const override { return true; }
    void migrate() override {
        if (migrationFails_) throw std::runtime_error("migration");
    }
    void markInputClosed() override {}
    bool shutdown() override { return !shutdownFails_; }

private:
    bool migrationFails_, shutdownFails_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> flags(argv + 1, argv + argc);
    const auto has = [&flags](std::string_view flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };

    NativeServeLifecycle lifecycle;
    if (has("--bridge-migration-fails") || has("--bridge-shutdown-fails")) {
        lifecycle.bridgeJobs =
            std::make_shared<FailingBridgeJobs>(has("--bridge-migration-fails"), has("--bridge-shutdown-fails"));
    }
    NativeMethodTable table{
        {"test.echo", [](NativeJSON p, NativeEvents) { return echo(std::move(p)); }},
        {"test.emit", [](NativeJSON p, NativeEvents e) { return emit(std::move(p), std::move(e)); }},
        {"test.wait", [](NativeJSON p, NativeEvents) { return wait(std::move(p)); }},
        {"test.release", [](NativeJSON, NativeEvents) { return release(); }},
    };
    lumorra::core::Runtime runtime(1, 1);
    NativeServer::runStdio(runtime, std::move(table), std::move(lifecycle));
}
