#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::mackit {

// Thrown by a method to be answered with exactly this code.
class NativeFailure : public core::Error {
public:
    explicit NativeFailure(std::string code) : Error(std::move(code)) {}

    std::string typeName() const override { return "NativeFailure"; }

    friend bool operator==(const NativeFailure& a, const NativeFailure& b) noexcept { return a.code() == b.code(); }
};

}  // namespace lumorra::mackit
