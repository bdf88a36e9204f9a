#pragma once

#include "LumorraMacKit/server/NativeJSON.h"

#include <cstdint>
#include <string>

namespace lumorra::mackit {

// One decoded request line.
struct NativeRequest {
    std::int64_t id = 0;  // may be zero or negative
    std::string method;   // never empty
    NativeJSON params;    // always an object
    bool operator==(const NativeRequest&) const = default;
};

}  // namespace lumorra::mackit
