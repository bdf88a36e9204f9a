/*
 * Wraps another file system, recording the calls made to it and failing a chosen one. Each
 * operation first passes admit(), which runs a hook, counts the call and decides whether it is
 * refused; only then is the inner file system called. Descriptors opened here are remembered by
 * path, so calls on a descriptor can be recorded under a name. Successful directory changes and
 * fsyncs also go into effects_, in order. The free functions at the end work on that list to show
 * changes whose folder was not flushed afterwards. mutex_ guards the shared records, and is not
 * held during hooks or inner calls.
 */
#include "LumorraCore/testing/FaultInjectingFileSystem.h"

#include <fcntl.h>

namespace lumorra::testing {

using core::FileOperation;

// Operations serve as indexes into the counters. Adding one before or at the end of the list
// shifts this sum and stops the build until the count is updated.
static_assert(static_cast<int>(FileOperation::fstatAt) + 1 == 22, "operationCount must cover every operation");

FaultInjectingFileSystem::FaultInjectingFileSystem(core::FileSystem& inner) : inner_(inner) {}

// `error` is a positive errno value, negated when it is returned. Counters and an earlier crash
// are not reset, so occurrences count from the object's creation: after two writes, a fault on
// write 1 no longer triggers.
void FaultInjectingFileSystem::inject(FaultPoint point, int error) {
    std::scoped_lock lock(mutex_);
    point_ = point;
    error_ = error;
}

int FaultInjectingFileSystem::count(FileOperation operation) const {
    std::scoped_lock lock(mutex_);
    return counts_.at(static_cast<std::size_t>(operation));
}

// Lists the faults that the calls counted so far make possible, so a run can be recorded first and
// then repeated once per point. Two opens and one fsync give six points, a failure and a crash for
// each call.
std::vector<FaultPoint> FaultInjectingFileSystem::faultPoints() const {
    std::scoped_lock lock(mutex_);
    std::vector<FaultPoint> points;
    for (std::size_t op = 0; op < operationCount; ++op) {
        for (int k = 1; k <= counts_[op]; ++k) {
            for (auto fault : {Fault::fail, Fault::crash}) {
                points.push_back({static_cast<FileOperation>(op), k, fault});
            }
        }
    }
    return points;
}

std::vector<RecordedCall> FaultInjectingFileSystem::calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
}

std::vector<RecordedCall> FaultInjectingFileSystem::effects() const {
    std::scoped_lock lock(mutex_);
    return effects_;
}

void FaultInjectingFileSystem::before(FileOperation operation, std::function<void(const std::string&)> hook) {
    std::scoped_lock lock(mutex_);
    // A second hook for the same operation replaces the first, and an empty function switches it
    // off.
    hooks_[operation] = std::move(hook);
}

// Returns 0 to let the call through, or a negative errno value that the caller returns in place of
// the result.
int FaultInjectingFileSystem::admit(FileOperation operation, const std::string& subject) {
    std::function<void(const std::string&)> hook;
    {
        std::scoped_lock lock(mutex_);
        if (auto found = hooks_.find(operation); found != hooks_.end()) hook = found->second;
    }
    // Run on a copy and without the lock, so a hook may use this object itself. Calls it makes are
    // recorded ahead of the one that triggered it, and repeating the same operation would trigger
    // the hook again.
    if (hook) hook(subject);
    std::scoped_lock lock(mutex_);
    // Recorded and counted before any refusal, so calls() also shows attempts that failed or came
    // after a crash.
    calls_.push_back({operation, subject});
    int occurrence = ++counts_.at(static_cast<std::size_t>(operation));
    if (crashed_) return -EIO;
    // With a failure set for write 2 and ENOSPC, the first write passes, the second returns
    // -ENOSPC and the third passes again.
    if (!point_ || point_->operation != operation || point_->occurrence != occurrence) return 0;
    if (point_->fault == Fault::crash) {
        // Nothing resets this flag, so from here on each operation is refused with -EIO, as if the
        // process had lost its disk at that moment.
        crashed_ = true;
        return -EIO;
    }
    return -error_;
}

