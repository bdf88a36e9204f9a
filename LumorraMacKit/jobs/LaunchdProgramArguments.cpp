/*
 * Finds a job's command line, either from its property list bytes or from launchctl's print of the
 * loaded job. Both ways prefer the argument list and fall back on the single program, returned as
 * a vector of one. When neither is found the answer is nullopt, not an empty vector.
 */
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include "LumorraCore/text/Text.h"

#include "jobs/PlistNodes.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace lumorra::mackit {

namespace {

// Trimming lets loaded match lines at whatever depth they are indented. CR and LF split
// separately, so a CRLF adds an empty line.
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

std::optional<std::vector<std::string>> LaunchdProgramArguments::plist(const std::optional<std::vector<std::uint8_t>>& data) {
    if (!data || data->empty() || data->size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = core::parsePlist(*data);
    if (!root) return std::nullopt;
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;

    if (plist_t array = plist_dict_get_item(root, "ProgramArguments"); array && plist_get_node_type(array) == PLIST_ARRAY) {
        std::vector<std::string> arguments;
        const std::uint32_t count = plist_array_get_size(array);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto read = readPlistText(plist_array_get_item(array, i));
            // A refused text ends the whole read, without trying Program. An element that merely
            // has no text empties the list instead, and Program is tried next.
            if (read.refused) return std::nullopt;
            if (!read.text) {
                arguments.clear();
                break;
            }
            arguments.push_back(std::move(*read.text));
        }
        if (!arguments.empty()) return arguments;
    }
    if (auto program = readPlistText(plist_dict_get_item(root, "Program")); program.text)
        return std::vector<std::string>{std::move(*program.text)};
    return std::nullopt;
}

std::optional<std::vector<std::string>> LaunchdProgramArguments::loaded(std::string_view launchctlPrint) {
    const std::vector<std::string> lines = trimmedLines(launchctlPrint);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "arguments = {") continue;
        // Only the first arguments block is read, up to its closing brace or the end of the text.
        // An empty block falls back on the program line.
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
