#include "LumorraMacKit/agents/MacTerminalHostBootstrap.h"

#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace lumorra::mackit {

namespace {

struct ClosedOnExit {
    int fd;
    ~ClosedOnExit() { ::close(fd); }
};

}  // namespace

std::optional<std::string> MacTerminalHostBootstrap::read(int fd, const std::function<core::UptimePoint()>& uptime,
                                                          std::chrono::milliseconds step) {
    const ClosedOnExit closing{fd};
    const auto start = uptime();
    std::string collected;
    std::array<char, readChunkBytes> chunk{};
    for (;;) {
        if (uptime() - start >= readLimit) return std::nullopt;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(step.count()));
        // An interrupted wait fails too: the shell hands the object over at once or not at all.
        if (ready < 0) return std::nullopt;
        if (ready == 0) continue;
        const auto got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) return std::nullopt;
        if (got == 0) return collected;
        if (collected.size() + static_cast<std::size_t>(got) > maxBytes) return std::nullopt;
        collected.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::optional<MacTerminalHostBootstrap> MacTerminalHostBootstrap::parse(std::string_view bytes) {
    protocol::TerminalJSON value;
    try {
        value = protocol::TerminalWireCodec::strictJSON(bytes);
    } catch (...) {
        return std::nullopt;
    }
    const auto* object = value.objectValue();
    if (!object || object->size() != 4) return std::nullopt;
    const auto text = [&](std::string_view key) -> const std::string* {
        const auto* member = value.find(key);
        return member ? member->stringValue() : nullptr;
    };
    const auto* account = text("accountId");
    const auto* host = text("hostId");
    const auto* socket = text("managerSocketPath");
    const auto* nonce = text("managerNonce");
    if (!account || !host || !socket || !nonce) return std::nullopt;
    return MacTerminalHostBootstrap{*account, *host, *socket, *nonce};
}

}  // namespace lumorra::mackit
