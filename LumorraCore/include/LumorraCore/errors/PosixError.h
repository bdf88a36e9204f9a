#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::core {

// A failure that a POSIX call reported through errno. `code()` is the symbolic name ("EHOSTUNREACH"),
// `number()` the errno value of this system; compare names, since the numbers differ between systems.
// A number the system has no name for (0 included, as after a short write) is kept as EIO, so every
// PosixError has both.
class PosixError : public Error {
public:
    explicit PosixError(int errorNumber, std::string_view operation = {});

    int number() const noexcept { return number_; }
    const std::string& name() const noexcept { return code(); }

    std::string typeName() const override { return "POSIXError"; }

    // The symbolic name of `errorNumber`, or "" when the system has none.
    static std::string_view nameOf(int errorNumber) noexcept;

private:
    int number_;
};

}  // namespace lumorra::core