// Gives the path the descriptor was opened under, even if the file has been renamed since. When
// neither the table nor /proc knows it, the result is an empty string.
std::string FaultInjectingFileSystem::subjectOf(int fd) const {
    {
        std::scoped_lock lock(mutex_);
        if (auto found = names_.find(fd); found != names_.end()) return found->second;
    }
    // A descriptor opened elsewhere: what the system says it names.
    std::error_code error;
    auto named = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : named.string();
}

// Names a path relative to a directory descriptor by joining it to that directory's name: "../c"
// under /a/b becomes /a/c. The joining is purely textual and follows no symbolic links. Paths
// relative to the current directory stay as given.
std::string FaultInjectingFileSystem::subjectAt(int directory, const std::filesystem::path& path) const {
    if (directory == AT_FDCWD || path.is_absolute()) return path.string();
    return (std::filesystem::path(subjectOf(directory)) / path).lexically_normal().string();
}

int FaultInjectingFileSystem::opened(int result, std::string subject) {
    if (result >= 0) {
        std::scoped_lock lock(mutex_);
        // Assignment rather than insertion: the system reuses descriptor numbers, and an old name
        // must not survive.
        names_[result] = std::move(subject);
    }
    return result;
}

// Only a result of 0 is recorded, so effects_ holds what took place while calls_ holds what was
// asked.
int FaultInjectingFileSystem::took(int result, FileOperation operation, std::string subject) {
    if (result == 0) {
        std::scoped_lock lock(mutex_);
        effects_.push_back({operation, std::move(subject)});
    }
    return result;
}

int FaultInjectingFileSystem::open(const std::filesystem::path& path, int flags, mode_t mode) {
    if (int refused = admit(FileOperation::open, path.string())) return refused;
    return opened(inner_.open(path, flags, mode), path.string());
}

// A refusal travels in the same return value as the byte count, as a negative number.
ssize_t FaultInjectingFileSystem::read(int fd, std::span<std::uint8_t> buffer) {
    if (int refused = admit(FileOperation::read, subjectOf(fd))) return refused;
    return inner_.read(fd, buffer);
}

// Writes appear in calls() but not in effects(), which is limited to directory changes and fsyncs.
ssize_t FaultInjectingFileSystem::write(int fd, std::span<const std::uint8_t> bytes) {
    if (int refused = admit(FileOperation::write, subjectOf(fd))) return refused;
    return inner_.write(fd, bytes);
}

int FaultInjectingFileSystem::fsync(int fd) {
    // Looked up once, before the call, so the recorded call and the recorded effect carry the same
    // name.
    std::string subject = subjectOf(fd);
    if (int refused = admit(FileOperation::fsync, subject)) return refused;
    return took(inner_.fsync(fd), FileOperation::fsync, std::move(subject));
}

int FaultInjectingFileSystem::close(int fd) {
    // A refused close still closes the descriptor below, so injecting a fault does not leak it;
    // the caller gets the injected error.
    int refused = admit(FileOperation::close, subjectOf(fd));
    {
        std::scoped_lock lock(mutex_);
        // Erased before the real close: afterwards another thread could be given the same number,
        // and its new name would be the one removed.
        names_.erase(fd);
    }
    int closed = inner_.close(fd);
    return refused ? refused : closed;
}

int FaultInjectingFileSystem::fstat(int fd, struct ::stat& status) {
    if (int refused = admit(FileOperation::fstat, subjectOf(fd))) return refused;
    return inner_.fstat(fd, status);
}

int FaultInjectingFileSystem::fchmod(int fd, mode_t mode) {
    if (int refused = admit(FileOperation::fchmod, subjectOf(fd))) return refused;
    return inner_.fchmod(fd, mode);
}

