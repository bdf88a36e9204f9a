#pragma once

#include <map>
#include <string>

namespace lumorra::mackit {

// Replaces a process environment by exactly the given variables.
class ExecAgentEnvironmentSanitizer {
public:
    virtual ~ExecAgentEnvironmentSanitizer() = default;
    virtual void replaceProcessEnvironment(const std::map<std::string, std::string>& environment) = 0;
};

// This process's own environment: every variable unset, then the given ones set.
class ProcessEnvironmentSanitizer final : public ExecAgentEnvironmentSanitizer {
public:
    void replaceProcessEnvironment(const std::map<std::string, std::string>& environment) override;
};

}  // namespace lumorra::mackit
