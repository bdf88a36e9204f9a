/*
 * Makes the process environment equal to the given map by removing the current names and then
 * setting the new pairs.
 */
#include "LumorraMacKit/execagent/ProcessEnvironmentSanitizer.h"

#include <cstdlib>
#include <vector>

extern char** environ;

namespace lumorra::mackit {

void ProcessEnvironmentSanitizer::replaceProcessEnvironment(const std::map<std::string, std::string>& environment) {
    // Names first: unsetting changes `environ` under the walk.
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        // For an entry without '=', find returns npos and the whole entry is taken as the name.
        names.push_back(text.substr(0, text.find('=')));
    }
    for (const std::string& name : names) {
        if (!name.empty()) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace lumorra::mackit
