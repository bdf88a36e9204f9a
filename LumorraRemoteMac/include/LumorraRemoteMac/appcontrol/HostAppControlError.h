#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::host {

// Every failure of an app-control backend; code() is the reply's error code
// ("accessibility_permission_required", "target_changed", ...).
class HostAppControlError : public core::Error {
public:
    explicit HostAppControlError(std::string code);
    std::string typeName() const override { return "HostAppControlError"; }
};

}  // namespace lumorra::host