// Recorded under the target path alone, so the later flush check looks at the folder the entry
// moved into.
int FaultInjectingFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                     core::RenameMode mode) {
    if (int refused = admit(FileOperation::rename, to.string())) return refused;
    return took(inner_.rename(from, to, mode), FileOperation::rename, to.string());
}

int FaultInjectingFileSystem::unlink(const std::filesystem::path& path) {
    if (int refused = admit(FileOperation::unlink, path.string())) return refused;
    return took(inner_.unlink(path), FileOperation::unlink, path.string());
}

int FaultInjectingFileSystem::mkdir(const std::filesystem::path& path, mode_t mode) {
    if (int refused = admit(FileOperation::mkdir, path.string())) return refused;
    return took(inner_.mkdir(path, mode), FileOperation::mkdir, path.string());
}

int FaultInjectingFileSystem::flock(int fd, int operation) {
    if (int refused = admit(FileOperation::flock, subjectOf(fd))) return refused;
    return inner_.flock(fd, operation);
}

int FaultInjectingFileSystem::ftruncate(int fd, off_t length) {
    if (int refused = admit(FileOperation::ftruncate, subjectOf(fd))) return refused;
    return inner_.ftruncate(fd, length);
}

int FaultInjectingFileSystem::listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) {
    if (int refused = admit(FileOperation::listDirectory, path.string())) return refused;
    return inner_.listDirectory(path, names);
}

int FaultInjectingFileSystem::lstat(const std::filesystem::path& path, struct ::stat& status) {
    if (int refused = admit(FileOperation::lstat, path.string())) return refused;
    return inner_.lstat(path, status);
}

off_t FaultInjectingFileSystem::lseek(int fd, off_t offset, int whence) {
    if (int refused = admit(FileOperation::lseek, subjectOf(fd))) return refused;
    return inner_.lseek(fd, offset, whence);
}

ssize_t FaultInjectingFileSystem::pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    if (int refused = admit(FileOperation::pwrite, subjectOf(fd))) return refused;
    return inner_.pwrite(fd, bytes, offset);
}

int FaultInjectingFileSystem::openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode) {
    // Resolved before admit(), so a hook and the records see the joined path and not the bare
    // relative one.
    const std::string subject = subjectAt(directory, path);
    if (int refused = admit(FileOperation::openAt, subject)) return refused;
    return opened(inner_.openAt(directory, path, flags, mode), subject);
}

int FaultInjectingFileSystem::openBeneath(int directory, const std::filesystem::path& path, int flags, mode_t mode) {
    const std::string subject = subjectAt(directory, path);
    if (int refused = admit(FileOperation::openBeneath, subject)) return refused;
    return opened(inner_.openBeneath(directory, path, flags, mode), subject);
}

int FaultInjectingFileSystem::renameAt(int fromDirectory, const std::filesystem::path& from, int toDirectory,
                                       const std::filesystem::path& to, core::RenameMode mode) {
    // As with rename, the target names the call, resolved against the target's own directory
    // descriptor.
    std::string subject = subjectAt(toDirectory, to);
    if (int refused = admit(FileOperation::renameAt, subject)) return refused;
    return took(inner_.renameAt(fromDirectory, from, toDirectory, to, mode), FileOperation::renameAt,
                std::move(subject));
}

int FaultInjectingFileSystem::unlinkAt(int directory, const std::filesystem::path& path, int flags) {
    std::string subject = subjectAt(directory, path);
    if (int refused = admit(FileOperation::unlinkAt, subject)) return refused;
    return took(inner_.unlinkAt(directory, path, flags), FileOperation::unlinkAt, std::move(subject));
}

int FaultInjectingFileSystem::mkdirAt(int directory, const std::filesystem::path& path, mode_t mode) {
    std::string subject = subjectAt(directory, path);
    if (int refused = admit(FileOperation::mkdirAt, subject)) return refused;
    return took(inner_.mkdirAt(directory, path, mode), FileOperation::mkdirAt, std::move(subject));
}

