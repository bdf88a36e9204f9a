#pragma once

#include <string_view>

namespace lumorra::platform {

// The order in which a file browser shows names.
class FileNameOrder {
public:
    virtual ~FileNameOrder() = default;
    // Negative, zero or positive as `a` sorts before, with or after `b` (UTF-8 texts). Safe to call
    // from several threads at once.
    virtual int compare(std::string_view a, std::string_view b) const = 0;
};

}  // namespace lumorra::platform
