#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraMacKit/server/NativeRequest.h"
#include "LumorraMacKit/server/NativeServeLifecycle.h"
#include "LumorraMacKit/server/NativeStdout.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::mackit {

// The JSON-lines method server: every input line becomes its own task on the main context, so a slow
// method holds up no other and replies may leave out of order. Used on the main context only, apart
// from the output function.
class NativeServer {
public:
    // Writes one whole line; callable from any thread.
    using Output = std::function<void(std::string_view line)>;
    // Input lines without terminators, then nullopt at the end of input.
    using Lines = core::Mailbox<std::optional<std::string>>;

    static constexpr core::Duration serveGrace = std::chrono::seconds(10);
    static constexpr core::Duration drainStep = std::chrono::milliseconds(20);
    // Queued lines the serve loop takes in a row before it lets other main-context work run.
    static constexpr std::size_t linesPerTurn = 32;

    NativeServer(core::asio::any_io_executor mainExecutor, NativeMethodTable handlers, Output output);
    // Writes through `out`, where the replies that lines queued together get at once are held back
    // and leave in one write when no more input is queued (any other line written first takes them
    // along, so the order of lines is kept).
    NativeServer(core::asio::any_io_executor mainExecutor, NativeMethodTable handlers,
                 std::shared_ptr<NativeStdout> out);
    // Abandons requests still running: they write nothing more.
    ~NativeServer();

    NativeServer(const NativeServer&) = delete;
    NativeServer& operator=(const NativeServer&) = delete;

    // Answers one line: a line that is no request or names a method not in the table at once, else
    // through a task that runs the method.
    void submit(std::string line);
    // Answers one line: nothing for a line that is no request, "native_method_unknown" for a method
    // not in the table, else the method's result or its error code.
    core::asio::awaitable<void> handle(std::string line);
    // Requests started and not yet finished.
    std::size_t inFlight() const;

    // Submits each line until the end of input, runs onEOF, waits while requests are in flight for at
    // most `grace` (looking every drainStep; the deadline is on the continuous clock, so a step of
    // the wall clock cannot shorten or stretch it), then runs exit. Requests still running are
    // abandoned without a reply.
    core::asio::awaitable<void> serve(Lines& lines, core::Duration grace, core::Clock& clock,
                                      std::function<void()> onEOF, std::function<void()> exit);

    // Serve mode over standard input and output: ignores SIGPIPE, migrates the bridge jobs, reads
    // lines on a thread of its own, serves them on the runtime's main context with the 10 s grace and
    // ends the process with the lifecycle's shutdown status. Runs the main context on the calling
    // thread; never returns.
    [[noreturn]] static void runStdio(core::Runtime& runtime, NativeMethodTable handlers,
                                      NativeServeLifecycle lifecycle);

private:
    struct Shared;
    void start(std::string_view line);
    // The request a line holds and its handler; none for a line that is not a request, and none for
    // an unknown method, which is answered here at once.
    static std::optional<std::pair<NativeRequest, const NativeMethodHandler*>> routed(const Shared& shared,
                                                                                  std::string_view line);
    static core::asio::awaitable<void> answerLine(std::shared_ptr<const Shared> shared, std::string line);
    static core::asio::awaitable<void> answer(std::shared_ptr<const Shared> shared, NativeRequest request,
                                              const NativeMethodHandler* handler);

    std::shared_ptr<const Shared> shared_;
    core::TaskGroup requests_;
};

}  // namespace lumorra::mackit
