#include "tasks/controller/RemoteFileTaskController.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/files/SystemFileAccess.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFilePath.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <algorithm>
#include <exception>
#include <set>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using State = RemoteFileTaskState;
using FileState = RemoteFileTaskFileState;
using Outcome = RemoteFileTaskEngine::FileOutcome;

constexpr std::int64_t kNameCandidates = 40;
constexpr std::size_t kTaskEndCharacters = 255;
constexpr std::size_t kTaskEndBytes = 510;

using RemoteFilePath::lastComponent;

bool isState(const State& state, auto tag) { return std::holds_alternative<decltype(tag)>(state.value); }

using WalkResult = std::variant<std::vector<std::pair<RemoteFileScanItem, std::filesystem::path>>, Failure>;

}  // namespace

// --- scheduling

void RemoteFileTaskController::schedule() {
    if (link_.isClosed() || !link_.attached()) return;
    for (const auto direction : {RemoteFileTaskDirection::upload, RemoteFileTaskDirection::download}) {
        int running = 0;
        for (const auto& id : order_) {
            auto found = taskTable_.find(id);
            if (found == taskTable_.end() || found->second.direction != direction) continue;
            if (runners_.count(id) != 0 || found->second.state.isActive()) ++running;
        }
        for (const auto& id : order_) {
            if (running >= link_.configuration().maximumRunningTasksPerDirection) break;
            auto found = taskTable_.find(id);
            if (found == taskTable_.end() || found->second.direction != direction ||
                !isState(found->second.state, State::Waiting{}) || runners_.count(id) != 0)
                continue;
            const core::Uuid token = core::Uuid::random();
            runners_.insert_or_assign(id, token);
            runnerTasks_.spawn([weak = link_.weakOf(this), id, token] { return runner(weak, id, token); });
            ++running;
        }
    }
}

void RemoteFileTaskController::runnerExited(const core::Uuid& id, const core::Uuid& token) {
    if (auto found = runners_.find(id); found != runners_.end() && found->second == token) runners_.erase(found);
    schedule();
}

core::asio::awaitable<void> RemoteFileTaskController::runner(std::weak_ptr<RemoteFileTaskController> weak, core::Uuid id,
                                                             core::Uuid token) {
    // Found alive, the engine stays alive until the exit is reported.
    auto controller = weak.lock();
    if (!controller) co_return;
    co_await controller->runTask(id);
    controller->runnerExited(id, token);
}

// --- the runner

