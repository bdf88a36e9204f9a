/*
 * Exercises the HTTP client that talks to the runtime over a Unix socket, against a scripted
 * server in the same process and on the same io_context. The server records each request and sends
 * prepared bytes, optionally cut into small pieces, so that framing is tested independently of how
 * reads happen to fall. An exchange returns either a collected body or a stream of lines, and the
 * tests check both, along with the size limits, the error kinds and cancellation. Since client and
 * server share one thread, neither makes progress unless a test runs the context.
 */
#include "LumorraMacKit/harness/LumorraComputerUnixHTTP.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/harness/LumorraAgentTransportError.h"
#include "tests/support/ScriptedRuntimeSocket.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using namespace lumorra::testing;
namespace asio = boost::asio;
using Reply = ScriptedRuntimeSocket::Reply;
using Kind = LumorraAgentTransportError::Kind;

namespace {

// Holds either the parsed answer or the exception, so a test can examine a failure after the
// coroutine has ended.
struct Outcome {
    std::optional<LumorraComputerUnixHTTP::Parsed> parsed;
    std::exception_ptr error;

    // Gives nothing both for success and for an exception of another type. A test that expects
    // success therefore also has to check that parsed is set.
    std::optional<Kind> failure() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const LumorraAgentTransportError& e) {
            return e.kind();
        } catch (...) {
            return std::nullopt;
        }
    }
    std::string body() const { return parsed ? std::string(parsed->body.begin(), parsed->body.end()) : ""; }
};

struct UnixHTTP : ::testing::Test {
    TemporaryHome home;
    asio::io_context io;
    std::filesystem::path socket = home.path() / "control.sock";

    // Starts one exchange and runs the context until its completion handler has been called. An
    // empty path means the fixture's socket, and a signal is bound only when the caller passes
    // one.
    Outcome exchange(ComputerUnixHTTPRequest request, bool stream = false, std::string path = "",
                     asio::cancellation_signal* cancel = nullptr) {
        Outcome outcome;
        bool finished = false;
        if (path.empty()) path = socket.string();
        auto op = LumorraComputerUnixHTTP::exchange(path, std::move(request), std::chrono::seconds(3), stream);
        // The handler writes to locals by reference, so this function must not return before the
        // handler has run. The parsed value is kept only without an error, because it is merely
        // default constructed otherwise.
        auto done = [&](std::exception_ptr e, LumorraComputerUnixHTTP::Parsed p) {
            outcome.error = e;
            if (!e) outcome.parsed = std::move(p);
            finished = true;
        };
        if (cancel) asio::co_spawn(io, std::move(op), asio::bind_cancellation_slot(cancel->slot(), done));
        else asio::co_spawn(io, std::move(op), done);
        runUntil(io, [&] { return finished; });
        return outcome;
    }

    // Every line of a streamed answer, and how the stream ended.
    std::pair<std::vector<std::string>, std::exception_ptr> drain(LumorraComputerUnixHTTP::LineStream& lines) {
        // Lines are collected outside the coroutine, so those received before a failure are still
        // returned together with the error.
        std::vector<std::string> got;
        std::exception_ptr error;
        bool finished = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                while (std::optional<std::string> line = co_await lines.next()) got.push_back(*line);
            },
            [&](std::exception_ptr e) {
                error = e;
                finished = true;
            });
        runUntil(io, [&] { return finished; });
        return {got, error};
    }
};

