/*
 * Splits the bytes read from a descriptor into lines and hands each one that passes the strict
 * JSON check to the callback. Reading ends without a report on end of file, a read error other
 * than EINTR, a rejected or overlong line, or a callback that returns false.
 */
#include "LumorraMacKit/agents/MacTerminalHostRequestReader.h"

#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace lumorra::mackit {

namespace {

bool strict(const std::string& line) {
    try {
        protocol::TerminalWireCodec::strictJSON(std::string_view(line));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void MacTerminalHostRequestReader::read(int fd, const std::function<bool(std::string line)>& offer) {
    std::array<char, readChunkBytes> chunk{};
    std::string line;
    for (;;) {
        const auto got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        // Bytes gathered since the last newline are dropped here, so a final line without its
        // newline is not offered.
        if (got <= 0) return;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); ++at) {
            const char byte = chunk[at];
            if (byte == '\n') {
                if (!strict(line) || !offer(std::move(line))) return;
                line.clear();
            } else {
                // Tested before the append: a line of exactly maxLineBytes still passes, and one
                // more byte ends the reading.
                if (line.size() >= maxLineBytes) return;
                line.push_back(byte);
            }
        }
    }
}

}  // namespace lumorra::mackit
