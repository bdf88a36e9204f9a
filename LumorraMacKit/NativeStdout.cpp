/*
 * Writes a whole line to a descriptor under a lock, so lines from several threads cannot mix, and
 * carries on after short, interrupted or would-block writes.
 */
#include "LumorraMacKit/NativeStdout.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::mackit {

bool NativeStdout::write(std::string_view line) {
    std::scoped_lock lock(mutex_);
    while (!line.empty()) {
        const ssize_t n = ::write(fd_, line.data(), line.size());
        if (n > 0) {
            // A short write keeps the rest: 4 of 10 bytes taken leaves 6 for the next pass.
            line.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait until it takes more rather than spin.
            pollfd ready{fd_, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
        } else {
            // Part of the line may already be out.
            return false;
        }
    }
    return true;
}

}  // namespace lumorra::mackit
