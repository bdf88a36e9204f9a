/*
 * Reads a job's process id out of launchctl's print. A print with the right header but no pid line
 * means notRunning; a foreign header, or a pid that is repeated or malformed, means unavailable.
 */
#include "LumorraMacKit/jobs/LaunchdJobPid.h"

#include "jobs/LaunchdPrintLines.h"

#include <charconv>
#include <string>
#include <vector>

namespace lumorra::mackit {

LaunchdJobPid LaunchdJobPid::fromPrint(std::string_view launchctlPrint, std::uint32_t uid, std::string_view label) {
    std::vector<std::string_view> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t end = launchctlPrint.find('\n', begin);
        lines.push_back(launchctlPrint.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    const std::string header = "gui/" + std::to_string(uid) + "/" + std::string(label) + " = {";
    // Checked before the pid, so that an error text or another job's print is not taken for a job
    // that is not running.
    if (trimmedSpacesAndTabs(lines.front()) != header) return unavailable();

    // Lines of nested blocks begin with two tabs and so do not match.
    constexpr std::string_view prefix = "\tpid = ";
    std::vector<std::string_view> values;
    for (const std::string_view line : lines) {
        if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
    }
    if (values.empty()) return notRunning();
    if (values.size() > 1) return unavailable();

    const std::string_view value = values.front();
    // Ten digits are enough for the largest 32-bit pid, 2147483647. A larger ten-digit number such
    // as 9999999999 passes here and is refused by from_chars.
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return unavailable();
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
    if (error != std::errc() || end != value.data() + value.size()) return unavailable();
    return LaunchdJobPid::pid(pid);
}

}  // namespace lumorra::mackit