// Queries like this one are counted and can be refused, but leave no entry in effects().
int FaultInjectingFileSystem::fstatAt(int directory, const std::filesystem::path& path, struct ::stat& status,
                                      int flags) {
    if (int refused = admit(FileOperation::fstatAt, subjectAt(directory, path))) return refused;
    return inner_.fstatAt(directory, path, status, flags);
}

namespace {

// The folder whose entry a change alters. A trailing slash is dropped first: "/a/b/" would
// otherwise give "/a/b" as its parent instead of "/a".
std::string folderOf(const std::string& subject) {
    std::filesystem::path path = std::filesystem::path(subject).lexically_normal();
    if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
    return path.parent_path().string();
}

// Brings spellings of one path to a single form, so "/a/b/" and "/a/./b" both compare equal to
// "/a/b".
std::string plain(const std::string& subject) {
    std::filesystem::path path = std::filesystem::path(subject).lexically_normal();
    if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
    return path.string();
}

// Null marks operations that change no directory entry. fsync is among them, so effectTrace()
// names it separately.
const char* changeName(FileOperation operation) {
    switch (operation) {
    case FileOperation::fsync: return nullptr;
    case FileOperation::mkdir: return "mkdir";
    case FileOperation::mkdirAt: return "mkdirAt";
    case FileOperation::rename: return "rename";
    case FileOperation::renameAt: return "renameAt";
    case FileOperation::unlink: return "unlink";
    case FileOperation::unlinkAt: return "unlinkAt";
    default: return nullptr;
    }
}

}  // namespace

// Lists the changes a power loss could undo: a new, moved or removed entry is durable only after
// an fsync of its folder. For mkdir /r/a, fsync /r, rename to /r/b, the result is just "rename
// /r/b", since its flush would have to come later.
std::vector<std::string> unflushedChanges(const std::vector<RecordedCall>& effects) {
    std::vector<std::string> unflushed;
    for (std::size_t index = 0; index < effects.size(); ++index) {
        const char* name = changeName(effects[index].operation);
        if (name == nullptr) continue;
        const std::string folder = folderOf(effects[index].subject);
        bool held = false;
        // Starts after the change itself, because an earlier fsync cannot cover it; one later
        // fsync can cover several changes in the same folder.
        for (std::size_t later = index + 1; later < effects.size() && !held; ++later)
            held = effects[later].operation == FileOperation::fsync && plain(effects[later].subject) == folder;
        if (!held) unflushed.push_back(std::string(name) + " " + effects[index].subject);
    }
    return unflushed;
}

// Writes each effect as operation and path relative to `root`, so traces from different temporary
// folders can be compared. Expects a list from effects(), whose operations all have a name here.
std::vector<std::string> effectTrace(const std::vector<RecordedCall>& effects, const std::filesystem::path& root) {
    const std::string base = plain(root.string());
    std::vector<std::string> trace;
    for (const RecordedCall& effect : effects) {
        const char* name = effect.operation == FileOperation::fsync ? "fsync" : changeName(effect.operation);
        std::string subject = plain(effect.subject);
        // With root /tmp/r, "/tmp/r" becomes "." and "/tmp/r/a" becomes "a". The added slash keeps
        // "/tmp/rx" from matching, and paths outside the root stay whole.
        if (subject == base) subject = ".";
        else if (subject.starts_with(base + "/")) subject.erase(0, base.size() + 1);
        trace.push_back(std::string(name) + " " + subject);
    }
    return trace;
}

// The same trace without its fsync lines, for comparing what was changed regardless of when it was
// flushed.
std::vector<std::string> changeTrace(const std::vector<RecordedCall>& effects, const std::filesystem::path& root) {
    std::vector<std::string> changes;
    for (std::string& line : effectTrace(effects, root))
        if (!line.starts_with("fsync ")) changes.push_back(std::move(line));
    return changes;
}

}  // namespace lumorra::testing
