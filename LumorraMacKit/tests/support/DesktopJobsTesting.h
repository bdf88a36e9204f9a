#pragma once

#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit::testing {

// Environment lookups with the app owning its bridge jobs, and without.
inline std::optional<std::string> owned(std::string_view name) {
    if (name == DesktopBridgeJobs::variable) return "1";
    return std::nullopt;
}
inline std::optional<std::string> notOwned(std::string_view) { return std::nullopt; }

// A job's property list with its label and program arguments.
inline std::string jobPlist(const std::string& label, const std::vector<std::string>& arguments) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                      "<key>Label</key><string>" + label + "</string>\n<key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) xml += "<string>" + argument + "</string>";
    return xml + "</array>\n</dict>\n</plist>\n";
}

}  // namespace lumorra::mackit::testing
