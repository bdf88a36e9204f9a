/*
 * Builds the null-terminated argument and environment arrays for a posix_spawn call, and the
 * signal attributes of the child. The arrays point into strings held by the same SpawnVectors, so
 * that object has to outlive the spawn call.
 */
#include "process/SpawnSupport.h"

#include <csignal>

extern char** environ;

namespace lumorra::core::detail {

SpawnVectors::SpawnVectors(const std::string& executable, const std::vector<std::string>& arguments,
                           const std::optional<std::map<std::string, std::string>>& environment)
    : inherit_(!environment) {
    argStrings_.push_back(executable);
    argStrings_.insert(argStrings_.end(), arguments.begin(), arguments.end());
    // Taken only once argStrings_ is complete: growing the vector moves its strings, and a short
    // string keeps its characters inside itself.
    for (auto& s : argStrings_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    // An empty map differs from none: envp_ then holds just the terminator and the child starts
    // without variables.
    if (environment) {
        for (const auto& [key, value] : *environment) envStrings_.push_back(key + "=" + value);
        for (auto& s : envStrings_) envp_.push_back(s.data());
        envp_.push_back(nullptr);
    }
}

char* const* SpawnVectors::envp() { return inherit_ ? environ : envp_.data(); }

void setChildSignals(posix_spawnattr_t& attributes, short extraFlags) {
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP,
                    SIGTTIN, SIGTTOU}) {
        sigaddset(&reset, sig);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &reset);
    // Setting flags replaces the whole set, so a caller's own flags have to come in through
    // extraFlags.
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

}  // namespace lumorra::core::detail
