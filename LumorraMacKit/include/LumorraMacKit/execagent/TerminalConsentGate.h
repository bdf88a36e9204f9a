#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/execagent/ExecAgentConsent.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::platform {
class RunningApplications;
}

namespace lumorra::mackit {

// Guards the exec agent's terminal consent prompt: only a command the user runs in a terminal of the
// application in front may ask, one prompt at a time across the user's processes, and none for 60 s
// after a prompt that was not allowed. The only state is the lock file, which holds the cooldown
// deadline (seconds since 1970 as the shortest decimal text of the double, no newline). Nothing is
// logged and nothing is thrown.
struct TerminalConsentGate {
    TerminalConsentGate() = delete;

    static constexpr double cooldownSeconds = 60;
    static constexpr std::size_t deadlineReadBytes = 64;
    static constexpr int maximumAncestors = 64;

    using Clock = std::function<double()>;
    using Prompt = std::function<ExecAgentConsent()>;
    // The frontmost application's process id; none without one.
    using FrontmostPid = std::function<std::optional<std::int32_t>()>;
    // A process's parent id from the process table; none when its record cannot be read whole.
    using ParentPid = std::function<std::optional<std::int32_t>(std::int32_t pid)>;

    // Standard input and error the same terminal, this process in its foreground group, and the
    // frontmost application among this process's first 64 ancestors.
    static bool callerIsInteractive(const FrontmostPid& frontmostPid, const ParentPid& parentPid = procParentPid);
    static bool callerIsInteractive(const platform::RunningApplications& applications);

    // Runs `prompt` under the permit of the lock file `at` (created 0600; never a link, another user's
    // file or one with more links). Another holder or a pending deadline within the next 60 s:
    // recentRequest without prompting. The prompt's answer, or unavailable when the file cannot be used
    // or the deadline after the prompt cannot be recorded.
    static ExecAgentConsent withPermit(const std::filesystem::path& at, const Clock& now, const Prompt& prompt,
                                       core::FileSystem& fs = core::FileSystem::system());

    // Seconds since 1970 now.
    static double currentTime();
    // The deadline a file's first bytes hold: one whole finite C-locale number; else none.
    static std::optional<double> deadline(std::string_view content);
    // The parent id in /proc/<pid>/stat.
    static std::optional<std::int32_t> procParentPid(std::int32_t pid);
};

}  // namespace lumorra::mackit
