/*
 * Keeps the progress figures of the tasks and decides when they are published. addProgress books a
 * file's new byte count in the file and its task and then asks notifyProgress, which lets a notice
 * through at most once per progress interval unless forced. Each notice first has refreshSpeeds
 * take a sample for every transferring task, so speeds are measured at the pace of the notices and
 * not of the chunks.
 */
#include "tasks/controller/RemoteFileTaskController.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace lumorra::protocol {

namespace {

constexpr double kWindowSeconds = 3.0;
constexpr std::size_t kLeastSamples = 2;

}  // namespace

std::size_t RemoteFileTaskController::UuidHash::operator()(const core::Uuid& id) const noexcept {
    // Random ids: eight of their bytes spread well enough.
    std::uint64_t word = 0;
    // Copied with memcpy, as the id's bytes need not be aligned for a 64-bit read. The shift then
    // folds high bits into the low ones.
    std::memcpy(&word, id.bytes().data(), sizeof word);
    return static_cast<std::size_t>(word ^ (word >> 29));
}

// Publishes at once and restarts the interval that notifyProgress measures. The time is noted even
// when changes are not published.
void RemoteFileTaskController::notify() {
    refreshSpeeds();
    lastNotice_ = link_.clock().continuous();
    if (publishesChanges_) onChange_(tasks());
}

void RemoteFileTaskController::notifyProgress(bool force) {
    // A notice held back loses nothing: the figures are in the table already and go out with the
    // next one.
    if (!force && link_.clock().continuous() - lastNotice_ < link_.configuration().progressInterval) return;
    notify();
}

void RemoteFileTaskController::refreshSpeeds() {
    const double at = std::chrono::duration<double>(link_.clock().continuous() - clockOrigin_).count();
    for (const auto& id : order_) {
        auto found = taskTable_.find(id);
        if (found == taskTable_.end()) continue;
        RemoteFileTask& task = found->second;
        if (!std::holds_alternative<RemoteFileTaskState::Transferring>(task.state.value)) {
            task.bytesPerSecond = 0;
            task.etaSeconds.reset();
            continue;
        }
        RemoteFileTaskEngine::measureSpeed(task, meters_[id], at);
    }
}

// Sets speed and remaining time from the oldest and newest samples of a sliding window. With 100
// bytes at 2 s and 600 at 4.5 s the rate is 500 / 2.5 = 200 bytes per second, and 1000 bytes left
// make an estimate of 5 s.
void RemoteFileTaskEngine::measureSpeed(RemoteFileTask& task, RemoteFileSpeedMeter& meter, double at) {
    auto& samples = meter.samples;
    // A count that went back (a file restarting from 0) makes the history meaningless.
    if (!samples.empty() && task.transferredBytes < samples.back().bytes) samples.clear();
    samples.push_back({at, task.transferredBytes});
    // With samples at 0, 1, 2 and 4.5 s the first two are over 3 s old and go. Two are kept
    // however old, so slow progress still gives a rate.
    if (samples.size() > kLeastSamples) {
        std::size_t drop = 0;
        while (samples.size() - drop > kLeastSamples && at - samples[drop].at > kWindowSeconds) ++drop;
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    const auto& oldest = samples.front();
    const auto& newest = samples.back();
    double rate = 0;
    if (oldest.at < newest.at)
        rate = static_cast<double>(newest.bytes - oldest.bytes) / (newest.at - oldest.at);
    task.bytesPerSecond = rate;
    if (rate <= 0) {
        task.etaSeconds.reset();
    } else if (task.transferredBytes >= task.totalBytes) {
        // Also keeps the unsigned subtraction below from wrapping when more was counted than the
        // total.
        task.etaSeconds = 0.0;
    } else {
        task.etaSeconds = static_cast<double>(task.totalBytes - task.transferredBytes) / rate;
    }
}

// Takes the file's whole count, not an increment. If the task stands at 500 and the file goes from
// 200 to 260, the base is 300 and the task gets 560; a file restarting at 0 brings it to 300. The
// sum stops at the largest value instead of wrapping.
void RemoteFileTaskController::addProgress(const core::Uuid& taskID, const core::Uuid& fileID, std::uint64_t transferred) {
    auto found = taskTable_.find(taskID);
    if (found == taskTable_.end()) return;
    RemoteFileTask& task = found->second;
    const auto index = fileIndex(task, fileID);
    if (!index) return;
    RemoteFileTaskFile& file = task.files[*index];
    const std::uint64_t old = file.transferred;
    file.transferred = transferred;
    // A smaller count lowers the task's by the difference; the task's never goes below zero.
    const std::uint64_t base = task.transferredBytes >= old ? task.transferredBytes - old : 0;
    task.transferredBytes = base > std::numeric_limits<std::uint64_t>::max() - transferred
                                ? std::numeric_limits<std::uint64_t>::max()
                                : base + transferred;
    notifyProgress(false);
}

// Changes one file in place and recounts the task from all its files. The callback works on a
// reference into the table, so it must not add or remove tasks or files.
void RemoteFileTaskController::updateFile(const core::Uuid& taskID, std::size_t index,
                                          const std::function<void(RemoteFileTaskFile&)>& change) {
    auto found = taskTable_.find(taskID);
    if (found == taskTable_.end() || index >= found->second.files.size()) return;
    change(found->second.files[index]);
    RemoteFileTaskEngine::recount(found->second);
}

// Finds a file's position through a cached index per task. A hit is trusted only if that position
// still holds the id; otherwise the index is rebuilt from the list, so code that changes the list
// need not update it.
std::optional<std::size_t> RemoteFileTaskController::fileIndex(const RemoteFileTask& task, const core::Uuid& fileID) {
    auto& index = fileIndexes_[task.id];
    auto fits = [&task, &fileID](std::size_t at) { return at < task.files.size() && task.files[at].id == fileID; };
    if (auto hit = index.find(fileID); hit != index.end() && fits(hit->second)) return hit->second;
    // The list changed since the index was made (planned, restored or written back whole).
    index.clear();
    index.reserve(task.files.size());
    for (std::size_t i = 0; i < task.files.size(); ++i) index.emplace(task.files[i].id, i);  // the first wins
    if (auto hit = index.find(fileID); hit != index.end()) return hit->second;
    return std::nullopt;
}

}  // namespace lumorra::protocol
