#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// The real user as the password database describes it.
struct ExecAgentAccount {
    std::string home;
    std::string user;
    std::optional<std::string> temporaryDirectory;  // none on Linux: there is no per-user temporary folder
    std::optional<std::string> shell;

    bool operator==(const ExecAgentAccount&) const = default;
};

}  // namespace lumorra::mackit
