#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What an app-owned job's property list says of itself.
struct DesktopJobPlist {
    std::optional<std::string> label;
    // None unless a non-empty array of texts.
    std::optional<std::vector<std::string>> arguments;
    // None unless a dictionary of texts.
    std::optional<std::map<std::string, std::string>> environment;

    bool operator==(const DesktopJobPlist&) const = default;

    // A list that is no dictionary says nothing. Bytes that are no property list throw core::Error
    // "desktop_job_plist_invalid" naming `source`.
    static DesktopJobPlist parse(const std::vector<std::uint8_t>& data, const std::filesystem::path& source);
};

}  // namespace lumorra::mackit
