#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

enum class Fault {
    fail,   // the call reports an error and has no effect; the program goes on
    crash,  // the program stops there: this and every later call has no effect, the disk stays as it is
};

// The `occurrence`-th call (from 1) of `operation`, failed or crashed.
struct FaultPoint {
    core::FileOperation operation;
    int occurrence;
    Fault fault;
    bool operator==(const FaultPoint&) const = default;
};

// One call as the fault-injecting form saw it: the operation and what it concerned, the path for a path
// call (for an *At call the path that opened its folder, "/" and the name), the path that opened the
// descriptor for a descriptor call ("" when unknown).
struct RecordedCall {
    core::FileOperation operation;
    std::string subject;
    bool operator==(const RecordedCall&) const = default;
};

// A FileSystem over another that counts every call and fails or "crashes" at one chosen call, so a test
// can prove that a writer leaves the old or the new state wherever it is interrupted:
//
//   FaultInjectingFileSystem counting;  run(counting);
//   for (auto point : counting.faultPoints()) { reset(); FaultInjectingFileSystem fs; fs.inject(point); ... }
//
// After a crash every call but close reports EIO and does nothing; close still releases the descriptor
// (as the end of a process would). Thread-safe; a hook runs outside the lock, before the call it
// precedes, so it may block (a stalled disk) or change the disk (a swap between a check and an open).
class FaultInjectingFileSystem final : public core::FileSystem {
public:
    explicit FaultInjectingFileSystem(core::FileSystem& inner = core::FileSystem::system());

    void inject(FaultPoint point, int error = EIO);

    int count(core::FileOperation operation) const;
    bool crashed() const { return crashed_; }
    // Every call seen so far, once as a failure and once as a crash.
    std::vector<FaultPoint> faultPoints() const;
    // Every call so far, in order.
    std::vector<RecordedCall> calls() const;
    // Every change of a folder's entries that took effect (a mkdir, rename or unlink and their *At forms) and
    // every fsync that succeeded, in order: what a power loss may undo, and what holds it.
    std::vector<RecordedCall> effects() const;
    // Runs before every call of `operation` with the call's subject; one hook per operation.
    void before(core::FileOperation operation, std::function<void(const std::string& subject)> hook);

    int open(const std::filesystem::path& path, int flags, mode_t mode) override;
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override;
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int fstat(int fd, struct ::stat& status) override;
    int fchmod(int fd, mode_t mode) override;
    int rename(const std::filesystem::path& from, const std::filesystem::path& to, core::RenameMode mode) override;
    int unlink(const std::filesystem::path& path) override;
    int mkdir(const std::filesystem::path& path, mode_t mode) override;
    int flock(int fd, int operation) override;
    int ftruncate(int fd, off_t length) override;
    int listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) override;
    int lstat(const std::filesystem::path& path, struct ::stat& status) override;
    off_t lseek(int fd, off_t offset, int whence) override;
    ssize_t pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) override;
    int openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode) override;
    int openBeneath(int directory, const std::filesystem::path& path, int flags, mode_t mode) override;
    int renameAt(int fromDirectory, const std::filesystem::path& from, int toDirectory,
                 const std::filesystem::path& to, core::RenameMode mode) override;
    int unlinkAt(int directory, const std::filesystem::path& path, int flags) override;
    int mkdirAt(int directory, const std::filesystem::path& path, mode_t mode) override;
    int fstatAt(int directory, const std::filesystem::path& path, struct ::stat& status, int flags) override;

private:
    static constexpr std::size_t operationCount = 22;

    // 0 when the call may go ahead, else the -errno to report instead.
    int admit(core::FileOperation operation, const std::string& subject);
    std::string subjectOf(int fd) const;
    std::string subjectAt(int directory, const std::filesystem::path& path) const;
    // Remembers what a new descriptor names; passes the result through.
    int opened(int result, std::string subject);
    // Records a call that took effect; passes the result through.
    int took(int result, core::FileOperation operation, std::string subject);

    core::FileSystem& inner_;
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::vector<RecordedCall> effects_;
    std::map<int, std::string> names_;
    std::map<core::FileOperation, std::function<void(const std::string&)>> hooks_;
    std::array<int, operationCount> counts_{};
    std::optional<FaultPoint> point_;
    int error_ = EIO;
    bool crashed_ = false;
};

// The changes among `effects` (FaultInjectingFileSystem::effects) that no later fsync of their folder holds, each as
// "<call> <path>": a folder made whose parent was not flushed after it, a rename whose target's folder or a removal
// whose folder was not. Empty when everything the run changed outlasts a power loss.
std::vector<std::string> unflushedChanges(const std::vector<RecordedCall>& effects);

// `effects` as "<call> <path>" lines, the paths relative to `root` ("." for the root itself) where they are in it.
std::vector<std::string> effectTrace(const std::vector<RecordedCall>& effects, const std::filesystem::path& root);
// The same without the flushes: the folders made, the files renamed and removed.
std::vector<std::string> changeTrace(const std::vector<RecordedCall>& effects, const std::filesystem::path& root);

}  // namespace lumorra::testing
