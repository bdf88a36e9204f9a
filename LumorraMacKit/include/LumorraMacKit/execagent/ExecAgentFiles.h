#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The file-system questions the runtime resolvers ask, on path texts, so tests can answer them. The live
// ones: the text a symbolic link holds, an executable regular file (links followed), a regular file
// (links followed), and the real path ("" when it cannot be had).
struct ExecAgentFiles {
    std::function<std::optional<std::string>(const std::string& path)> readLink;
    std::function<bool(const std::string& path)> isExecutable;
    std::function<bool(const std::string& path)> isFile;
    std::function<std::string(const std::string& path)> resolve;

    static ExecAgentFiles live();

    // Whether `path` lies inside the folder `directory`: the folder text is not empty and the path begins
    // with it and a "/" (not doubled when the folder ends with one). The folder itself is not inside.
    static bool isInside(const std::string& path, const std::string& directory);
};

}  // namespace lumorra::mackit
