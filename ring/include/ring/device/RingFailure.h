#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::ring {

// The ring coordinator's error: `code()` is the short "ring_..." text the caller gets verbatim.
class RingFailure : public core::Error {
public:
    explicit RingFailure(std::string code) : core::Error(std::move(code)) {}
    std::string typeName() const override { return "RingFailure"; }
};

}  // namespace lumorra::ring
