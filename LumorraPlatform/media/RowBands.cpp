/*
 * Splits a pass over picture rows into bands that run in parallel on a fixed set of threads. run()
 * publishes the bands and the work under one mutex, wakes the workers, does the first band itself
 * and waits for the rest. serve() is the worker loop, which tells a new pass by its generation
 * number. One pass uses the workers at a time; a caller that finds them busy does its rows alone.
 */
#include "LumorraPlatform/media/RowBands.h"

#include <algorithm>

namespace lumorra::platform {

RowBands& RowBands::shared() {
    // Never destroyed: a capture or encoder thread may still run a pass while the process exits.
    static RowBands* const bands = new RowBands(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
    return *bands;
}

RowBands::RowBands(int bands) {
    // The caller of run() does one band itself, so 4 bands need 3 threads, and 1 band needs none.
    const auto workers = static_cast<std::size_t>(std::max(bands, 1) - 1);
    bands_.resize(workers);
    workers_.reserve(workers);
    for (std::size_t index = 0; index < workers; ++index) workers_.emplace_back([this, index] { serve(index); });
}

RowBands::~RowBands() {
    {
        std::scoped_lock lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void RowBands::run(std::int64_t rows, std::int64_t alignment,
                   const std::function<void(std::int64_t, std::int64_t)>& work) {
    if (rows <= 0) return;
    alignment = std::max<std::int64_t>(alignment, 1);
    // Trying instead of waiting means a second caller is not held up by a pass already running.
    std::unique_lock pass(pass_, std::try_to_lock);
    const auto count = static_cast<std::int64_t>(bands());
    if (!pass.owns_lock() || count == 1 || rows < std::max<std::int64_t>(inlineRows, 2 * alignment)) {
        work(0, rows);
        return;
    }
    // Equal bands rounded up to the alignment; the caller takes the first, the workers the rest.
    const std::int64_t units = (rows + alignment - 1) / alignment;
    // With 1082 rows, alignment 2 and 4 bands there are 541 units, so step is 136 * 2 = 272. The
    // bands start at 0, 272, 544 and 816, and the last ends at 1082.
    const std::int64_t step = (units + count - 1) / count * alignment;
    std::int64_t callerEnd = std::min(step, rows);
    {
        std::scoped_lock lock(lock_);
        outstanding_ = 0;
        for (std::size_t index = 0; index < bands_.size(); ++index) {
            const std::int64_t first = std::min(step * static_cast<std::int64_t>(index + 1), rows);
            bands_[index] = {first, std::min(first + step, rows)};
            // Rounding up can leave the last bands empty. They are not counted here and serve()
            // skips them, so the two checks have to agree.
            if (first < bands_[index].end) ++outstanding_;
        }
        // Borrows the caller's function, which stays valid because run() does not get past its
        // wait until the counted bands are done.
        work_ = &work;
        ++generation_;
    }
    wake_.notify_all();
    work(0, callerEnd);
    std::unique_lock lock(lock_);
    done_.wait(lock, [this] { return outstanding_ == 0; });
    work_ = nullptr;
}

void RowBands::serve(std::size_t index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(lock_);
    for (;;) {
        // Comparing generations ignores spurious wake-ups, and lets a worker that was not yet
        // waiting at the notification still find the pass.
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        const Band band = bands_[index];
        if (band.first >= band.end) continue;
        const auto* work = work_;
        lock.unlock();
        (*work)(band.first, band.end);
        lock.lock();
        if (--outstanding_ == 0) done_.notify_one();
    }
}

}  // namespace lumorra::platform
