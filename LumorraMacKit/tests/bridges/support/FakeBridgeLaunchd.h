#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit::testing {

// launchd for one bridge job, as the launch agents' launchctl and print operations see it: a bootstrap
// loads the arguments of the property list it names, a bootout unloads them.
class FakeBridgeLaunchd {
public:
    explicit FakeBridgeLaunchd(std::uint32_t uid) : uid_(uid) {}

    std::function<std::int32_t(const std::vector<std::string>&)> launchctl();
    std::function<std::optional<std::string>(const std::string&)> print();

    // What a launchctl print of a job running these arguments shows.
    std::string printed(const std::string& label, const std::vector<std::string>& arguments) const;

    std::optional<std::vector<std::string>> loaded;  // the loaded job's arguments
    std::string loadedLabel;  // set by a bootstrap
    std::int32_t bootstrapStatus = 0;
    std::int32_t bootoutStatus = 0;          // a loaded job's; the job stays loaded unless it is 0
    std::int32_t notLoadedBootoutStatus = 3;  // "No such process"
    bool unavailable = false;                 // launchctl cannot run
    // The verbs run ("bootout gui/501/<label>", "bootstrap <list>"), with the events added by the test.
    std::vector<std::string> events;

private:
    std::uint32_t uid_;
};

// Every regular file under `root` with its bytes, by path relative to it; links by their target.
std::map<std::string, std::string> fileTree(const std::filesystem::path& root);

void writeText(const std::filesystem::path& path, const std::string& text);
// The file's text; "(none)" when it does not exist.
std::string readText(const std::filesystem::path& path);

}  // namespace lumorra::mackit::testing
