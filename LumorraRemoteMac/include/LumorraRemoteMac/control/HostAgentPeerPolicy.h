#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Who may connect to the local control sockets, and where those sockets live.
class HostAgentPeerPolicy {
public:
    HostAgentPeerPolicy() = delete;

    // The maker's code-signing team and the app's own signing identifier (its bundle identifier):
    // the values the app itself is signed with.
    static constexpr std::string_view teamId = "L7Q3M9R2XA";
    static constexpr std::string_view appIdentifier = "com.lumorra.mac";
    // The app's identifier, then the bundled Node runtime's ("node").
    static const std::vector<std::string>& identifiers();

    // A Unix socket address holds 104 bytes, the terminating zero included.
    static constexpr std::size_t maximumPathBytes = 103;

    // anchor apple generic and certificate leaf[subject.OU] = "<team>" and (identifier "<a>" or identifier "<b>")
    static std::string requirement(std::string_view teamId, const std::vector<std::string>& identifiers);

    // `<home>/.lumorra/remote-host/agent-control.sock`; none when longer than maximumPathBytes.
    static std::optional<std::filesystem::path> socketPath(const std::filesystem::path& home);

    // The path itself when its UTF-8 form fits a socket address, else none.
    static std::optional<std::filesystem::path> fittingSocketPath(std::filesystem::path path);
};

}  // namespace lumorra::host
