#include "LumorraMacKit/networkagent/MacNetworkAgentLog.h"

#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/text/InternetDateTime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace lumorra::mackit {

MacNetworkAgentLog::MacNetworkAgentLog(std::filesystem::path file, core::Clock& clock)
    : file_(std::move(file)), clock_(&clock) {}

void MacNetworkAgentLog::write(std::string_view message) noexcept {
    try {
        std::string line = core::formatInternetDateTime(clock_->wall());
        line += ' ';
        line += message;
        line += '\n';

        std::scoped_lock hold(mutex_);
        struct ::stat status {};
        if (::lstat(file_.c_str(), &status) == 0 && static_cast<std::uintmax_t>(status.st_size) > rotationBytes) {
            const std::string old = file_.string() + ".1";
            ::unlink(old.c_str());
            ::rename(file_.c_str(), old.c_str());
        }
        const int fd = core::openOwnedFileForAppend(file_);
        if (fd < 0) return;
        // One write: a short one is not retried.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    } catch (...) {
        // The log never fails its caller.
    }
}

}  // namespace lumorra::mackit
