#include "LumorraMacKit/execagent/ExecAgentFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace lumorra::mackit {

namespace {

bool isRegular(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

ExecAgentFiles ExecAgentFiles::live() {
    ExecAgentFiles files;
    files.readLink = [](const std::string& path) -> std::optional<std::string> {
        std::array<char, 4096> buffer{};
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    };
    files.isExecutable = [](const std::string& path) { return isRegular(path) && ::access(path.c_str(), X_OK) == 0; };
    files.isFile = isRegular;
    files.resolve = [](const std::string& path) -> std::string {
        const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
        return real ? std::string(real.get()) : std::string();
    };
    return files;
}

bool ExecAgentFiles::isInside(const std::string& path, const std::string& directory) {
    if (directory.empty() || path.empty()) return false;
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace lumorra::mackit
