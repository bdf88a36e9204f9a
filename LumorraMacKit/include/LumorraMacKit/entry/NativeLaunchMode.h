#pragma once

#include <span>
#include <string>
#include <variant>

namespace lumorra::mackit {

// The process mode the command line asks for; the process runs exactly one for its whole life.
struct NativeLaunchMode {
    struct Serve {
        bool operator==(const Serve&) const = default;
    };
    struct ExecAgent {
        bool operator==(const ExecAgent&) const = default;
    };
    struct GhosttyControl {
        bool operator==(const GhosttyControl&) const = default;
    };
    struct RemoteHost {
        bool operator==(const RemoteHost&) const = default;
    };
    struct TerminalHost {
        bool operator==(const TerminalHost&) const = default;
    };
    struct RemoteAgent {
        bool operator==(const RemoteAgent&) const = default;
    };
    struct NetworkAgent {
        bool operator==(const NetworkAgent&) const = default;
    };
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    struct Help {
        bool operator==(const Help&) const = default;
    };
    struct LegacyUpdateAcceptance {
        std::string path;  // any text, also an empty one
        bool operator==(const LegacyUpdateAcceptance&) const = default;
    };

    std::variant<Serve, ExecAgent, GhosttyControl, RemoteHost, TerminalHost, RemoteAgent, NetworkAgent, Unsupported,
                 LegacyUpdateAcceptance, Help>
        value;

    bool operator==(const NativeLaunchMode&) const = default;
};

class NativeLaunchModeParser {
public:
    // `arguments` is the full list, the program path first. The first test that holds decides: the
    // rest is exactly "--help" or "-h"; exactly "--terminal-host"; exactly "--serve"; "--legacy-update-acceptance" and one path;
    // then, looking at every element including the program path, "--exec-agent", "--ghostty-ctl",
    // "--remote-host", "--network-agent", "--remote-agent"; otherwise unsupported. Whole elements
    // compare, case-sensitively. Touches nothing.
    static NativeLaunchMode parse(std::span<const std::string> arguments);
};

}  // namespace lumorra::mackit
