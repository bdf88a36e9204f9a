#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"

#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"

#include "LumorraCore/text/StandardizedPath.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumorra::mackit {
namespace {

using Kind = TunnelProbeFileErrorKind;

[[noreturn]] void fail(Kind kind, int error) { throw TunnelProbeFileError(kind, std::strerror(error)); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);  // a close error changes nothing of what was read
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<TunnelFileInfo> SystemTunnelProbeFileSystem::info(const std::string& path) const {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return std::nullopt;
    return TunnelFileInfo{S_ISREG(entry.st_mode), S_ISLNK(entry.st_mode), static_cast<std::int64_t>(entry.st_size),
                          static_cast<std::uint16_t>(entry.st_mode & 07777), static_cast<std::uint32_t>(entry.st_uid)};
}

std::vector<std::uint8_t> SystemTunnelProbeFileSystem::readRegularFile(const std::string& path,
                                                                       std::int64_t maximumBytes) const {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) fail(errno == ENOENT ? Kind::missing : Kind::unreadable, errno);
    if (!S_ISREG(entry.st_mode)) throw TunnelProbeFileError(Kind::notRegularFile);
    if (entry.st_size < 0 || entry.st_size > maximumBytes) throw TunnelProbeFileError(Kind::tooLarge);

    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) fail(errno == ENOENT ? Kind::missing : Kind::unreadable, errno);

    // One byte past the cap is enough to know the file grew beyond it.
    std::vector<std::uint8_t> data;
    const auto cap = static_cast<std::size_t>(maximumBytes < 0 ? 0 : maximumBytes);
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Callers keep what they read as an undo copy: a failed read must not pass for an empty file.
        if (n < 0) fail(Kind::unreadable, errno);
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
        if (data.size() > cap) throw TunnelProbeFileError(Kind::tooLarge);
    }
    return data;
}

std::optional<std::string> SystemTunnelProbeFileSystem::resolvedRegularFilePath(const std::string& path) const {
    const auto entry = info(path);
    if (!entry) return std::nullopt;
    if (entry->isRegularFile) return path;
    if (!entry->isSymbolicLink) return std::nullopt;
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    if (target.is_relative()) target = std::filesystem::path(path).parent_path() / target;
    const std::string resolved = core::standardizedPath(target).string();
    const auto named = info(resolved);
    if (!named || !named->isRegularFile) return std::nullopt;
    return resolved;
}

}  // namespace lumorra::mackit
