#include "tests/bridges/support/AgentProgramFiles.h"

#include <optional>

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace lumorra::mackit::testing {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, std::string_view text, mode_t mode) {
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + file.string());
    }
    if (::chmod(file.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + file.string());
}

void makeProgram(const fs::path& file) { writeFile(file, "#!/bin/sh\nexit 0\n", 0755); }

void makeLink(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

MapEnvironment::MapEnvironment(std::map<std::string, std::string> values)
    : values_(std::make_shared<std::map<std::string, std::string>>(std::move(values))), reads_(std::make_shared<int>(0)) {}

platform::EnvironmentLookup MapEnvironment::lookup() const {
    return [values = values_, reads = reads_](std::string_view name) -> std::optional<std::string> {
        ++*reads;
        const auto found = values->find(std::string(name));
        if (found == values->end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace lumorra::mackit::testing
