#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumorra::webrtc {
namespace {

constexpr int kRecordsPerWriter = 400;

// Appends kRecordsPerWriter records as `writer` and answers how many were written.
int appendAll(const std::filesystem::path& file, const std::string& writer) {
    const WebRTCIceDiagnosticJournal journal(file);
    int written = 0;
    for (int n = 0; n < kRecordsPerWriter; ++n) {
        const WebRTCIceDiagnosticRecord record{.kind = "signalDrop",
                                               .fields = {{"writer", writer}, {"n", std::to_string(n)},
                                                          {"pad", std::string(64, 'p')}}};
        written += journal.append(record, "host", "stress", 1'700'000'000.0 + n, n) ? 1 : 0;
    }
    return written;
}

// Two threads of this process and a child process append to one file. The lock keeps every line whole;
// a writer that meets it loses that record and nothing else, so the file holds exactly the records
// reported written, each once.
TEST(WebRTCIceDiagnosticJournalStress, ThreadsAndAChildProcessNeverInterleaveLines) {
    lumorra::testing::TemporaryHome home;
    const auto file = home.path() / "diagnostics" / "ice.jsonl";

    // Forked before any thread starts, so the child is a plain one-threaded copy.
    std::array<int, 2> go{}, result{};
    ASSERT_EQ(::pipe(go.data()), 0);
    ASSERT_EQ(::pipe(result.data()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char start = 0;
        const bool started = ::read(go[0], &start, 1) == 1;
        const int written = started ? appendAll(file, "child") : -1;
        const bool reported = ::write(result[1], &written, sizeof written) == sizeof written;
        ::_exit(reported ? 0 : 1);
    }
    ::close(go[0]);
    ::close(result[1]);

    std::array<int, 2> threadWritten{};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] { threadWritten[t] = appendAll(file, "thread" + std::to_string(t)); });
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    for (std::thread& writer : writers) writer.join();

    int childWritten = -1;
    ASSERT_EQ(::read(result[0], &childWritten, sizeof childWritten), static_cast<ssize_t>(sizeof childWritten));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(go[1]);
    ::close(result[0]);

    const auto bytes = lumorra::testing::contentOf(file).value_or(std::vector<std::uint8_t>{});
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    std::set<std::pair<std::string, std::string>> seen;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        WebRTCIceDiagnosticEntry entry;
        ASSERT_NO_THROW(entry = WebRTCIceDiagnosticEntry::decodeLine(line)) << line;
        EXPECT_TRUE(seen.emplace(entry.record.fields.at("writer"), entry.record.fields.at("n")).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threadWritten[0] + threadWritten[1] + childWritten));
}

}  // namespace
}  // namespace lumorra::webrtc
