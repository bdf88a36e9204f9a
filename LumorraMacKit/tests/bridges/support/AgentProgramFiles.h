#pragma once

#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace lumorra::mackit::testing {

// Writes `text` to `file` (creating its folders) with `mode`.
void writeFile(const std::filesystem::path& file, std::string_view text, mode_t mode = 0644);
// A small executable shell script at `file`.
void makeProgram(const std::filesystem::path& file);
// A link at `link` to `target`, creating the link's folders.
void makeLink(const std::filesystem::path& link, const std::filesystem::path& target);

// A map-backed environment that counts its look-ups.
class MapEnvironment {
public:
    explicit MapEnvironment(std::map<std::string, std::string> values = {});
    platform::EnvironmentLookup lookup() const;
    int reads() const { return *reads_; }

private:
    std::shared_ptr<std::map<std::string, std::string>> values_;
    std::shared_ptr<int> reads_;
};

}  // namespace lumorra::mackit::testing
