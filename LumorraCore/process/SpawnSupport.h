#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>

namespace lumorra::core::detail {

// The argument and environment vectors of one posix_spawn, owning their strings.
class SpawnVectors {
public:
    SpawnVectors(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::map<std::string, std::string>>& environment);
    char* const* argv() { return argv_.data(); }
    // This process's environment when none was given.
    char* const* envp();

private:
    std::vector<std::string> argStrings_, envStrings_;
    std::vector<char*> argv_, envp_;
    bool inherit_;
};

// An empty signal mask and the default dispositions for the child (ignored ones survive exec, SIGPIPE above
// all), with `extraFlags` added to the attributes' flags.
void setChildSignals(posix_spawnattr_t& attributes, short extraFlags = 0);

}  // namespace lumorra::core::detail