core::asio::awaitable<void> RemoteFileTaskController::runTask(core::Uuid id) {
    if (speaksVersionOne()) {
        co_await runLegacyTask(id);
        co_return;
    }
    auto found = taskTable_.find(id);
    if (found == taskTable_.end() || !isState(found->second.state, State::Waiting{})) co_return;

    // A resumed or retried task works its existing list.
    if (found->second.files.empty()) {
        found->second.state = State::scanning();
        notify();
        const RemoteFileTask planning = found->second;
        Plan planned = co_await plan(planning);
        found = taskTable_.find(id);
        if (found == taskTable_.end() || !isState(found->second.state, State::Scanning{})) co_return;
        RemoteFileTask& task = found->second;
        if (const auto* failure = std::get_if<Failure>(&planned)) {
            task.state = State::failed(*failure);
            task.failedFileCount = std::max<std::int64_t>(task.failedFileCount, 1);
            notify();
            co_return;
        }
        auto& [name, files] = std::get<PlannedTask>(planned);
        task.name = std::move(name);
        task.files = std::move(files);
        RemoteFileTaskEngine::recount(task);
        if (task.files.empty()) task.skippedFileCount = 1;
    }

    found = taskTable_.find(id);
    if (found == taskTable_.end() ||
        !(isState(found->second.state, State::Waiting{}) || isState(found->second.state, State::Scanning{})))
        co_return;
    found->second.state = State::transferring();
    // Each file's step below adjusts the counters by its own share only: they start from the list.
    RemoteFileTaskEngine::recount(found->second);
    meters_.insert_or_assign(id, RemoteFileSpeedMeter{});
    notify();

    for (std::size_t i = 0;; ++i) {
        found = taskTable_.find(id);
        if (found == taskTable_.end() || i >= found->second.files.size()) break;
        if (!isState(found->second.state, State::Transferring{}) || !link_.attached()) co_return;
        if (!std::holds_alternative<FileState::Pending>(found->second.files[i].state.value)) continue;
        found->second.currentFileID = found->second.files[i].id;
        const bool download = found->second.direction == RemoteFileTaskDirection::download;
        Outcome outcome{Outcome::Interrupted{}};
        if (download) {
            outcome = co_await downloadFile(id, i);
        } else {
            outcome = co_await uploadFile(id, i);
        }
        found = taskTable_.find(id);
        if (found == taskTable_.end() || i >= found->second.files.size()) co_return;
        RemoteFileTask& task = found->second;
        RemoteFileTaskFile& file = task.files[i];
        const FileShare before = FileShare::of(file);
        bool stop = false;
        std::visit(
            [&](const auto& o) {
                using O = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<O, Outcome::Done>) {
                    file.state = FileState::done();
                    file.transferred = file.size;
                    if (download && file.rel.size() == 1) {
                        task.name = o.savedName;
                        task.savedLocalURL =
                            RemoteFileURL{RemoteFileTaskEngine::joinedPath(task.destination.path, o.savedName)};
                    }
                    if (!download && !task.isDirectory) task.name = o.savedName;
                } else if constexpr (std::is_same_v<O, Outcome::Failed>) {
                    file.state = FileState::failed(o.reason);
                } else if constexpr (std::is_same_v<O, Outcome::Skipped>) {
                    file.state = FileState::skipped();
                } else if constexpr (std::is_same_v<O, Outcome::Paused> || std::is_same_v<O, Outcome::Cancelled>) {
                    task.state = std::is_same_v<O, Outcome::Paused> ? State::paused() : State::cancelled();
                    task.bytesPerSecond = 0;
                    task.etaSeconds.reset();
                    if (auto meter = meters_.find(id); meter != meters_.end()) meter->second.samples.clear();
                    RemoteFileTaskEngine::recount(task);
                    notify();
                    stop = true;
                } else {
                    // Without a verdict: a fault of this file only while the task still runs on a link;
                    // otherwise whoever interrupted it has already set it as it should be.
                    if (isState(task.state, State::Transferring{}) && link_.attached()) {
                        file.state = FileState::failed(Failure::protocolError());
                    } else {
                        stop = true;
                    }
                }
            },
            outcome.value);
        if (stop) co_return;
        recountFile(task, before, i);
        notify();
    }

    found = taskTable_.find(id);
    if (found == taskTable_.end() || !isState(found->second.state, State::Transferring{})) co_return;
    RemoteFileTask& task = found->second;
    std::optional<Failure> firstFailure;
    for (const auto& file : task.files) {
        if (const auto* failed = std::get_if<FileState::Failed>(&file.state.value)) {
            firstFailure = failed->reason;
            break;
        }
    }
    task.state = firstFailure ? State::failed(*firstFailure) : State::done();
    task.bytesPerSecond = 0;
    task.etaSeconds.reset();
    const bool download = task.direction == RemoteFileTaskDirection::download;
    if (download && task.isDirectory)
        task.savedLocalURL = RemoteFileURL{RemoteFileTaskEngine::joinedPath(task.destination.path, task.name)};
    notify();
    if (!speaksVersionOne() && task.doneFileCount + task.failedFileCount > 0) {
        RemoteFileTaskEnd end{task.id,
                              hostDirection(task.direction),
                              task.doneFileCount,
                              task.failedFileCount,
                              RemoteFileTaskEngine::taskEndName(task.name),
                              task.fileCount,
                              download ? RemoteFilePath::parent(task.source.path, false) : task.destination.path};
        link_.enqueue(M{M::TaskEnd{std::move(end)}});
    }
}

std::string RemoteFileTaskEngine::taskEndName(const std::string& name) {
    const auto clusters = core::graphemeClusters(name);
    std::size_t count = std::min(clusters.size(), kTaskEndCharacters);
    // Each cluster is a view into `name`: the text up to the end of cluster k is a prefix of it.
    auto bytesUpTo = [&](std::size_t k) {
        return k == 0 ? std::size_t{0}
                      : static_cast<std::size_t>(clusters[k - 1].data() + clusters[k - 1].size() - name.data());
    };
    while (count > 0 && bytesUpTo(count) > kTaskEndBytes) --count;
    return name.substr(0, bytesUpTo(count));
}

// --- planning

