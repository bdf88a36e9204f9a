/*
 * Recovers a job's command line from launchctl print text: the entries of the first "arguments =
 * {" block or, when that yields none, the value of the first "program = " line.
 */
#include "LumorraMacKit/harness/LaunchdProgramArguments.h"

#include "LumorraCore/text/Text.h"

namespace lumorra::mackit {

namespace {

// Each separator ends a line by itself, so "\r\n" adds an empty line between two others. Trimming
// removes the indentation, which lets the caller compare whole lines.
std::vector<std::string> trimmedLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\n\v\f\r", begin);
        lines.emplace_back(core::trimmedWhiteSpaceByCodePoint(text.substr(begin, end == std::string_view::npos ? end : end - begin)));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return lines;
}

}  // namespace

std::optional<std::vector<std::string>> LaunchdProgramArguments::loaded(std::string_view launchctlPrint) {
    const std::vector<std::string> lines = trimmedLines(launchctlPrint);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "arguments = {") continue;
        // Each line up to "}" is one argument, spaces included; without a closing brace the rest
        // of the text is taken.
        for (std::size_t j = i + 1; j < lines.size() && lines[j] != "}"; ++j) arguments.push_back(lines[j]);
        break;
    }
    if (!arguments.empty()) return arguments;
    constexpr std::string_view prefix = "program = ";
    for (const std::string& line : lines) {
        if (!line.starts_with(prefix)) continue;
        if (line.size() == prefix.size()) return std::nullopt;
        return std::vector<std::string>{line.substr(prefix.size())};
    }
    return std::nullopt;
}

}  // namespace lumorra::mackit
