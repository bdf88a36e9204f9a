#include "tasks/receipt/RemoteFileTaskReceipts.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string_view>
#include <utility>

namespace lumorra::protocol {

namespace {

using Prepared = RemoteFileTaskEngine::PrepareOutcome;

constexpr std::size_t kSidecarLimit = 64 * 1024;
constexpr mode_t kFileMode = 0666;  // the umask decides, as for any file the user receives

Prepared rejected(RemoteFileTransferFailure reason) { return Prepared{Prepared::Rejected{std::move(reason)}}; }
Prepared rejectedErrno(int negativeErrno) {
    return rejected(RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(-negativeErrno)));
}
Prepared rejectedBy(std::exception_ptr error) { return rejected(RemoteLocalFileSystem::reason(std::move(error))); }

std::optional<nlohmann::json> sidecarObject(const std::filesystem::path& sidecar, core::FileSystem& files) {
    try {
        auto bytes = core::readRegularFile(sidecar, kSidecarLimit, files);
        if (!bytes) return std::nullopt;
        auto value = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::int64_t millisecondsSince1970(core::WallPoint at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// --- partial files and sidecars

std::string RemoteFileTaskEngine::partialFileName(const core::Uuid& id) {
    return std::string(RemoteLocalFileSystem::partialPrefix) + id.upperText() +
           std::string(RemoteLocalFileSystem::partialSuffix);
}

bool RemoteFileTaskEngine::hasPartialMeta(const core::Uuid& id, const std::filesystem::path& partials,
                                          core::FileSystem& files) {
    struct ::stat facts {};
    return files.lstat(partials / (id.upperText() + ".json"), facts) == 0;
}

std::optional<RemoteFileTaskEngine::PartialMeta> RemoteFileTaskEngine::readPartialMeta(
    const std::filesystem::path& sidecar, core::FileSystem& files) {
    auto value = sidecarObject(sidecar, files);
    if (!value) return std::nullopt;
    try {
        const core::JsonReader reader(*value);
        return PartialMeta{reader.required<std::string>("part"), reader.required<std::uint64_t>("size"),
                           reader.required<std::int64_t>("modifiedMs"), reader.required<std::int64_t>("createdMs")};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<RemoteFileTaskEngine::DoneMeta> RemoteFileTaskEngine::readDoneMeta(const std::filesystem::path& sidecar,
                                                                                 core::FileSystem& files) {
    auto value = sidecarObject(sidecar, files);
    if (!value) return std::nullopt;
    try {
        const core::JsonReader reader(*value);
        return DoneMeta{reader.required<std::string>("path"), reader.required<std::uint64_t>("size"),
                        reader.required<std::int64_t>("modifiedMs"), reader.required<std::string>("savedName")};
    } catch (...) {
        return std::nullopt;
    }
}

void RemoteFileTaskEngine::writePartialMeta(const std::filesystem::path& sidecar, const PartialMeta& meta,
                                            core::FileSystem& files) {
    const nlohmann::json value{
        {"part", meta.part}, {"size", meta.size}, {"modifiedMs", meta.modifiedMs}, {"createdMs", meta.createdMs}};
    const std::string text = value.dump();
    core::writeFileAtomically(sidecar, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                              {}, files);
}

void RemoteFileTaskEngine::removeNamedPartial(const std::filesystem::path& part, const core::Uuid& id,
                                              core::FileSystem& files) {
    // A sidecar is outside input once it is on disk: it may only ever name our own partial file.
    if (part.filename() != partialFileName(id)) return;
    struct ::stat facts {};
    if (files.lstat(part, facts) != 0 || !S_ISREG(facts.st_mode)) return;
    files.unlink(part);
}

std::string RemoteFileTaskEngine::joinedPath(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    if (base.back() == '/') return base + component;
    return base + "/" + component;
}

std::string RemoteFileTaskEngine::putTargetPath(const RemoteFilePut& put, const std::optional<std::string>& savedName) {
    std::vector<std::string> rel = put.rel;
    if (savedName && !rel.empty()) rel.back() = *savedName;
    std::string joined;
    for (const auto& component : rel) {
        if (!joined.empty()) joined += "/";
        joined += component;
    }
    if (put.dest && !put.dest->empty()) return joined.empty() ? *put.dest : joinedPath(*put.dest, joined);
    return joined;
}

void RemoteFileTaskEngine::purgeExpiredPartials(const std::filesystem::path& partials, core::WallPoint now,
                                                core::FileSystem& files) {
    const auto lifetime = std::chrono::seconds(static_cast<std::int64_t>(RemoteFileTransferLimits::partialLifetime));
    // Each expired "<ID>.json" takes the partial file it names with it.
    core::purgeExpired(files, partials, now, lifetime, [](const std::string& name) { return endsWith(name, ".json"); },
                       [&](const std::string& name) {
                           if (endsWith(name, ".done.json")) return;
                           const auto id = core::Uuid::fromText(std::string_view(name).substr(0, name.size() - 5));
                           if (auto meta = readPartialMeta(partials / name, files); meta && id)
                               removeNamedPartial(meta->part, *id, files);
                       });
}

// --- preparation

RemoteFileTaskEngine::PrepareOutcome RemoteFileTaskEngine::prepare(const RemoteFilePut& put,
                                                                   std::optional<core::Uuid> task,
                                                                   RemoteFileSystemServing& fileSystem,
                                                                   const PrepareInputs& inputs,
                                                                   core::FileSystem& files) {
    const std::string idText = put.id.upperText();

    // 1. This very file was placed already.
    if (auto done = readDoneMeta(inputs.partials / (idText + ".done.json"), files);
        done && done->size == put.size && done->modifiedMs == put.modifiedMs) {
        struct ::stat facts {};
        if (files.lstat(done->path, facts) == 0 && static_cast<std::uint64_t>(facts.st_size) == done->size)
            return Prepared{Prepared::Done{done->savedName}};
    }

    // 2. Where the item lands.
    RemoteReceiveFolder landing;
    try {
        landing = fileSystem.receiveFolder(put.dest, put.rel);
    } catch (...) {
        return rejectedBy(std::current_exception());
    }
    if (put.rel.empty()) return rejected(RemoteFileTransferFailure::invalidName());
    const std::filesystem::path& directory = landing.path;
    const int folder = landing.folder->get();
    const std::string& name = put.rel.back();
    struct ::stat facts {};
    const bool exists = files.fstatAt(folder, name, facts, 0) == 0;
    const bool isFolder = exists && S_ISDIR(facts.st_mode);

    // 3. A folder.
    if (put.isDirectory) {
        if (isFolder) return Prepared{Prepared::Done{name}};
        if (exists) return rejected(RemoteFileTransferFailure::exists());
        if (const int made = files.mkdirAt(folder, name, 0777); made < 0) return rejectedErrno(made);
        return Prepared{Prepared::Done{name}};
    }

    // 4. A file whose name is taken; the final name is chosen at placement.
    if (exists) {
        if (put.conflict == RemoteFileConflictStrategy::skip) return Prepared{Prepared::Skipped{}};
        if (isFolder && put.conflict == RemoteFileConflictStrategy::overwrite)
            return rejected(RemoteFileTransferFailure::exists());
    }

    // 5, 6.
    try {
        core::createPrivateDirectory(inputs.partials, {}, files);
    } catch (...) {
        return rejectedBy(std::current_exception());
    }
    const std::string partName = partialFileName(put.id);
    const std::filesystem::path partURL = directory / partName;
    const std::filesystem::path sidecar = inputs.partials / (idText + ".json");

    // 7. Resume or start over.
    std::optional<std::uint64_t> resumeAt;
    if (auto meta = readPartialMeta(sidecar, files)) {
        if (meta->part == partURL.string() && meta->size == put.size && meta->modifiedMs == put.modifiedMs) {
            const bool readable =
                files.fstatAt(folder, partName, facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode);
            const auto held = readable ? static_cast<std::uint64_t>(facts.st_size) : 0;
            if (readable && held > 0 && held <= put.size) {
                resumeAt = held;
            } else if (!readable || held > put.size) {
                removeNamedPartial(meta->part, put.id, files);
            }
        } else {
            removeNamedPartial(meta->part, put.id, files);
        }
    }
    std::uint64_t offset = 0;
    if (resumeAt) {
        offset = *resumeAt;
    } else {
        files.unlinkAt(folder, partName, 0);  // a link here goes, its target stays
        try {
            writePartialMeta(sidecar,
                             PartialMeta{partURL.string(), put.size, put.modifiedMs,
                                         millisecondsSince1970(inputs.now)},
                             files);
        } catch (...) {
            return rejectedBy(std::current_exception());
        }
    }

    // 8. Room for the rest and the reserve.
    const std::uint64_t remaining = put.size - offset;
    if (inputs.capacity) {
        if (auto capacity = inputs.capacity(directory)) {
            std::uint64_t needed = 0;
            if (__builtin_add_overflow(remaining, RemoteFileTransferLimits::freeSpaceReserveBytes, &needed) ||
                *capacity < needed)
                return rejected(RemoteFileTransferFailure::diskFull());
        }
    }

    // 9, 11. Never through a link planted at the partial name.
    const int handle =
        files.openAt(folder, partName, (offset == 0 ? O_CREAT | O_EXCL : 0) | O_RDWR | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (handle < 0) return offset == 0 ? rejected(RemoteFileTransferFailure::permissionDenied()) : rejectedErrno(handle);
    int result = files.fstat(handle, facts);
    if (result == 0 && !S_ISREG(facts.st_mode)) result = -EIO;

    // 10. The bytes already held, read from the very file that goes on.
    core::Sha256 hasher;
    if (result == 0 && offset > 0 && core::hashFromDescriptor(files, handle, offset, hasher) < 0) {
        files.close(handle);
        return rejected(RemoteFileTransferFailure::ioError());
    }
    if (result == 0) result = files.ftruncate(handle, static_cast<off_t>(offset));
    if (result == 0) {
        const off_t at = files.lseek(handle, static_cast<off_t>(offset), SEEK_SET);
        if (at < 0) result = static_cast<int>(at);
    }
    if (result < 0) {
        files.close(handle);
        return rejectedErrno(result);
    }

    // 12.
    Incoming entry{put.id, put, directory, partURL, handle, std::move(hasher), offset, inputs.monotonicNow, task,
                   landing.folder};
    return Prepared{Prepared::Accepted{std::move(entry)}};
}

bool RemoteFileTaskReceipts::takePurge() { return !std::exchange(partialsPurged_, true); }

core::asio::awaitable<RemoteFileTaskReceipts::PrepareOutcome> RemoteFileTaskReceipts::prepare(
    RemoteFilePut put, std::optional<core::Uuid> task) {
    // A host purged at its first attach; a controller's first download receipt purges here.
    const bool purge = takePurge();
    const auto& configuration = link_.configuration();
    const bool pause = configuration.prefixHashDelay > core::Duration::zero() &&
                       RemoteFileTaskEngine::hasPartialMeta(put.id, link_.partials(), link_.files());
    return prepareOffStrand(std::move(put), task, link_.fileSystem(),
                            RemoteFileTaskEngine::PrepareInputs{link_.partials(), configuration.availableCapacity,
                                                                link_.clock().wall(), link_.clock().continuous(), purge},
                            pause ? configuration.prefixHashDelay : core::Duration::zero(), link_.blocking(),
                            link_.clock(), link_.files());
}

core::asio::awaitable<RemoteFileTaskReceipts::PrepareOutcome> RemoteFileTaskReceipts::prepareOffStrand(
    RemoteFilePut put, std::optional<core::Uuid> task, std::shared_ptr<RemoteFileSystemServing> fileSystem,
    RemoteFileTaskEngine::PrepareInputs inputs, core::Duration delay, core::asio::any_io_executor blocking,
    core::Clock& clock, core::FileSystem& files) {
    if (inputs.purgeExpired) {
        auto purge = [partials = inputs.partials, now = inputs.now, files = &files]() {
            RemoteFileTaskEngine::purgeExpiredPartials(partials, now, *files);
            return true;
        };
        co_await core::blockingCall(blocking, std::move(purge));
    }
    if (delay > core::Duration::zero()) {
        try {
            co_await core::Timer(clock, core::TimeBase::uptime).wait(delay);
        } catch (...) {
            // a cancelled pause does not stop the preparation
        }
    }
    auto work = [put, task, fileSystem, inputs, files = &files]() {
        return std::make_shared<PrepareOutcome>(RemoteFileTaskEngine::prepare(put, task, *fileSystem, inputs, *files));
    };
    auto result = co_await core::blockingCall(blocking, std::move(work));
    co_return std::move(*result);
}

}  // namespace lumorra::protocol
