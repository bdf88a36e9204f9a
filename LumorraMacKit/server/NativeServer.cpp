#include "LumorraMacKit/server/NativeServer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/server/NativeEvents.h"
#include "LumorraMacKit/server/NativeLineReader.h"
#include "LumorraMacKit/server/NativeStdout.h"
#include "LumorraMacKit/server/NativeWire.h"
#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace lumorra::mackit {

namespace asio = core::asio;

// What a request's task needs, held apart from the server so an abandoned task never reaches a
// server that is gone.
struct NativeServer::Shared {
    Shared(NativeMethodTable table, Output out, Output holdBack, std::function<void()> flushHeld)
        : handlers(std::move(table)), output(std::move(out)), hold(std::move(holdBack)), flush(std::move(flushHeld)) {}

    NativeMethodTable handlers;
    Output output;
    // Keeps a line back until `flush` or the next line through `output`; `output` when nothing may be held.
    Output hold;
    std::function<void()> flush;
    // Built once: copying it for each request copies a pointer.
    NativeEvents events = NativeEvents::writingTo(output);
    // Set while the serve loop answers a line it has just taken, so that the replies given at once
    // to lines queued together leave together. Main context only.
    mutable bool holding = false;

    void reply(std::string_view line) const { (holding ? hold : output)(line); }
};

NativeServer::NativeServer(asio::any_io_executor mainExecutor, NativeMethodTable handlers, Output output)
    : shared_(std::make_shared<const Shared>(std::move(handlers), output, output, nullptr)),
      requests_(std::move(mainExecutor)) {}

NativeServer::NativeServer(asio::any_io_executor mainExecutor, NativeMethodTable handlers,
                           std::shared_ptr<NativeStdout> out)
    : shared_(std::make_shared<const Shared>(
          std::move(handlers), [out](std::string_view line) { out->write(line); },
          [out](std::string_view line) { out->hold(line); }, [out] { out->flush(); })),
      requests_(std::move(mainExecutor)) {}

NativeServer::~NativeServer() = default;

void NativeServer::submit(std::string line) { start(line); }

std::optional<std::pair<NativeRequest, const NativeMethodHandler*>> NativeServer::routed(const Shared& shared,
                                                                                         std::string_view line) {
    std::optional<NativeRequest> request = NativeWire::decodeRequest(line);
    if (!request) return std::nullopt;
    const auto handler = shared.handlers.find(request->method);
    if (handler == shared.handlers.end()) {
        shared.reply(NativeWire::error(request->id, "native_method_unknown"));
        return std::nullopt;
    }
    return std::pair{std::move(*request), &handler->second};
}

void NativeServer::start(std::string_view line) {
    auto routedLine = routed(*shared_, line);
    if (!routedLine) return;
    // The table lives as long as the shared state the task holds.
    requests_.spawn([shared = shared_, request = std::move(routedLine->first), handler = routedLine->second]() mutable {
        return answer(std::move(shared), std::move(request), handler);
    });
}

asio::awaitable<void> NativeServer::handle(std::string line) { return answerLine(shared_, std::move(line)); }

std::size_t NativeServer::inFlight() const { return requests_.size(); }

asio::awaitable<void> NativeServer::serve(Lines& lines, core::Duration grace, core::Clock& clock,
                                          std::function<void()> onEOF, std::function<void()> exit) {
    struct Holding {
        const Shared& shared;
        explicit Holding(const Shared& s) : shared(s) { shared.holding = true; }
        ~Holding() { shared.holding = false; }
    };
    for (std::size_t taken = 1;; ++taken) {
        // Lines already queued are taken without a round through the main context, which still gets
        // a turn every linesPerTurn lines.
        std::optional<std::optional<std::string>> queued;
        if (taken % linesPerTurn != 0) queued = lines.tryReceive();
        std::optional<std::string> line;
        if (queued) {
            line = std::move(*queued);
        } else {
            line = co_await lines.receive();
        }
        if (!line) break;
        {
            const Holding holding(*shared_);
            start(*line);
        }
        // While more lines wait, their replies join the ones held.
        if (shared_->flush && lines.size() == 0) shared_->flush();
    }
    if (shared_->flush) shared_->flush();
    if (onEOF) onEOF();
    // Requests started from lines taken without a wait get their first turn before the first look.
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);

    const core::ContinuousPoint deadline = clock.continuous() + grace;
    const core::Timer timer(clock, core::TimeBase::continuous);
    while (inFlight() > 0 && clock.continuous() < deadline) co_await timer.wait(drainStep);
    if (exit) exit();
}

asio::awaitable<void> NativeServer::answerLine(std::shared_ptr<const Shared> shared, std::string line) {
    auto routedLine = routed(*shared, line);
    if (!routedLine) co_return;
    co_await answer(shared, std::move(routedLine->first), routedLine->second);
}

asio::awaitable<void> NativeServer::answer(std::shared_ptr<const Shared> shared, NativeRequest request,
                                           const NativeMethodHandler* handler) {
    std::exception_ptr failure;
    try {
        const NativeJSON result = co_await (*handler)(std::move(request.params), shared->events);
        shared->reply(NativeWire::result(request.id, result));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A request abandoned by its server is not answered.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    shared->reply(NativeWire::error(request.id, NativeErrorCode::replyCode(request.method, failure)));
}

namespace {

void writeDiagnostic(std::string_view text) {
    // Standard error takes diagnostics only; standard output carries protocol lines alone.
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void NativeServer::runStdio(core::Runtime& runtime, NativeMethodTable handlers, NativeServeLifecycle lifecycle) {
    std::signal(SIGPIPE, SIG_IGN);
    if (!lifecycle.start()) writeDiagnostic("bridge_job_migration_failed\n");

    const auto out = std::make_shared<NativeStdout>(STDOUT_FILENO);
    NativeServer server(runtime.main(), std::move(handlers), out);

    // The reader lives as long as the process and shares nothing with it but the queue.
    const auto lines = std::make_shared<Lines>();
    std::thread([lines] {
        NativeLineReader([&lines](std::string line) { lines->send(std::move(line)); }).readAll(STDIN_FILENO);
        lines->send(std::nullopt);
    }).detach();

    // The shutdown ends the process at once: requests still running are abandoned, not awaited.
    asio::co_spawn(
        runtime.main(),
        server.serve(*lines, serveGrace, core::systemClock(), [&lifecycle] { lifecycle.endOfInput(); },
                     [&lifecycle, out] {
                         out->flush();
                         const int status = lifecycle.shutdown();
                         platform::SystemDistributedNotificationCenter::removeProcessSockets();
                         std::_Exit(status);
                     }),
        [out](std::exception_ptr error) {
            if (error) {
                out->flush();
                writeDiagnostic("native_server_failed\n");
                platform::SystemDistributedNotificationCenter::removeProcessSockets();
                std::_Exit(1);
            }
        });
    runtime.run();
    platform::SystemDistributedNotificationCenter::removeProcessSockets();
    std::_Exit(0);
}

}  // namespace lumorra::mackit
