#include "LumorraMacKit/agents/MacRemoteLockAgent.h"

#include <fstream>
#include <iterator>

namespace lumorra::mackit {

std::vector<std::string> MacRemoteLockAgent::commandLine(std::int64_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) return {};
    std::ifstream in(proc / std::to_string(pid) / "cmdline", std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        arguments.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return arguments;
}

}  // namespace lumorra::mackit