TEST_F(UnixHTTP, SendsTheRequestAsTheRuntimeExpectsIt) {
    // Each expected text is the whole request, byte for byte. The host and connection headers are
    // the client's own whatever the caller sets, and the match ignores case, as "HOST" shows. A
    // body that is present but empty sends a length of 0, while no body sends no length header.
    // The query is passed on without being encoded again.
    const struct {
        const char* name;
        ComputerUnixHTTPRequest request;
        std::string expected;
    } cases[] = {
        {"no method, no path", {}, "GET / HTTP/1.1\r\nHost: computer-harness.local\r\nConnection: close\r\n\r\n"},
        {"empty body, caller host and connection replaced",
         {.method = "POST",
          .path = "/account-token",
          .query = "",
          .headers = {{"HOST", "evil"}, {"Connection", "keep-alive"}, {"X-A", "1"}},
          .body = std::vector<std::uint8_t>{}},
         "POST /account-token HTTP/1.1\r\nHost: computer-harness.local\r\nX-A: 1\r\nConnection: close\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"body and query",
         {.method = std::nullopt, .path = "/v2/notices", .query = "a=%20b", .headers = {}, .body = std::vector<std::uint8_t>{'{', '}'}},
         "GET /v2/notices?a=%20b HTTP/1.1\r\nHost: computer-harness.local\r\nConnection: close\r\n"
         "Content-Length: 2\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server listens on the same path for each case, so its recorded requests belong to
        // that case alone.
        ScriptedRuntimeSocket runtime(io, socket, [](const std::string&) { return Reply{ScriptedRuntimeSocket::answer(204, "")}; });
        const Outcome outcome = exchange(c.request);
        // Stops here on an error, since the next line reads parsed without checking it.
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.parsed->response.status, 204);
        EXPECT_EQ(runtime.requests(), std::vector<std::string>{c.expected});
    }
}

