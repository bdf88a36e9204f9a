#include "LumorraMacKit/networkagent/MacNetworkAgentLog.h"

#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/text/InternetDateTime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace lumorra::mackit {

std::string MacNetworkAgentLog::escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        std::array<char, 8> code{};
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(code.data(), code.size(), "\\x%02X", byte);
            out += code.data();
        } else if (byte == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
            // A C1 control (U+0080 to U+009F, NEL among them), which some readers also break lines at.
            std::snprintf(code.data(), code.size(), "\\u%04X", static_cast<unsigned char>(message[++i]));
            out += code.data();
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

MacNetworkAgentLog::MacNetworkAgentLog(std::filesystem::path file, core::Clock& clock)
    : file_(std::move(file)), clock_(&clock) {}

void MacNetworkAgentLog::write(std::string_view message) noexcept {
    try {
        std::string line = core::formatInternetDateTime(clock_->wall());
        line += ' ';
        line += escaped(message);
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
        // A log made readable to others before is made owner-only again on its descriptor.
        if (::fstat(fd, &status) == 0 && (status.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
        // One write: a short one is not retried.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    } catch (...) {
        // The log never fails its caller.
    }
}

}  // namespace lumorra::mackit
