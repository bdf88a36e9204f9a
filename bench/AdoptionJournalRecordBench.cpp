// One journaled write while an automatic adoption is pending: the check of the recorded state, then the
// seal and crash-safe write of a journal of 14 recorded files of 64 KiB each (records/s). The same with
// every flush skipped shows what the four flushes of a record cost on this disk.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using lumorra::core::FileSystem;
using lumorra::mackit::AdoptionFile;
using lumorra::mackit::AdoptionJournal;
using lumorra::mackit::AgentBridgeServiceLayout;
using lumorra::mackit::AgentBridgeServiceManager;
using lumorra::mackit::AgentEngine;

// Used for the 14 recorded files and for the new content alike, so each value is 65536 bytes.
constexpr std::size_t kFileBytes = 64 * 1024;

// The process's file system, its flushes counted and, when asked, skipped.
class FlushCountingFileSystem final : public FileSystem {
public:
    // Stays true while PendingJournal sets itself up; the benchmark sets it afterwards, so only
    // the measured records run without flushes.
    bool flushes = true;
    std::int64_t fsyncs = 0;

    int open(const fs::path& path, int flags, mode_t mode) override { return inner().open(path, flags, mode); }
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override { return inner().read(fd, buffer); }
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override { return inner().write(fd, bytes); }
    // The count goes up before the choice, so skipped flushes are counted too and both variants
    // report the same kind of figure. A skipped flush returns 0, success, so the caller carries on
    // as usual.
    int fsync(int fd) override {
        ++fsyncs;
        return flushes ? inner().fsync(fd) : 0;
    }
    int close(int fd) override { return inner().close(fd); }
    int fstat(int fd, struct ::stat& status) override { return inner().fstat(fd, status); }
    int fchmod(int fd, mode_t mode) override { return inner().fchmod(fd, mode); }
    int rename(const fs::path& from, const fs::path& to, lumorra::core::RenameMode mode) override {
        return inner().rename(from, to, mode);
    }
    int unlink(const fs::path& path) override { return inner().unlink(path); }
    int mkdir(const fs::path& path, mode_t mode) override { return inner().mkdir(path, mode); }
    int flock(int fd, int operation) override { return inner().flock(fd, operation); }
    int ftruncate(int fd, off_t length) override { return inner().ftruncate(fd, length); }
    int listDirectory(const fs::path& path, std::vector<std::string>& names) override {
        return inner().listDirectory(path, names);
    }
    int lstat(const fs::path& path, struct ::stat& status) override { return inner().lstat(path, status); }

private:
    static FileSystem& inner() { return FileSystem::system(); }
};

// Member order matters: layout is built from home's path, and manager is given the address of
// disk, so disk is declared before it and destroyed after it. For the same reason the struct must
// stay where it was built.
struct PendingJournal {
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Support", home.path() / "Runtime"};
    FlushCountingFileSystem disk;
    std::unique_ptr<AgentBridgeServiceManager> manager;
    std::string recorded;

    PendingJournal() {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.fileSystem = &disk;
        // Runs no command: whatever the arguments, the answer is the same result, made from 113.
        options.launchctl = [](const std::vector<std::string>&) { return lumorra::mackit::AgentBridgeCommandResult{113}; };
        // The same 64 characters whatever the argument, so runs do not differ by their secret.
        options.adoptionSecret = [](bool) { return std::optional<std::string>(std::string(64, 'a')); };
        manager = std::make_unique<AgentBridgeServiceManager>(std::move(options));

        AdoptionJournal journal;
        journal.computer = "computer-bench";
        journal.generation = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
        journal.transactions[AgentEngine::claude] = {};
        std::vector<std::uint8_t> content(kFileBytes);
        std::uint32_t seed = 1;
        for (const std::string& path : manager->adoptionPaths()) {
            // The seed runs on from file to file, so contents differ between files yet repeat from
            // run to run. The top byte is taken because the low bits of such a generator repeat
            // quickly. The first step gives 1015568748, whose top byte is 60.
            for (auto& byte : content) byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
            // The journal holds the same bytes as the file just written, as its one value so far.
            journal.files[path] = AdoptionFile{false, {content}};
        }
        recorded = manager->adoptionPaths().front();
        manager->state().adoptionJournal = std::move(journal);
        // Its flushes do not reach the results, since the benchmark zeroes the counter after
        // construction.
        manager->persistAdoptionJournal();
    }
};

void AdoptionJournalRecord14Files64KiB(benchmark::State& state, bool flushes) {
    PendingJournal pending;
    pending.disk.flushes = flushes;
    pending.disk.fsyncs = 0;
    std::vector<std::uint8_t> next(kFileBytes, 0x5a);
    std::uint64_t round = 0;
    for (auto _ : state) {
        // A content not recorded yet, so every round seals and writes.
        ++round;
        // The round number goes into the first eight bytes, lowest first, and the rest stay 0x5a:
        // round 258 starts 2, 1, 0.
        for (std::size_t i = 0; i < sizeof round; ++i) next[i] = static_cast<std::uint8_t>(round >> (8 * i));
        pending.manager->recordAdoptionWrite(next, pending.recorded);
        // Keeps the clean-up out of the measured time.
        state.PauseTiming();
        // The journal keeps its size from round to round.
        pending.manager->state().adoptionJournal->files[pending.recorded].values.pop_back();
        state.ResumeTiming();
    }
    const auto records = static_cast<double>(state.iterations());
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    // Over 100 rounds, 400 counted calls give 4. The test avoids dividing by zero when no round
    // ran.
    state.counters["flushes_per_record"] = records > 0 ? static_cast<double>(pending.disk.fsyncs) / records : 0;
    // The size left by the last record; dropping a value in the loop changes the journal in memory
    // without sealing it again.
    state.counters["sealed_bytes"] = static_cast<double>(pending.manager->state().adoptionJournalBytes->size());
}
BENCHMARK_CAPTURE(AdoptionJournalRecord14Files64KiB, flushed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AdoptionJournalRecord14Files64KiB, unflushed, false)->Unit(benchmark::kMillisecond);

}  // namespace