TEST_F(UnixHTTP, FramesTheAnswerOrNamesHowItFailed) {
    // With "X: " and its line ending this makes a trailer line of 63,995 bytes, which is accepted.
    // The refused case adds five bytes and reaches exactly 64,000.
    const std::string trailer(63'990, 'x');
    // The error kind depends on how far the answer got. A connection closed before the head is
    // complete counts as unreachable, even if the bytes so far are malformed. A complete but
    // malformed head, a head beyond its limit, or a body that breaks its framing counts as a
    // failed stream. Small pieces split line endings and chunk sizes across reads, which must not
    // change the result.
    const struct {
        const char* name;
        std::string bytes;
        std::size_t pieceSize;
        std::optional<Kind> failure;
        int status;
        std::string body;
    } cases[] = {
        {"header in one-byte pieces", ScriptedRuntimeSocket::answer(200, "hello", {{"X-Runtime", "a"}, {"x-runtime", "b"}}), 1,
         std::nullopt, 200, "hello"},
        {"no terminator within 64,000 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(64'001, 'a'), 4096,
         Kind::streamFailed, 0, ""},
        {"closed before the status line", "", 0, Kind::unreachable, 0, ""},
        {"closed within the head", "HTTP/1.1 200 OK\r\n", 0, Kind::unreachable, 0, ""},
        // However the bytes are split, a head that never ends is judged alike.
        {"closed within a bad start line", "HTTP/1.1 H200", 0, Kind::unreachable, 0, ""},
        {"closed within a bad start line, in pieces", "HTTP/1.1 H200", 7, Kind::unreachable, 0, ""},
        {"a whole head shorter than a start line", std::string("\x07\0\r\n\r\n", 6), 0, Kind::streamFailed, 0, ""},
        {"a whole head shorter than a start line, in pieces", std::string("\x07\0\r\n\r\n\x9d\xfe:\n", 10), 7,
         Kind::streamFailed, 0, ""},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 0, std::nullopt, 200, "ok"},
        {"letters for the code", "HTTP/1.1 abc\r\n\r\n", 0, Kind::streamFailed, 0, ""},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", 0, Kind::streamFailed, 0, ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, Kind::streamFailed, 0, ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", 0, Kind::streamFailed, 0, ""},
        {"to the end of the stream", "HTTP/1.1 200 OK\r\n\r\nall of it", 3, std::nullopt, 200, "all of it"},
        {"chunk with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", 1, std::nullopt,
         200, "hello"},
        {"space before the chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n",
         0, Kind::streamFailed, 0, ""},
        {"chunk data without its CR LF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX0\r\n\r\n", 0, Kind::streamFailed, 0, ""},
        {"chunk-size line of 8,192 bytes",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(8'190, 'e') + "\r\nhello\r\n0\r\n\r\n",
         0, Kind::streamFailed, 0, ""},
        {"trailer just under its bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + trailer + "\r\n\r\n", 8192, std::nullopt, 200, ""},
        {"trailer of 64,000 bytes",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + trailer + "abcde\r\n\r\n", 8192,
         Kind::streamFailed, 0, ""},
        {"header not UTF-8", "HTTP/1.1 200 OK\r\nX: \xff\r\nContent-Length: 0\r\n\r\n", 0, Kind::streamFailed, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRuntimeSocket runtime(io, socket, [&](const std::string&) { return Reply{c.bytes, c.pieceSize}; });
        const Outcome outcome = exchange({});
        // For the accepted cases this also passes on an exception of another type, so the check on
        // parsed below is what proves success.
        EXPECT_EQ(outcome.failure(), c.failure);
        if (!c.failure) {
            ASSERT_TRUE(outcome.parsed);
            EXPECT_EQ(outcome.parsed->response.status, c.status);
            EXPECT_EQ(outcome.body(), c.body);
            // The request had no path, and the reported URL carries "/" just as the request line
            // does.
            EXPECT_EQ(outcome.parsed->response.url, "http://computer-harness.local/");
        }
    }
}

// The two spellings fall under one lower-case name and the later value wins, with the space before
// it and the tab after it removed. The map itself needs the lower-case name, while header()
// accepts any case.
TEST_F(UnixHTTP, KeepsTheLastOfRepeatedHeadersUnderLowerCaseNames) {
    ScriptedRuntimeSocket runtime(io, socket, [](const std::string&) {
        return Reply{ScriptedRuntimeSocket::answer(200, "", {{"X-Runtime", "a"}, {"x-RUNTIME", " b\t"}})};
    });
    const Outcome outcome = exchange({});
    ASSERT_TRUE(outcome.parsed);
    EXPECT_EQ(outcome.parsed->response.headers.at("x-runtime"), "b");
    EXPECT_EQ(outcome.parsed->response.header("X-Runtime"), "b");
}

TEST_F(UnixHTTP, CollectsABodyOfExactly64MiBAndNoMore) {
    // The limit is 67,108,864 bytes, and the second size is one byte more.
    for (const std::size_t size : {std::size_t{64} << 20, (std::size_t{64} << 20) + 1}) {
        SCOPED_TRACE(size);
        const std::string body(size, 'b');
        ScriptedRuntimeSocket runtime(io, socket, [&](const std::string&) {
            // The whole body is sent as a single chunk, and chunk sizes are written in
            // hexadecimal: 64 MiB is 4000000. The limit must therefore hold for the collected body
            // even when it arrives as one chunk.
            return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + (std::stringstream() << std::hex << size).str() +
                         "\r\n" + body + "\r\n0\r\n\r\n"};
        });
        const Outcome outcome = exchange({});
        if (size == std::size_t{64} << 20) {
            ASSERT_TRUE(outcome.parsed);
            EXPECT_EQ(outcome.parsed->body.size(), size);
        } else {
            EXPECT_EQ(outcome.failure(), Kind::streamFailed);
        }
    }
}

TEST_F(UnixHTTP, StreamsTheBodyAsLines) {
    // A line ends at LF, and a CR directly before it is dropped. Without the LF a CR is ordinary
    // data, so "d\r" keeps it. Text after the last LF still counts as a line, and a line that is
    // not UTF-8 ends the stream after the valid lines before it.
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
        std::optional<Kind> failure;
    } cases[] = {
        {"CR LF, LF, empty, unterminated", "a\r\nb\n\nc", {"a", "b", "", "c"}, std::nullopt},
        {"an unterminated last line keeps its CR", "x\nd\r", {"x", "d\r"}, std::nullopt},
        {"a line that is not UTF-8", "ok\n\xff\n", {"ok"}, Kind::streamFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRuntimeSocket runtime(io, socket, [&](const std::string&) {
            // One byte per piece makes the CR and its LF arrive in separate reads.
            return Reply{"HTTP/1.1 200 OK\r\n\r\n" + c.body, 1};
        });
        Outcome outcome = exchange({}, true);
        ASSERT_TRUE(outcome.parsed);
        // In stream mode the exchange returns once the head is parsed and leaves the body to the
        // line stream.
        EXPECT_TRUE(outcome.parsed->body.empty());
        auto [lines, error] = drain(outcome.parsed->lines);
        EXPECT_EQ(lines, c.lines);
        // Wrapping the error in an Outcome reuses its mapping from exception to kind.
        EXPECT_EQ((Outcome{std::nullopt, error}.failure()), c.failure);
    }
}

TEST_F(UnixHTTP, UnsplitStreamDataAbove8MiBEndsTheStream) {
    ScriptedRuntimeSocket runtime(io, socket, [](const std::string&) {
        // The line is 8,388,609 bytes long before its LF, one byte above the limit. The LF does
        // follow, but the data still waiting to be split has grown too large by then.
        return Reply{"HTTP/1.1 200 OK\r\n\r\n" + std::string((8u << 20) + 1, 'z') + "\n"};
    });
    Outcome outcome = exchange({}, true);
    // The exchange itself succeeds, because the limit concerns the body. The failure appears when
    // the lines are read, so callers must handle errors there too.
    ASSERT_TRUE(outcome.parsed);
    auto [lines, error] = drain(outcome.parsed->lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ((Outcome{std::nullopt, error}.failure()), Kind::streamFailed);
}

TEST_F(UnixHTTP, TriesA103BytePathAndRefusesALongerOneWithoutConnecting) {
    // On macOS a Unix socket address has room for 104 bytes including the closing zero, which
    // leaves 103 for the path.
    for (const std::size_t length : {std::size_t{103}, std::size_t{104}}) {
        SCOPED_TRACE(length);
        std::string path = (home.path() / "s").string();
        // Pads the name until the path has exactly the wanted length. The temporary home must be
        // shorter than that, as the subtraction is unsigned.
        path += std::string(length - path.size(), 'p');
        ScriptedRuntimeSocket runtime(io, path, [](const std::string&) { return Reply{ScriptedRuntimeSocket::answer(200, "")}; });
        const Outcome outcome = exchange({}, false, path);
        EXPECT_EQ(outcome.failure(), length == 103 ? std::nullopt : std::optional(Kind::unreachable));
        // The connection count tells a path refused in advance from one where connecting was tried
        // and failed, since both report unreachable.
        EXPECT_EQ(runtime.connections(), length == 103 ? 1u : 0u);
    }
    // A path of allowed length with nothing listening gives the same error kind, so callers need
    // to handle just one.
    EXPECT_EQ(exchange({}, false, (home.path() / "absent.sock").string()).failure(), Kind::unreachable);
}

TEST_F(UnixHTTP, ACancelledCallerNeverConnectsAndACancelMidReadEndsTheExchange) {
    // The reply carries no bytes, so the second exchange is still waiting for an answer when it is
    // cancelled.
    ScriptedRuntimeSocket runtime(io, socket, [](const std::string&) { return Reply{"", 0, true}; });
    asio::cancellation_signal before;
    std::optional<Outcome> early;
    bool finished = false;
    // Cancelled before its first step runs.
    asio::co_spawn(io, LumorraComputerUnixHTTP::exchange(socket.string(), {}, std::chrono::seconds(3), false),
                   asio::bind_cancellation_slot(before.slot(), [&](std::exception_ptr e, LumorraComputerUnixHTTP::Parsed) {
                       early = Outcome{std::nullopt, e};
                       finished = true;
                   }));
    // The context has not run since the coroutine was spawned, so the signal arrives before its
    // first step.
    before.emit(asio::cancellation_type::terminal);
    runUntil(io, [&] { return finished; });
    // Cancellation is reported as such and not as a transport error, so a caller can tell its own
    // cancel from an unreachable runtime.
    EXPECT_TRUE(lumorra::core::isCancellation(early->error));
    EXPECT_EQ(runtime.connections(), 0u);

    asio::cancellation_signal during;
    finished = false;
    std::exception_ptr late;
    asio::co_spawn(io, LumorraComputerUnixHTTP::exchange(socket.string(), {}, std::chrono::seconds(3), false),
                   asio::bind_cancellation_slot(during.slot(), [&](std::exception_ptr e, LumorraComputerUnixHTTP::Parsed) {
                       late = e;
                       finished = true;
                   }));
    // Waiting until the server has received the request ensures that connecting and writing are
    // over and the cancel hits the read.
    runUntil(io, [&] { return !runtime.requests().empty(); });
    during.emit(asio::cancellation_type::terminal);
    // The exchange has to end through the cancel, since no answer will complete it. The signal and
    // the captured locals must stay alive until its handler has run.
    runUntil(io, [&] { return finished; });
    EXPECT_TRUE(lumorra::core::isCancellation(late));
}

}  // namespace
