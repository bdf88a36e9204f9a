#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumorra::platform {

// Runs one full-frame pass (a copy, a colour conversion) over bands of rows side by side. One core's memory
// throughput bounds such a pass; a 1080p frame copied or converted on one thread costs about 2 ms of the
// 16.7 ms a frame has at 60 fps.
//
// One pass runs at a time: a caller that finds the bands busy runs its pass alone on its own thread, so no
// caller ever waits for another's frame.
class RowBands {
public:
    // The process's bands: as many as the hardware has threads, at most 4 (the caller's own thread is one).
    static RowBands& shared();

    explicit RowBands(int bands);
    ~RowBands();

    RowBands(const RowBands&) = delete;
    RowBands& operator=(const RowBands&) = delete;

    int bands() const noexcept { return static_cast<int>(workers_.size()) + 1; }

    // Below this many rows a pass runs as one band on the caller: waking the workers would cost more.
    static constexpr std::int64_t inlineRows = 256;

    // Calls work(first, end) for consecutive bands covering [0, rows) and returns when all have run. Every band
    // but the last starts and ends on a multiple of `alignment` (2 keeps 4:2:0 chroma rows whole). `work` must
    // not throw or start a pass of its own.
    void run(std::int64_t rows, std::int64_t alignment,
             const std::function<void(std::int64_t first, std::int64_t end)>& work);

private:
    struct Band {
        std::int64_t first = 0;
        std::int64_t end = 0;
    };

    void serve(std::size_t index);

    std::mutex pass_;  // held by the caller whose pass owns the workers
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::int64_t, std::int64_t)>* work_ = nullptr;
    std::vector<Band> bands_;  // one per worker for the current pass
    std::uint64_t generation_ = 0;
    std::size_t outstanding_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lumorra::platform
