#include "LumorraMacKit/server/NativeStdout.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::mackit {

bool NativeStdout::write(std::string_view line) {
    std::scoped_lock lock(mutex_);
    if (held_.empty()) return writeLocked(line);
    held_.append(line);
    return writeHeldLocked();
}

bool NativeStdout::hold(std::string_view line) {
    std::scoped_lock lock(mutex_);
    held_.append(line);
    return held_.size() < holdLimit || writeHeldLocked();
}

bool NativeStdout::flush() {
    std::scoped_lock lock(mutex_);
    return held_.empty() || writeHeldLocked();
}

bool NativeStdout::writeHeldLocked() {
    const bool written = writeLocked(held_);
    held_.clear();
    return written;
}

bool NativeStdout::writeLocked(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait until it takes more rather than spin.
            pollfd ready{fd_, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace lumorra::mackit
