#pragma once

#include <string>
#include <vector>

namespace lumorra::platform {

// The languages the user prefers for the interface, as BCP-47 tags ("zh-TW"), most preferred first.
class PreferredLanguages {
public:
    virtual ~PreferredLanguages() = default;
    virtual std::vector<std::string> preferredLanguages() const = 0;
};

}  // namespace lumorra::platform
