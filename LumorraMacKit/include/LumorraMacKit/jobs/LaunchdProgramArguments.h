#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The program arguments of a job, from launchctl's "print" text or from its property list.
struct LaunchdProgramArguments {
    LaunchdProgramArguments() = delete;

    // The trimmed lines between the first "arguments = {" and the next "}"; when that block is missing
    // or empty, the rest of the first line that begins with "program = "; none when neither gives one.
    static std::optional<std::vector<std::string>> loaded(std::string_view launchctlPrint);
    // A property list of any format whose top level is a dictionary: its "ProgramArguments" when that is a
    // non-empty array of texts, else its "Program" text as the one argument; none otherwise. Never fails.
    static std::optional<std::vector<std::string>> plist(const std::optional<std::vector<std::uint8_t>>& data);
};

}  // namespace lumorra::mackit
