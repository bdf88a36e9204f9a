#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The program arguments of a loaded job, from launchctl's "print" text.
struct LaunchdProgramArguments {
    LaunchdProgramArguments() = delete;

    // The trimmed lines between the first "arguments = {" and the next "}"; when that block is missing
    // or empty, the rest of the first line that begins with "program = "; none when neither gives one.
    static std::optional<std::vector<std::string>> loaded(std::string_view launchctlPrint);
};

}  // namespace lumorra::mackit
