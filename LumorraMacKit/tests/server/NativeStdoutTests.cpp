/*
 * Checks through real pipes that NativeStdout delivers whole lines in order, whether they come
 * from several threads at once or are held back for a later write, and that it reports a failed
 * write. The tests own both pipe ends and close them themselves.
 */
#include "LumorraMacKit/server/NativeStdout.h"

#include "LumorraMacKit/server/NativeEvents.h"
#include "tests/server/PipeReading.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

using lumorra::mackit::NativeEvents;
using lumorra::mackit::NativeJSON;
using lumorra::mackit::NativeStdout;

TEST(NativeStdout, ConcurrentEventsNeverInterleaveWithinALine) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    // Reading has to run alongside the writers: their lines overfill the pipe, so they would block
    // forever if nothing drained it.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    });

    constexpr int kThreads = 8;
    constexpr int kEventsPerThread = 40;
    {
        NativeStdout out(fds[1]);
        // The callback refers to out, so the writers must be joined before this scope ends.
        const NativeEvents events = NativeEvents::writingTo([&out](std::string_view line) { out.write(line); });
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([events, t] {
                // Lines larger than the pipe buffer, so the kernel takes each in several writes.
                const std::string fill(100000 + t, static_cast<char>('a' + t));
                for (int i = 0; i < kEventsPerThread; ++i) {
                    events.emit("stress", NativeJSON::Object{{"t", t}, {"i", i}, {"fill", fill}});
                }
            });
        }
        for (auto& w : writers) w.join();
    }
    ::close(fds[1]);
    // The read loop ends only once the write end is closed, so joining before that close would
    // hang.
    reader.join();
    ::close(fds[0]);

    std::istringstream lines(received);
    std::set<std::pair<int, int>> seen;
    for (std::string line; std::getline(lines, line);) {
        const auto value = nlohmann::json::parse(line);
        const int t = value["data"]["t"];
        // Length and letter both depend on the thread: thread 2 sends 100002 times 'c'. Bytes
        // mixed in from another thread would break the parse or this comparison.
        EXPECT_EQ(value["data"]["fill"], std::string(100000 + t, static_cast<char>('a' + t)));
        seen.emplace(t, value["data"]["i"].get<int>());
    }
    // 8 threads with 40 events each give 320 distinct pairs, so a lost line leaves the set short.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEventsPerThread));
}

TEST(NativeStdout, ReportsAPipeWhoseReaderIsGone) {
    ::signal(SIGPIPE, SIG_IGN);  // as the server does
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    NativeStdout out(fds[1]);
    // With the signal ignored, writing to a pipe without a reader fails with an error instead of
    // ending the process, and write() turns that into false.
    EXPECT_FALSE(out.write("{}\n"));
    ::close(fds[1]);
}

TEST(NativeStdout, HeldLinesLeaveInOrderWithTheNextWriteOrFlush) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    NativeStdout out(fds[1]);

    EXPECT_TRUE(out.hold("{\"a\":1}\n"));
    EXPECT_TRUE(out.hold("{\"b\":2}\n"));
    EXPECT_EQ(lumorra::testing::availableInPipe(fds[0]), "");
    // Held lines go out ahead of the new one, so a direct write never overtakes them.
    EXPECT_TRUE(out.write("{\"c\":3}\n"));
    EXPECT_EQ(lumorra::testing::availableInPipe(fds[0]), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");

    EXPECT_TRUE(out.hold("{\"d\":4}\n"));
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(lumorra::testing::availableInPipe(fds[0]), "{\"d\":4}\n");

    // Held bytes never pile up past the limit.
    const std::string line = std::string(NativeStdout::holdLimit / 2, 'x') + "\n";
    // Each line is half the limit plus a newline. One fits, but two together exceed the limit, so
    // the second hold() must send both without a flush.
    EXPECT_TRUE(out.hold(line));
    EXPECT_TRUE(out.hold(line));
    EXPECT_EQ(lumorra::testing::availableInPipe(fds[0]), line + line);
    ::close(fds[0]);
    ::close(fds[1]);
}