core::asio::awaitable<RemoteFileTaskController::Plan> RemoteFileTaskController::plan(RemoteFileTask task) {
    const std::string base = lastComponent(task.source.path);
    std::vector<std::pair<RemoteFileScanItem, std::string>> pairs;
    if (task.direction == RemoteFileTaskDirection::download) {
        std::vector<RemoteFileScanItem> items;
        std::exception_ptr error;
        try {
            items = co_await scan(task.source.path);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) co_return Plan{RemoteLocalFileSystem::reason(error)};
        for (auto& item : items) {
            std::string path = task.source.path;
            for (std::size_t k = 1; k < item.rel.size(); ++k) path = RemoteFileTaskEngine::joinedPath(path, item.rel[k]);
            pairs.emplace_back(std::move(item), std::move(path));
        }
    } else {
        // The walk runs on the blocking pool, never on the engine's strand.
        auto walk = [location = std::filesystem::path(task.source.path), base, paths = link_.paths()]() -> WalkResult {
            try {
                return WalkResult{RemoteLocalFileSystem::enumerate(location, base, paths,
                                                                   platform::SystemFileAccess::shared())};
            } catch (...) {
                return WalkResult{RemoteLocalFileSystem::reason(std::current_exception())};
            }
        };
        WalkResult walked = co_await core::blockingCall(link_.blocking(), std::move(walk));
        if (auto* failure = std::get_if<Failure>(&walked)) co_return Plan{*failure};
        for (auto& [item, url] : std::get<0>(walked)) pairs.emplace_back(std::move(item), url.string());
    }
    if (pairs.empty() || pairs.front().first.rel.empty()) co_return Plan{Failure::notFound()};

    std::string top = pairs.front().first.rel.front();
    if (pairs.front().first.isDirectory) {
        std::optional<std::string> resolved;
        std::exception_ptr error;
        try {
            resolved = co_await resolveTopName(top, task);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) co_return Plan{RemoteLocalFileSystem::reason(error)};
        if (!resolved) co_return Plan{PlannedTask{top, {}}};
        top = *resolved;
    }
    // Folders that hold something are made by their contents; only empty ones stay as entries.
    std::set<std::vector<std::string>> parents;
    for (const auto& [item, path] : pairs) {
        if (item.rel.size() >= 2) parents.emplace(item.rel.begin(), item.rel.end() - 1);
    }
    std::vector<RemoteFileTaskFile> files;
    for (auto& [item, path] : pairs) {
        if (item.rel.empty()) continue;
        if (item.isDirectory && parents.count(item.rel) != 0) continue;
        RemoteFileTaskFile file;
        file.id = core::Uuid::random();
        file.rel = item.rel;
        file.rel.front() = top;
        file.isDirectory = item.isDirectory;
        file.sourcePath = path;
        file.size = item.size;
        file.modifiedMs = item.modifiedMs;
        files.push_back(std::move(file));
    }
    co_return Plan{PlannedTask{top, std::move(files)}};
}

core::asio::awaitable<std::optional<std::string>> RemoteFileTaskController::resolveTopName(std::string name,
                                                                                           RemoteFileTask task) {
    const bool upload = task.direction == RemoteFileTaskDirection::upload;
    // The host settles names in its own receive folder.
    if (upload && task.destination.path.empty()) co_return name;
    std::vector<std::string> candidates;
    for (std::int64_t i = 1; i <= kNameCandidates; ++i) candidates.push_back(RemoteFileNaming::indexedName(name, i));
    std::set<std::string> taken;
    if (upload) {
        const auto existing = co_await existingNames(task.destination.path, candidates);
        taken.insert(existing.begin(), existing.end());
    } else {
        for (const auto& candidate : candidates) {
            if (RemoteLocalFileSystem::entryExists(std::filesystem::path(task.destination.path) / candidate))
                taken.insert(candidate);
        }
    }
    if (taken.count(name) == 0) co_return name;
    switch (task.conflict) {
        case RemoteFileConflictStrategy::overwrite:
            co_return name;
        case RemoteFileConflictStrategy::skip:
            co_return std::nullopt;
        case RemoteFileConflictStrategy::keepBoth:
            break;
    }
    for (const auto& candidate : candidates) {
        if (taken.count(candidate) == 0) co_return candidate;
    }
    throw RemoteFileTransferFailureError(Failure::exists());
}

RemoteFileConflictStrategy RemoteFileTaskEngine::fileConflict(const RemoteFileTaskFile& file,
                                                              const RemoteFileTask& task) {
    if (file.rel.size() < 2) return task.conflict;
    if (task.direction == RemoteFileTaskDirection::upload && task.destination.path.empty()) return task.conflict;
    // A folder that keepBoth gave a fresh name is filled with overwrite.
    return task.conflict == RemoteFileConflictStrategy::skip ? RemoteFileConflictStrategy::skip
                                                             : RemoteFileConflictStrategy::overwrite;
}

RemoteFileTaskController::FileOutcome RemoteFileTaskController::mapVerdict(const Reply& reply, const Run& run) const {
    const bool owned = link_.owns(run.first, run.second);
    return std::visit(
        [owned](const auto& r) -> Outcome {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Reply::Done>) {
                return Outcome{Outcome::Done{r.savedName}};
            } else if constexpr (std::is_same_v<R, Reply::Rejected> || std::is_same_v<R, Reply::Failed>) {
                return Outcome{Outcome::Failed{r.reason}};
            } else if constexpr (std::is_same_v<R, Reply::Skipped>) {
                return Outcome{Outcome::Skipped{}};
            } else if constexpr (std::is_same_v<R, Reply::Paused>) {
                return owned ? Outcome{Outcome::Paused{}} : Outcome{Outcome::Interrupted{}};
            } else if constexpr (std::is_same_v<R, Reply::Cancelled>) {
                return owned ? Outcome{Outcome::Cancelled{}} : Outcome{Outcome::Interrupted{}};
            } else if constexpr (std::is_same_v<R, Reply::Timeout>) {
                return owned ? Outcome{Outcome::Failed{Failure::timeout()}} : Outcome{Outcome::Interrupted{}};
            } else if constexpr (std::is_same_v<R, Reply::LinkLost>) {
                return Outcome{Outcome::Interrupted{}};
            } else {
                return Outcome{Outcome::Failed{Failure::protocolError()}};  // accepted or put: no verdict
            }
        },
        reply.value);
}

}  // namespace lumorra::protocol
